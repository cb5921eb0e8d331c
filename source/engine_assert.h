// ENGINE_ASSERT: the invariants the code relies on, checked where ENGINE_ASSERTS is defined
// (Debug and the sanitizer builds) and compiled out elsewhere, condition unevaluated.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace engine_detail {
[[noreturn]] inline void assertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}
}  // namespace engine_detail

#if defined(ENGINE_ASSERTS) && ENGINE_ASSERTS
#define ENGINE_ASSERT(condition) \
  ((condition) ? void(0) : ::engine_detail::assertFailed(#condition, __FILE__, __LINE__))
#else
// sizeof keeps the condition compiled (names stay checked) without evaluating it.
#define ENGINE_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
