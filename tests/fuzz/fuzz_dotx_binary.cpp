// libFuzzer target: one input as a binary .x file (the header is added when it has none)
// through fuzz::convertAny; a broken invariant stops the run.
#include <cstdlib>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::Quiet quiet;
  if (!fuzz::convertAny(data, size, "xof 0303bin 0032").empty()) std::abort();
  return 0;
}
