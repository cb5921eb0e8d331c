// Worker threads that sleep until a parallel loop queues a batch, and the loop itself.
#include "job_pool.h"

#include <algorithm>
#include <memory>

#include "engine_assert.h"

#if defined(__linux__)
#include <sched.h>
#endif

JobPool::JobPool(unsigned workers) {
  threads.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this, i] { workerLoop(i + 1); });
}

JobPool::~JobPool() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : threads) t.join();
}

unsigned JobPool::UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

unsigned JobPool::DefaultWorkers() {
  const unsigned cores = UsableCores();
  return cores > 1 ? cores - 1 : 0;
}

JobPool& JobPool::Shared(unsigned workers) {
  static JobPool pool(workers);
  return pool;
}

void JobPool::runChunks(Batch& batch, unsigned slot) {
  for (;;) {
    const size_t chunk = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= batch.chunks) return;
    const size_t begin = chunk * batch.grain;
    ENGINE_ASSERT(begin < batch.count, "a chunk past the end of its loop");
    (*batch.body)(begin, std::min(batch.count, begin + batch.grain), slot);
    batch.done.fetch_add(1, std::memory_order_acq_rel);
  }
}

void JobPool::ParallelFor(size_t count, size_t grain, const ChunkBody& body) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  const size_t chunks = (count + grain - 1) / grain;
  ENGINE_ASSERT(chunks > 0 && (chunks - 1) * grain < count && count - (chunks - 1) * grain <= grain,
                "the chunks do not cover the loop exactly");
  if (threads.empty() || chunks == 1) {
    for (size_t begin = 0; begin < count; begin += grain)
      body(begin, std::min(count, begin + grain), 0);
    return;
  }
  Batch batch;
  batch.body = &body;
  batch.count = count;
  batch.grain = grain;
  batch.chunks = chunks;
  size_t toWake = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    queue.push_back(&batch);
    // No more workers are woken than there are chunks for besides the caller's (waking a
    // thread costs more than a small chunk), and none that is awake already.
    const size_t wanted = std::min<size_t>(threads.size(), chunks - 1);
    const size_t awake = threads.size() - sleepers;
    toWake = wanted > awake ? std::min<size_t>(wanted - awake, sleepers) : 0;
  }
  // One call wakes them all: a call per worker would cost the caller a system call each
  // before its own first chunk.
  if (toWake == 1)
    wake.notify_one();
  else if (toWake > 1)
    wake.notify_all();
  runChunks(batch, 0);
  std::unique_lock<std::mutex> hold(lock);
  // Every chunk has been handed out: the batch leaves the queue (a worker may have done so).
  // It lives on this stack, so no worker may still be inside it when this returns.
  std::erase(queue, &batch);
  finished.wait(hold, [&] {
    return batch.done.load(std::memory_order_acquire) == chunks && batch.users == 0;
  });
}

void JobPool::workerLoop(unsigned slot) {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    if (queue.empty() && !stopping) {
      ++sleepers;
      wake.wait(hold, [&] { return stopping || !queue.empty(); });
      --sleepers;
    }
    if (stopping) return;
    Batch* batch = queue.front();
    // Nothing left to hand out of this batch: drop it so the next one is served.
    if (batch->next.load(std::memory_order_relaxed) >= batch->chunks) {
      queue.pop_front();
      continue;
    }
    ++batch->users;
    hold.unlock();
    runChunks(*batch, slot);
    hold.lock();
    // The caller may be waiting for this batch; the lock orders the notification after its check.
    if (--batch->users == 0) finished.notify_all();
  }
}
