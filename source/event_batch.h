// EventBatch: events that are copies of one prepared event, each with Vector parameters of its
// own under the same names (the contact lines); EventList: a queue of events and batches in the
// order they were posted.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_assert.h"
#include "event.h"

// Held as the prepared event and the values, so that posting thousands of events writes a few
// words each and hands nothing between threads but those words; each event is made whole only
// as it is handed over, into a record that stays in the receiver's cache.
class EventBatch {
 public:
  // Starts over: the prepared event and the names of each event's own parameters, set in this
  // order after a copy of the prepared event. The room for values is kept.
  void Start(const Event& prepared, std::initializer_list<std::string_view> names) {
    // The first value set under a name stays: a name the prepared event already has, or one
    // given twice, keeps that first value in every event. The others are added once here, in
    // order, and each event then only has its values written into their entries.
    made = prepared;
    slots.clear();
    for (const std::string_view name : names) {
      const bool fresh = !made.HasParam(name);
      slots.push_back(fresh ? made.params.size() : kKept);
      if (fresh) made.SetParam(name, Vector());
    }
    values.clear();
    count = 0;
  }
  // One more event, with its values in the order of the names.
  void Add(std::initializer_list<Vector> own) {
    ENGINE_ASSERT(own.size() == slots.size(),
                  "an event of the batch with another number of values");
    values.insert(values.end(), own.begin(), own.end());
    ++count;
  }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  // What every event shares: sender, target, name, timing and the prepared parameters.
  const Event& Prepared() const { return made; }
  // Event i as a sender would have made it: a copy of the prepared event, then one SetParam
  // for each name.
  void MakeEvent(std::size_t i, Event& out) const {
    out = made;
    const Vector* own = values.data() + i * slots.size();
    for (std::size_t k = 0; k < slots.size(); ++k)
      if (slots[k] != kKept) out.params.SetVectorAt(slots[k], own[k]);
  }
  // Empties the batch and keeps its room.
  void Clear() {
    values.clear();
    count = 0;
  }

 private:
  static constexpr std::size_t kKept = ~std::size_t(0);
  Event made;                      // the prepared event with every own parameter added
  std::vector<std::size_t> slots;  // per name, its entry in `made`, or kKept
  std::vector<Vector> values;      // slots.size() per event, event by event
  std::size_t count = 0;
};

// Events and batches in posting order. A batch sits after the events that were there when it
// was appended: `before` is their number.
struct EventList {
  struct Placed {
    std::size_t before;
    EventBatch batch;
  };
  std::vector<Event> events;
  std::vector<Placed> batches;

  bool empty() const { return events.empty() && batches.empty(); }
  std::size_t size() const {
    std::size_t n = events.size();
    for (const Placed& p : batches) n += p.batch.size();
    return n;
  }
  void Append(EventBatch&& batch) { batches.push_back({events.size(), std::move(batch)}); }
  // Moves everything of `later` behind what this list holds.
  void Append(EventList&& later) {
    for (Placed& p : later.batches)
      batches.push_back({events.size() + p.before, std::move(p.batch)});
    events.insert(events.end(), std::make_move_iterator(later.events.begin()),
                  std::make_move_iterator(later.events.end()));
    later.events.clear();
    later.batches.clear();
  }
  // Visits every event, whole, oldest first (`visit(Event&)`); batch events are made into
  // `scratch` one at a time.
  template <class Visit>
  void ForEachOldestFirst(Event& scratch, Visit&& visit) {
    std::size_t j = 0;
    for (std::size_t i = 0; i <= events.size(); ++i) {
      for (; j < batches.size() && batches[j].before == i; ++j) {
        const EventBatch& b = batches[j].batch;
        for (std::size_t k = 0; k < b.size(); ++k) {
          b.MakeEvent(k, scratch);
          visit(scratch);
        }
      }
      if (i < events.size()) visit(events[i]);
    }
  }
  // The same newest first, emptying the list as it goes: each event is dropped right after its
  // visit (`visit(Event&)` may move from it); the batches stay, emptied, for their room.
  template <class Visit>
  void DrainNewestFirst(Event& scratch, Visit&& visit) {
    std::size_t j = batches.size();
    for (std::size_t i = events.size() + 1; i-- > 0;) {
      for (; j > 0 && batches[j - 1].before == i; --j) {
        EventBatch& b = batches[j - 1].batch;
        for (std::size_t k = b.size(); k-- > 0;) {
          b.MakeEvent(k, scratch);
          visit(scratch);
        }
        b.Clear();
      }
      if (i > 0) {
        visit(events.back());
        events.pop_back();
      }
    }
  }
};
