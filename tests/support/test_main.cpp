#include <gtest/gtest.h>

// Like gtest_main, but a program whose every test skipped itself exits with 77, which ctest
// reports as skipped instead of passed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
  if (failed == 0 && tests.skipped_test_count() > 0 && tests.successful_test_count() == 0) return 77;
  return failed;
}
