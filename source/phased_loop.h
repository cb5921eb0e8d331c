// Parallel loops that follow one another, run as one loop of the job pool: waking the pool's
// threads costs more than a short loop's work, so they are woken once for all the phases.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine_assert.h"
#include "job_pool.h"

// Phase p has counts[p] items, each run once as item(p, i) on any thread (or item(p, i, slot),
// with the job-pool slot of the thread, for items that keep scratch per thread); then after(p) runs
// once, on the thread that ended the phase's last item, before any item of phase p + 1
// starts. after(p) may change the counts of the later phases. No thread waits for another to
// arrive, only for items under way to end, so any number of threads, one included, runs the
// phases through; a thread that is handed the loop late finds the work done, and one that
// would sleep until the last phase opens leaves instead (the loop returns only when every
// thread has left it, and waking a thread takes longer than a short last phase; the thread
// that ends the phase before runs the last one).
// At most `threads` threads take part (0: all of the pool's and the caller): a loop whose
// phases all have few items wakes no more threads than it can use.
template <size_t kPhases, typename Item, typename After>
void RunPhases(JobPool& pool, std::array<size_t, kPhases>& counts, Item& item, After& after,
               size_t threads = 0) {
  struct Progress {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
  };
  struct Shared {
    std::array<size_t, kPhases>& counts;
    Item& item;
    After& after;
    std::array<Progress, kPhases> progress;
    std::atomic<uint32_t> open{0};  // the phases below this one are done

    void release(size_t p) {
      after(p);
      open.store(static_cast<uint32_t>(p + 1), std::memory_order_release);
      open.notify_all();
    }
    void take(size_t p, unsigned slot) {
      const size_t count = counts[p];
      Progress& mine = progress[p];
      for (;;) {
        const size_t i = mine.next.fetch_add(1, std::memory_order_relaxed);
        if (count == 0) {
          if (i == 0) release(p);
          return;
        }
        if (i >= count) return;
        if constexpr (std::is_invocable_v<Item&, size_t, size_t, unsigned>)
          item(p, i, slot);
        else
          item(p, i);
        // The last to end sees every item's writes: the counter's updates form one chain.
        if (mine.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) release(p);
      }
    }
    // A thread that waits long sleeps until the phase opens (a phase of one long item, or
    // long work between phases, would otherwise keep every other core busy waiting), or,
    // where it may leave, returns false instead.
    bool waitFor(size_t p, bool mayLeave) {
      for (unsigned spins = 0;; ++spins) {
        const uint32_t now = open.load(std::memory_order_acquire);
        if (now >= p) return true;
        if (spins < 2000) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else if (mayLeave) {
          return false;
        } else {
          open.wait(now, std::memory_order_acquire);
        }
      }
    }
  } shared{counts, item, after, {}, {}};
  Shared* s = &shared;
  const size_t taking = threads == 0 ? pool.Slots() : std::min<size_t>(threads, pool.Slots());
  pool.ParallelFor(taking, 1, [s](size_t, size_t, unsigned slot) {
    for (size_t p = 0; p < kPhases; ++p) {
      // The calling thread stays: the loop returns on it, and it would only wait again.
      if (!s->waitFor(p, slot != 0 && p + 1 == kPhases)) return;
      s->take(p, slot);
    }
  });
  // Every item of every phase ran once: a count changed after its phase began would leave
  // items out or run them twice.
  for (size_t p = 0; p < kPhases; ++p)
    ENGINE_ASSERT(counts[p] == 0 ? shared.progress[p].next.load() > 0
                                 : shared.progress[p].done.load() == counts[p],
                  "a phase's items not run exactly once");
}
