// The module base: one instance per manager class, created on first use and never destroyed,
// with the four slots and the module-side event operations.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "event.h"

namespace module_events {
void registerClient(const std::string& name);
void unregisterClient(const std::string& name);
std::deque<Event> getEvents(const std::string& name);
void takeEvents(const std::string& name, std::vector<Event>& out);
void sendEvent(const Event& event);
void sendEvents(std::vector<Event>& events);
void sendEvent(Event&& event);
void reportSkipped(const std::string& receiver, const Event& event, const std::string& problem);
}  // namespace module_events

template <class T>
class Module {
 public:
  explicit Module(std::string name_) : name(std::move(name_)) {}
  virtual ~Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  virtual void Init() = 0;
  virtual void Update() = 0;
  virtual void Shutdown() = 0;
  virtual void HandleEvent(Event* /*event*/) {}

  // Not locked: every module a worker uses is created on the main thread before it starts.
  static T& GetInstance() {
    if (!instance) instance = new T();
    return *instance;
  }

  void RegisterAsClient() { module_events::registerClient(name); }
  void UnregisterAsClient() { module_events::unregisterClient(name); }
  // Handles the inbox newest first. The fetched buffer is kept for the next fetch, so the
  // module's share of a frame's event traffic allocates nothing once it has grown.
  void ProcessEvents() {
    std::vector<Event> events;
    events.swap(delivered);
    module_events::takeEvents(name, events);  // oldest first
    // From the back, and each event dropped once handled, while it is still in the cache.
    while (!events.empty()) {
      Event& e = events.back();
      // A handler that reads a parameter the event lacks, or holds as another kind, has that
      // event reported and skipped; the others are still handled.
      try {
        HandleEvent(&e);
      } catch (const ParamKindMismatch& error) {
        module_events::reportSkipped(name, e, "parameter \"" + error.key + "\" has another kind");
      } catch (const KeyNotFound& error) {
        module_events::reportSkipped(name, e, "no \"" + error.key + "\": " + error.what());
      }
      events.pop_back();
    }
    delivered.swap(events);
  }
  // Empties the inbox unread: for a module returning to its start state.
  void DiscardEvents() { module_events::getEvents(name); }
  Event CreateEvent(const std::string& target, const std::string& eventName) const {
    return Event(name, target, eventName);
  }
  void SendEvent(const Event& event) const { module_events::sendEvent(event); }
  // For an event the sender is done with: handed over without a copy.
  void SendEvent(Event&& event) const { module_events::sendEvent(std::move(event)); }
  // Posts the events in order under one lock; `events` is left empty.
  void SendEvents(std::vector<Event>& events) const { module_events::sendEvents(events); }

  std::string name;

 protected:
  static inline T* instance = nullptr;

 private:
  std::vector<Event> delivered;  // the last fetch's buffer, empty between fetches
};
