// The test programs' main against tests that never end: each must end its program at once when its
// limit passes, naming the test, or the suite's set-up, that overran. testing/CMakeLists.txt runs
// each case alone with a limit of one second and passes it only on the watchdog's words.
#include <gtest/gtest.h>

#include <future>

namespace {

// Waits for what nothing will cause.
void Forever() {
  std::promise<void> never;
  never.get_future().wait();
}

TEST(NeverEnding, WaitsForWhatNothingCauses) { Forever(); }

class NeverSetUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Forever(); }
};

TEST_F(NeverSetUp, NeverRuns) {}

}  // namespace
