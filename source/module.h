// The module base: one instance per manager class, created on first use and never destroyed,
// with the four slots and the module-side event operations.
#pragma once

#include <deque>
#include <string>

#include "event.h"

namespace module_events {
void registerClient(const std::string& name);
void unregisterClient(const std::string& name);
std::deque<Event> getEvents(const std::string& name);
void sendEvent(const Event& event);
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
  void ProcessEvents() {
    std::deque<Event> events = module_events::getEvents(name);
    for (Event& e : events) {
      // A handler that reads a parameter the event lacks, or holds as another kind, has that
      // event reported and skipped; the others are still handled.
      try {
        HandleEvent(&e);
      } catch (const ParamKindMismatch& error) {
        module_events::reportSkipped(name, e, "parameter \"" + error.key + "\" has another kind");
      } catch (const KeyNotFound& error) {
        module_events::reportSkipped(name, e, "no \"" + error.key + "\": " + error.what());
      }
    }
  }
  // Empties the inbox unread: for a module returning to its start state.
  void DiscardEvents() { module_events::getEvents(name); }
  Event CreateEvent(const std::string& target, const std::string& eventName) const {
    return Event(name, target, eventName);
  }
  void SendEvent(const Event& event) const { module_events::sendEvent(event); }
  // For an event the sender is done with: handed over without a copy.
  void SendEvent(Event&& event) const { module_events::sendEvent(std::move(event)); }

  std::string name;

protected:
  static inline T* instance = nullptr;
};
