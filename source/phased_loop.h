// Parallel loops that follow one another, run as one loop of the job pool: waking the pool's
// threads costs more than a short loop's work, so they are woken once for all the phases.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <type_traits>

#include "job_pool.h"

// Phase p has counts[p] items, each run once as item(p, i) on any thread (or item(p, i, slot),
// with the job-pool slot of the thread, for items that keep scratch per thread); then after(p) runs
// once, on the thread that ended the phase's last item, before any item of phase p + 1
// starts. after(p) may change the counts of the later phases. No thread waits for another to
// arrive, only for items under way to end, so any number of threads, one included, runs the
// phases through; a thread that is handed the loop late finds the work done.
template <size_t kPhases, typename Item, typename After>
void RunPhases(JobPool& pool, std::array<size_t, kPhases>& counts, Item& item, After& after) {
  struct Progress {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
  };
  struct Shared {
    std::array<size_t, kPhases>& counts;
    Item& item;
    After& after;
    std::array<Progress, kPhases> progress;
    std::atomic<size_t> open{0};  // the phases below this one are done

    void release(size_t p) {
      after(p);
      open.store(p + 1, std::memory_order_release);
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
    // False when the thread should leave the loop instead: it has waited long (a phase of one
    // long item, or long work between phases) and is not the thread that stays to the end.
    bool waitFor(size_t p, bool stays) {
      auto start = std::chrono::steady_clock::time_point();
      for (unsigned spins = 0; open.load(std::memory_order_acquire) < p; ++spins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        // A thread that waits long gives its core away: the one it waits for may need it.
        if (spins > 2000) std::this_thread::yield();
        if (!stays && spins % 256 == 255) {
          const auto now = std::chrono::steady_clock::now();
          if (start == std::chrono::steady_clock::time_point())
            start = now;
          else if (now - start > std::chrono::microseconds(100))
            return false;
        }
      }
      return true;
    }
    // The first thread in stays to the end, so the phases are always run through; the others
    // may go back to sleep in the pool.
    std::atomic<bool> anchored{false};
  } shared{counts, item, after, {}, {}};
  Shared* s = &shared;
  pool.ParallelFor(pool.Slots(), 1, [s](size_t, size_t, unsigned slot) {
    const bool stays = !s->anchored.exchange(true, std::memory_order_relaxed);
    for (size_t p = 0; p < kPhases; ++p) {
      if (!s->waitFor(p, stays)) return;
      s->take(p, slot);
    }
  });
}
