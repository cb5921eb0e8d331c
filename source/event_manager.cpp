// Event distribution: posted events go to the front of their target's inbox, so a client
// handles its events newest first.
#include "event_manager.h"

#include <algorithm>
#include <stdexcept>

#include "engine_report.h"
#include "system.h"

KeyNotFound::KeyNotFound(std::string key_)
    : std::out_of_range("Unable to find key in unordered_map."), key(std::move(key_)) {}

void ThrowKeyNotFound(std::string_view key) { throw KeyNotFound(std::string(key)); }

void ThrowKindMismatch(std::string_view key) { throw ParamKindMismatch(std::string(key)); }

EventSink& ModuleEventSink() { return EventManager::GetInstance(); }

void EventManager::ReportSkipped(const std::string& receiver, const Event& event,
                                 const std::string& problem) {
  System::GetInstance().Warning(receiver + " skipped event \"" + event.name + "\" from " +
                                event.sender.str() + ": " + problem);
}

EventManager::EventManager() : Module<EventManager>("EventManager") {}

// distribute has no special case for this name: an event sent to it lands in the one inbox called
// "BROADCAST".
void EventManager::Init() { RegisterClient("BROADCAST"); }

void EventManager::Shutdown() { UnregisterClient("BROADCAST"); }

void EventManager::RegisterClient(const std::string& clientName) {
  std::lock_guard<std::mutex> guard(lock);
  if (std::find(clientNames.begin(), clientNames.end(), clientName) != clientNames.end())
    System::GetInstance().Error(
        RuleMessage(__FILE__, 77, "RegisterClient: duplicate client found!"));
  clientNames.push_back(clientName);
  // distribute creates inboxes for targets that are not registered, so this one may already hold
  // events. They are dropped, and the persistent count has to go to zero with them.
  Inbox& inbox = inboxes[clientName];
  recycle(inbox.list);
  inbox.persistent = 0;
}

void EventManager::UnregisterClient(const std::string& clientName) {
  std::lock_guard<std::mutex> guard(lock);
  const auto it = std::find(clientNames.begin(), clientNames.end(), clientName);
  if (it == clientNames.end()) {
    System::GetInstance().Error(RuleMessage(__FILE__, 93, "UnregisterClient: client not found!"));
    return;
  }
  clientNames.erase(it);
  // Events already sorted into the inbox go with it. Those still in the main or delayed queue
  // stay, and distributing them creates the inbox again.
  inboxes.erase(clientName);
}

// Empties a list but keeps the room of its batches in spareBatches, from which SendEvents hands
// replacements to senders. The caller must hold the lock and reset the inbox's persistent count
// itself.
void EventManager::recycle(EventList& done) {
  for (EventList::Placed& p : done.batches) {
    p.batch.Clear();
    spareBatches.push_back(std::move(p.batch));
  }
  done.batches.clear();
  done.events.clear();
}

// Keeps the rule behind distribute's short path: queueOneTarget is true only while everything
// queued is plain and addressed to queueTarget. Targets A, A, B give true, true, false, and it
// then stays false until the queue has been emptied. Call it before adding the event, because an
// empty queue is how the first one is recognised.
void EventManager::noteQueued(const ShortText& target, bool persistent) {
  if (mainQueue.empty()) {
    queueOneTarget = !persistent;
    queueTarget = target;
  } else if (queueOneTarget) {
    queueOneTarget = !persistent && target == queueTarget;
  }
}

void EventManager::queue(Event&& event) {
  noteQueued(event.target, event.persistent);
  mainQueue.events.push_back(std::move(event));
}

// The copy is made while the argument is built, so before the other overload takes the lock.
void EventManager::SendEvent(const Event& event) { SendEvent(Event(event)); }

void EventManager::SendEvent(Event&& event) {
  std::lock_guard<std::mutex> guard(lock);
  if (event.delayed)
    delayedQueue.push_back(std::move(event));
  else
    queue(std::move(event));
}

void EventManager::SendEvents(std::vector<Event>& events) {
  if (events.empty()) return;
  // Looked over before the lock is taken: the lock is held only to hand the batch over.
  bool anyDelayed = false;
  bool oneTarget = true;
  const ShortText& first = events.front().target;
  for (const Event& e : events) {
    anyDelayed |= e.delayed;
    oneTarget &= !e.persistent && e.target == first;
  }
  std::lock_guard<std::mutex> guard(lock);
  // Into an empty queue the batch's buffer is taken whole, and the caller gets the queue's
  // empty one back for its next batch: a caller posting one large batch a frame then never
  // moves its events one by one, and the buffers that go round between it, the queue and the
  // inboxes all grow to the batch's size and stay there.
  if (mainQueue.empty() && !anyDelayed) {
    // This path goes round noteQueued, so its two fields are set from the scan above. One
    // persistent event makes oneTarget false and sends distribute down the event-by-event path.
    queueOneTarget = oneTarget;
    queueTarget = first;
    mainQueue.events.swap(events);
  } else {
    for (Event& e : events) {
      if (e.delayed)
        delayedQueue.push_back(std::move(e));
      else
        queue(std::move(e));
    }
  }
  // After the swap this has nothing left to do; after the loop it drops the moved-from events and
  // keeps the vector's capacity.
  events.clear();
}

void EventManager::SendEvents(EventBatch& batch) {
  if (batch.empty()) return;
  const Event& prepared = batch.Prepared();
  if (prepared.delayed || prepared.persistent) {
    // Timed events wait and expire one by one: they go as the events they stand for.
    std::vector<Event> events(batch.size());
    for (size_t i = 0; i < events.size(); ++i) batch.MakeEvent(i, events[i]);
    batch.Clear();
    // The lock is not held yet at this point, which matters because the called overload locks the
    // same mutex.
    SendEvents(events);
    return;
  }
  std::lock_guard<std::mutex> guard(lock);
  noteQueued(prepared.target, false);
  // Append records how many single events are queued now: with three waiting, the batch gets
  // `before` = 3 and is distributed after them.
  mainQueue.Append(std::move(batch));
  // Moving a batch leaves its `count` as it was though its values are gone, so the caller's object
  // must be replaced. A spare still carries its former prepared event and names until Start is
  // called.
  if (spareBatches.empty()) {
    batch = EventBatch();
  } else {
    batch = std::move(spareBatches.back());
    spareBatches.pop_back();
  }
}

// Closes the gaps left by expired events and shifts the batch places to match. With events 0 to 3,
// a batch at `before` = 3 and event 1 expired, `kept` is 2 when i reaches 3, so the batch moves to
// 2 and still precedes the former event 3.
void EventManager::dropExpired(Inbox& inbox, double now) {
  // Batches hold plain events only; their places follow the events that stay.
  EventList& list = inbox.list;
  size_t kept = 0, j = 0;
  for (size_t i = 0; i < list.events.size(); ++i) {
    for (; j < list.batches.size() && list.batches[j].before == i; ++j)
      list.batches[j].before = kept;
    Event& e = list.events[i];
    if (e.persistent && e.expireTime <= now) {
      --inbox.persistent;
      continue;
    }
    if (kept != i) list.events[kept] = std::move(e);
    ++kept;
  }
  // Batches behind the last event are not reached by the loop, so they get the final number of
  // kept events.
  for (; j < list.batches.size(); ++j) list.batches[j].before = kept;
  list.events.erase(list.events.begin() + static_cast<std::ptrdiff_t>(kept), list.events.end());
}

// Due events join the back of the main queue in the order they are held in delayedQueue, not by
// deliverTime. They reach an inbox with the next distribute.
void EventManager::Update() {
  std::lock_guard<std::mutex> guard(lock);
  const double now = System::GetInstance().GetTime();
  for (auto it = delayedQueue.begin(); it != delayedQueue.end();) {
    if (it->delayed && it->deliverTime <= now) {
      queue(std::move(*it));
      // erase returns the following element, so the iterator is not advanced again on this branch.
      it = delayedQueue.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [client, inbox] : inboxes)
    if (inbox.persistent != 0) dropExpired(inbox, now);
}

// Sorts the main queue into the inboxes of all targets, not just the caller's; clientName matters
// only for persistent events. The caller must hold the lock. Fetches run this first, so an inbox
// is brought up to date when someone asks for events.
void EventManager::distribute(const std::string& clientName) {
  if (mainQueue.empty()) return;
  if (queueOneTarget) {
    // One target's plain events: they become its inbox whole, or follow what it holds.
    EventList& inbox = inboxes[queueTarget.str()].list;
    // Swapping hands the inbox's empty buffers to the queue for reuse. The persistent count needs
    // no change, since only plain events come this way.
    if (inbox.empty())
      std::swap(inbox, mainQueue);
    else
      inbox.Append(std::move(mainQueue));
    return;
  }

  System& system = System::GetInstance();
  Inbox* inbox = nullptr;  // the last target's, looked up again only on a change
  ShortText inboxName;
  const auto inboxFor = [&](const ShortText& target) -> Inbox& {
    if (!inbox || !(inboxName == target)) {
      inbox = &inboxes[target.str()];
      inboxName = target;
    }
    return *inbox;
  };
  std::vector<Event>& queued = mainQueue.events;
  size_t kept = 0, j = 0;
  // Runs one step past the last event so that batches placed behind it are handed over too.
  for (size_t i = 0; i <= queued.size(); ++i) {
    for (; j < mainQueue.batches.size() && mainQueue.batches[j].before == i; ++j) {
      EventBatch& batch = mainQueue.batches[j].batch;
      // Append gives the batch a new place, counted in the receiver's own events, so it stays
      // behind what that inbox already holds.
      inboxFor(batch.Prepared().target).list.Append(std::move(batch));
    }
    if (i == queued.size()) break;
    Event& e = queued[i];
    if (!e.persistent) {
      inboxFor(e.target).list.events.push_back(std::move(e));
    } else if (e.expireTime > system.GetTime()) {
      // Stays queued for later fetches; its target gets a copy with every fetch of its own.
      if (e.target == clientName) {
        Inbox& own = inboxes[clientName];
        // This has to be a copy made before the next step, which may move the event to its new
        // slot in the queue.
        own.list.events.push_back(e);
        ++own.persistent;
      }
      // Persistent events close up towards the front: for plain, persistent, plain the middle one
      // moves to slot 0 and `kept` ends at 1.
      if (kept != i) queued[kept] = std::move(e);
      ++kept;
    }
  }
  queued.erase(queued.begin() + static_cast<std::ptrdiff_t>(kept), queued.end());
  mainQueue.batches.clear();
  // Only persistent events stay queued.
  queueOneTarget = mainQueue.empty();
}

std::deque<Event> EventManager::GetEvents(const std::string& clientName) {
  std::lock_guard<std::mutex> guard(lock);
  distribute(clientName);
  Inbox& inbox = inboxes[clientName];
  std::deque<Event> result;
  Event scratch;
  // The visitor may move from scratch because MakeEvent assigns the whole event again before the
  // next visit.
  inbox.list.DrainNewestFirst(scratch, [&](Event& e) { result.push_back(std::move(e)); });
  recycle(inbox.list);
  inbox.persistent = 0;
  return result;
}

// Gives the events oldest first, the reverse of GetEvents, and replaces whatever `out` held.
void EventManager::TakeEvents(const std::string& clientName, std::vector<Event>& out) {
  std::lock_guard<std::mutex> guard(lock);
  distribute(clientName);
  Inbox& inbox = inboxes[clientName];
  out.clear();
  if (inbox.list.batches.empty()) {
    // `out` is already empty, so the inbox receives an empty buffer with the caller's capacity.
    out.swap(inbox.list.events);
  } else {
    Event scratch;
    inbox.list.ForEachOldestFirst(scratch, [&](Event& e) { out.push_back(std::move(e)); });
    // ForEachOldestFirst does not empty the list; without this the next fetch would meet the
    // moved-from events and the same batches again.
    recycle(inbox.list);
  }
  inbox.persistent = 0;
}

// Hands over the list with its batches still packed, so the receiver makes the events itself.
// Passing the previous delivery back in `out` returns its batches to the spares.
void EventManager::TakeDelivery(const std::string& clientName, EventList& out) {
  std::lock_guard<std::mutex> guard(lock);
  distribute(clientName);
  // Must come before the swap: whatever is left in `out` becomes the inbox and would be delivered
  // as new.
  recycle(out);
  Inbox& inbox = inboxes[clientName];
  std::swap(out, inbox.list);
  inbox.persistent = 0;
}

std::vector<std::string> EventManager::ClientNames() {
  std::lock_guard<std::mutex> guard(lock);
  // The copy is complete before the guard releases the lock, so callers can walk it while clients
  // come and go.
  return clientNames;
}

size_t EventManager::PendingCount() {
  std::lock_guard<std::mutex> guard(lock);
  // A batch counts as the number of events it stands for, so one of 500 adds 500.
  size_t n = mainQueue.size() + delayedQueue.size();
  for (const auto& [client, inbox] : inboxes) n += inbox.list.size();
  return n;
}
