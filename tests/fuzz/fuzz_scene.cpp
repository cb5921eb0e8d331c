// libFuzzer target: one input through fuzz::readSceneText; a broken invariant stops the run.
#include <cstdlib>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::readSceneText(data, size).empty()) std::abort();
  return 0;
}
