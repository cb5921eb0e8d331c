// ENGINE_ASSERT(condition[, "what broke"]): the invariants the code relies on, checked where
// ENGINE_ASSERTS is defined (Debug and the sanitizer builds) and compiled out elsewhere, the
// condition and the message unevaluated: a check may walk a whole list at no cost in Release.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace engine_detail {
[[noreturn]] inline void assertFailed(const char* condition, const char* file, int line,
                                      const char* what = nullptr) {
  if (what)
    std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", file, line, condition, what);
  else
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}
}  // namespace engine_detail

#if defined(ENGINE_ASSERTS) && ENGINE_ASSERTS
#define ENGINE_ASSERT(condition, ...) \
  ((condition)                        \
       ? void(0)                      \
       : ::engine_detail::assertFailed(#condition, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__))
#else
// sizeof keeps the condition compiled (names stay checked) without evaluating it.
#define ENGINE_ASSERT(condition, ...) static_cast<void>(sizeof(!(condition)))
#endif
