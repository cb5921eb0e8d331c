// The shared worker pool: every index of a loop runs once, on a slot the caller can use for
// scratch, also when two threads run loops at the same time.
#include "job_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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
