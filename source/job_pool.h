// The pool of worker threads that the collision and physics threads share for the parallel
// parts of a frame. A parallel loop hands out chunks of an index range; the calling thread
// works on chunks too and returns when every chunk is done. Which thread runs a chunk never
// changes a result: callers give each chunk its own output and merge the outputs in chunk order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class JobPool {
 public:
  // body(begin, end, slot): one chunk [begin, end) of the range, run on the thread that owns
  // scratch slot `slot` (0 is the calling thread, 1 ... Workers() the pool's threads).
  using ChunkBody = std::function<void(size_t begin, size_t end, unsigned slot)>;

  // workers = 0 runs every loop on the calling thread alone.
  explicit JobPool(unsigned workers);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  unsigned Workers() const { return static_cast<unsigned>(threads.size()); }
  // Scratch slots a caller needs: one per pool thread and one for itself.
  unsigned Slots() const { return Workers() + 1; }

  // Runs body over [0, count) in chunks of `grain` indices (the last may be shorter).
  void ParallelFor(size_t count, size_t grain, const ChunkBody& body);

  // The process's pool, made on first use with `workers` threads; later calls return it as it is.
  static JobPool& Shared(unsigned workers = DefaultWorkers());
  // All the cores the process may run on but the calling thread's.
  static unsigned DefaultWorkers();
  // The cores the process may run on (its affinity, e.g. under taskset).
  static unsigned UsableCores();

 private:
  struct Batch {
    const ChunkBody* body;
    size_t count, grain, chunks;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    unsigned users = 0;  // workers inside the batch; guarded by the pool's lock
  };

  void workerLoop(unsigned slot);
  // Runs chunks of the batch until none is left to hand out.
  static void runChunks(Batch& batch, unsigned slot);

  std::mutex lock;
  std::condition_variable wake;      // workers: a batch was queued, or the pool stops
  std::condition_variable finished;  // callers: a batch's last chunk is done
  std::deque<Batch*> queue;          // batches with chunks left to hand out
  unsigned sleepers = 0;             // workers waiting on `wake`; guarded by the lock
  bool stopping = false;
  std::vector<std::thread> threads;
};
