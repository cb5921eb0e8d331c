// libFuzzer target: one input through fuzz::convertText; a broken invariant stops the run.
#include <cstdlib>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::Quiet quiet;
  if (!fuzz::convertText(data, size).empty()) std::abort();
  return 0;
}
