// The module base: one instance per manager class, created on first use and never destroyed,
// with the four slots and the module-side event operations.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "event.h"
#include "event_batch.h"

namespace module_events {
void registerClient(const std::string& name);
void unregisterClient(const std::string& name);
std::deque<Event> getEvents(const std::string& name);
void takeEvents(const std::string& name, std::vector<Event>& out);
void takeDelivery(const std::string& name, EventList& out);
void sendEvent(const Event& event);
void sendEvents(std::vector<Event>& events);
void sendEvents(EventBatch& batch);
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
  // Handles the inbox newest first. The fetched buffers are kept for the next fetch, so the
  // module's share of a frame's event traffic allocates nothing once it has grown; the events
  // of a batch are made one at a time in a record of the module's own.
  void ProcessEvents() {
    EventList events;
    std::swap(events, delivered);
    module_events::takeDelivery(name, events);
    // Each event is dropped once handled, while it is still in the cache.
    events.DrainNewestFirst(scratch, [this](Event& e) {
      // A handler that reads a parameter the event lacks, or holds as another kind, has that
      // event reported and skipped; the others are still handled.
      try {
        HandleEvent(&e);
      } catch (const ParamKindMismatch& error) {
        module_events::reportSkipped(name, e, "parameter \"" + error.key + "\" has another kind");
      } catch (const KeyNotFound& error) {
        module_events::reportSkipped(name, e, "no \"" + error.key + "\": " + error.what());
      }
    });
    std::swap(delivered, events);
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
  void SendEvents(EventBatch& batch) const { module_events::sendEvents(batch); }

  std::string name;

 protected:
  static inline T* instance = nullptr;

 private:
  EventList delivered;  // the last fetch's buffers, their events gone between fetches
  Event scratch;        // each batch event in turn while it is handled
};
