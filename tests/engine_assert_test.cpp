// ENGINE_ASSERT: where it is compiled in, a false condition stops the program with its text and
// place; where it is compiled out, the condition is not even evaluated.
#include "engine_assert.h"

#include <gtest/gtest.h>

#if defined(ENGINE_ASSERTS) && ENGINE_ASSERTS

TEST(EngineAssertDeathTest, AFalseConditionAbortsNamingItAndItsPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int rows = 2;
  EXPECT_DEATH(ENGINE_ASSERT(rows > 3),
               "engine_assert_test\\.cpp:[0-9]+: assertion failed: rows > 3");
  EXPECT_DEATH(ENGINE_ASSERT(rows > 3, "too few rows"),
               "engine_assert_test\\.cpp:[0-9]+: assertion failed: rows > 3 \\(too few rows\\)");
}

TEST(EngineAssert, ATrueConditionIsEvaluatedOnceAndGoesOn) {
  int evaluations = 0;
  ENGINE_ASSERT(++evaluations == 1);
  ENGINE_ASSERT(++evaluations == 2, "with a message");
  EXPECT_EQ(evaluations, 2);
}

#else

TEST(EngineAssert, CompiledOutTheConditionIsNotEvaluated) {
  int evaluations = 0;
  ENGINE_ASSERT(++evaluations == 1);
  ENGINE_ASSERT(false);
  ENGINE_ASSERT(++evaluations == 1, "with a message");
  EXPECT_EQ(evaluations, 0);
}

#endif
