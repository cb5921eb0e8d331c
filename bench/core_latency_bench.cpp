// How long two cores take to pass one cache line back and forth, for every pair of the cores
// this process may run on: the cost of a hand-off between two threads of the frame's parallel
// work. On a machine whose cores share one cache it is a few tens of nanoseconds; between
// dies, or on a virtual machine whose cores sit on different dies of the host, several times
// that, and a frame's loops that share data between threads slow down with it. Prints each
// pair's round trip and the fastest, median and slowest, so that a two-core run can be pinned
// to a pair of known cost (taskset -c A,B).
//
//   core_latency_bench [ROUND_TRIPS]    (default 100000 a pair)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
bool pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Nanoseconds of one round trip between cores a and b: a writes an odd count, b answers with
// the next even one.
double roundTrip(int a, int b, long trips) {
  alignas(64) std::atomic<long> line{0};
  std::thread answer([&] {
    pinTo(b);
    for (long i = 0; i < trips; ++i) {
      while (line.load(std::memory_order_acquire) != 2 * i + 1) {
      }
      line.store(2 * i + 2, std::memory_order_release);
    }
  });
  pinTo(a);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < trips; ++i) {
    line.store(2 * i + 1, std::memory_order_release);
    while (line.load(std::memory_order_acquire) != 2 * i + 2) {
    }
  }
  const auto end = std::chrono::steady_clock::now();
  answer.join();
  return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(trips);
}
}  // namespace

int main(int argc, char** argv) {
  const long trips = argc > 1 ? std::atol(argv[1]) : 100000;
  if (trips < 1) {
    std::fprintf(stderr, "usage: core_latency_bench [ROUND_TRIPS]\n");
    return 2;
  }
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 2) {
    std::printf("one core: nothing to pass between\n");
    return 0;
  }
  std::vector<double> all;
  for (size_t i = 0; i < cpus.size(); ++i)
    for (size_t j = i + 1; j < cpus.size(); ++j) {
      const double ns = roundTrip(cpus[i], cpus[j], trips);
      all.push_back(ns);
      std::printf("cores %2d %2d  %7.0f ns a round trip\n", cpus[i], cpus[j], ns);
    }
  std::sort(all.begin(), all.end());
  std::printf("%zu pairs: fastest %.0f ns, median %.0f ns, slowest %.0f ns\n", all.size(),
              all.front(), all[all.size() / 2], all.back());
  return 0;
}
