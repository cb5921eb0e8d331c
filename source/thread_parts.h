// Work cut into parts that run side by side: the first on the caller's thread, the others on
// threads of their own.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Runs part(p) for every p below parts and returns when all have run. A part that gets no
// thread (the system has none to give: a memory or process limit) runs on the caller's thread
// instead, so the result is the same and the program never ends for want of a thread.
template <class Part>
void RunParts(size_t parts, const Part& part) {
  std::vector<std::thread> workers;
  if (parts > 1) workers.reserve(parts - 1);
  for (size_t p = 1; p < parts; ++p) {
    try {
      workers.emplace_back([&part, p] { part(p); });
    } catch (const std::system_error&) {
      part(p);
    }
  }
  if (parts > 0) part(0);
  for (std::thread& w : workers) w.join();
}
