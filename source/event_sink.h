// What the module base needs of event delivery: an interface it owns, so that the base knows no
// module above it. The event manager is the engine's one sink.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "event.h"
#include "event_batch.h"

class EventSink {
 public:
  virtual void RegisterClient(const std::string& clientName) = 0;
  virtual void UnregisterClient(const std::string& clientName) = 0;
  virtual void SendEvent(const Event& event) = 0;
  virtual void SendEvent(Event&& event) = 0;
  virtual void SendEvents(std::vector<Event>& events) = 0;
  virtual void SendEvents(EventBatch& batch) = 0;
  virtual std::deque<Event> GetEvents(const std::string& clientName) = 0;
  virtual void TakeDelivery(const std::string& clientName, EventList& out) = 0;
  // A receiver's handler could not read an event: the event is reported and skipped.
  virtual void ReportSkipped(const std::string& receiver, const Event& event,
                             const std::string& problem) = 0;

 protected:
  ~EventSink() = default;
};

// The sink every module posts to and fetches from, created on first use.
EventSink& ModuleEventSink();
