// The module base: one instance per manager class, created on first use and never destroyed,
// with the four slots and the module-side event operations.
#pragma once

#include <string>
#include <vector>

#include "event.h"
#include "event_batch.h"
#include "event_sink.h"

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

  void RegisterAsClient() { ModuleEventSink().RegisterClient(name); }
  void UnregisterAsClient() { ModuleEventSink().UnregisterClient(name); }
  // Handles the inbox newest first. The fetched buffers are kept for the next fetch, so the
  // module's share of a frame's event traffic allocates nothing once it has grown; the events
  // of a batch are made one at a time in a record of the module's own.
  void ProcessEvents() {
    EventList events;
    std::swap(events, delivered);
    ModuleEventSink().TakeDelivery(name, events);
    // Each event is dropped once handled, while it is still in the cache.
    events.DrainNewestFirst(scratch, [this](Event& e) {
      // A handler that reads a parameter the event lacks, or holds as another kind, has that
      // event reported and skipped; the others are still handled.
      try {
        HandleEvent(&e);
      } catch (const ParamKindMismatch& error) {
        ModuleEventSink().ReportSkipped(name, e,
                                        "parameter \"" + error.key + "\" has another kind");
      } catch (const KeyNotFound& error) {
        ModuleEventSink().ReportSkipped(name, e, "no \"" + error.key + "\": " + error.what());
      }
    });
    std::swap(delivered, events);
  }
  // Empties the inbox unread: for a module returning to its start state.
  void DiscardEvents() { ModuleEventSink().GetEvents(name); }
  Event CreateEvent(const std::string& target, const std::string& eventName) const {
    return Event(name, target, eventName);
  }
  void SendEvent(const Event& event) const { ModuleEventSink().SendEvent(event); }
  // For an event the sender is done with: handed over without a copy.
  void SendEvent(Event&& event) const { ModuleEventSink().SendEvent(std::move(event)); }
  // Posts the events in order under one lock; `events` is left empty.
  void SendEvents(std::vector<Event>& events) const { ModuleEventSink().SendEvents(events); }
  void SendEvents(EventBatch& batch) const { ModuleEventSink().SendEvents(batch); }

  std::string name;

 protected:
  static inline T* instance = nullptr;

 private:
  EventList delivered;  // the last fetch's buffers, their events gone between fetches
  Event scratch;        // each batch event in turn while it is handled
};
