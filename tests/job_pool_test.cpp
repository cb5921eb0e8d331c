// The shared worker pool: every index of a loop runs once, on a slot the caller can use for
// scratch, also when two threads run loops at the same time; phased loops run every phase
// through in order.
#include "job_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "phased_loop.h"

TEST(JobPool, EveryIndexRunsOnceInChunksOfTheGrain) {
  struct Case {
    unsigned workers;
    size_t count, grain;
  };
  const Case cases[] = {{0, 1000, 7}, {3, 1000, 7}, {3, 5, 64}, {8, 1, 1}, {2, 0, 4}, {2, 64, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.count << " by " << c.grain);
    JobPool pool(c.workers);
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<bool> badChunk{false}, badSlot{false};
    const size_t grain = c.grain == 0 ? 1 : c.grain;
    pool.ParallelFor(c.count, c.grain, [&](size_t begin, size_t end, unsigned slot) {
      if (begin % grain != 0 || end - begin > grain || end > c.count) badChunk = true;
      if (slot >= pool.Slots()) badSlot = true;
      for (size_t i = begin; i < end; ++i) ++runs[i];
    });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i;
    EXPECT_FALSE(badChunk);
    EXPECT_FALSE(badSlot);
  }
}

// The collision and physics threads share one pool: their loops interleave on the workers,
// and each caller returns only when its own loop is complete.
TEST(JobPool, TwoCallersShareThePool) {
  JobPool pool(3);
  constexpr size_t kCount = 20000;
  std::vector<int> first(kCount, 0), second(kCount, 0);
  auto fill = [&pool](std::vector<int>& out, int rounds) {
    for (int r = 0; r < rounds; ++r) {
      pool.ParallelFor(out.size(), 16, [&](size_t begin, size_t end, unsigned) {
        for (size_t i = begin; i < end; ++i) ++out[i];
      });
    }
  };
  std::thread other(fill, std::ref(second), 50);
  fill(first, 50);
  other.join();
  for (size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(first[i], 50);
    ASSERT_EQ(second[i], 50);
  }
}

// Long steps between the phases make the waiting threads sleep, or leave before the last
// phase: every item still runs once, after the step before its phase and before the next.
TEST(JobPool, PhasedLoopRunsEachPhaseOnceInOrder) {
  JobPool pool(4);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::array<size_t, 3> counts = {16, 0, 0};
    std::array<std::vector<std::atomic<int>>, 3> runs;
    for (auto& r : runs) r = std::vector<std::atomic<int>>(500);
    std::atomic<int> afterDone{-1};
    std::atomic<bool> early{false};
    auto item = [&](size_t phase, size_t i) {
      if (afterDone.load() != static_cast<int>(phase) - 1) early = true;
      ++runs[phase][i];
    };
    auto after = [&](size_t phase) {
      std::this_thread::sleep_for(std::chrono::microseconds(round % 2 == 0 ? 2000 : 10));
      if (phase < 2) counts[phase + 1] = phase == 0 ? 40 : 500;
      afterDone = static_cast<int>(phase);
    };
    RunPhases(pool, counts, item, after);
    EXPECT_EQ(afterDone.load(), 2);
    EXPECT_FALSE(early);
    for (size_t p = 0; p < 3; ++p) {
      for (size_t i = 0; i < runs[p].size(); ++i)
        ASSERT_EQ(runs[p][i].load(), i < counts[p] ? 1 : 0) << "phase " << p << ", item " << i;
    }
  }
}
