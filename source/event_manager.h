// The EventManager: one queue of posted events, delayed events, and one inbox per client, all
// under one lock.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "module.h"

class EventManager final : public Module<EventManager>, public EventSink {
 public:
  EventManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;

  void RegisterClient(const std::string& clientName) override;
  void UnregisterClient(const std::string& clientName) override;
  void SendEvent(const Event& event) override;
  void SendEvent(Event&& event) override;
  // Posts the events in their order under one lock and leaves `events` empty.
  void SendEvents(std::vector<Event>& events) override;
  // Posts the batch's events in their order, as one; `batch` is left empty (with the room of a
  // batch handed over earlier, once one has come back).
  void SendEvents(EventBatch& batch) override;
  // The client's inbox, newest first.
  std::deque<Event> GetEvents(const std::string& clientName) override;
  // The same delivery as GetEvents, but oldest first into `out`, whose buffer is exchanged with
  // the inbox's: a caller that keeps `out` from fetch to fetch allocates nothing once grown.
  void TakeEvents(const std::string& clientName, std::vector<Event>& out);
  // The inbox as it is held, batches unexpanded, exchanged with `out`: what `out` held before is
  // dropped, its batches kept for later senders.
  void TakeDelivery(const std::string& clientName, EventList& out) override;
  void ReportSkipped(const std::string& receiver, const Event& event,
                     const std::string& problem) override;

  // Observers for tests and the state dump; each takes the lock.
  std::vector<std::string> ClientNames();
  size_t PendingCount();

 private:
  // Each inbox holds its events in order of delivery, oldest first; a fetch hands them over
  // newest first. Vectors keep their capacity, so a frame's traffic allocates nothing.
  struct Inbox {
    EventList list;
    size_t persistent = 0;  // how many of them are persistent: the expiry walk skips the rest
  };

  void distribute(const std::string& clientName);
  void queue(Event&& event);
  void noteQueued(const ShortText& target, bool persistent);
  // Keeps the batches of a list the caller is done with, emptied, for later senders.
  void recycle(EventList& done);
  static void dropExpired(Inbox& inbox, double now);

  std::vector<std::string> clientNames;
  std::unordered_map<std::string, Inbox> inboxes;
  EventList mainQueue;
  std::vector<EventBatch> spareBatches;
  // Kept as events are queued: whether every queued event is a plain one for queueTarget (the
  // usual frame, the contact lines), so that distribution hands the queue over whole.
  bool queueOneTarget = true;
  ShortText queueTarget;
  std::deque<Event> delayedQueue;
  std::mutex lock;
};
