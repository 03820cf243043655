// The bound on what a test takes in: a runaway program or file ends the test at once.

#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace wfconv {
namespace {

TEST(TestSupport, AFileBeyondTheCaptureLimitEndsTheTest) {
  testing::ScratchFolder scratch;
  const std::string path = scratch.path("big");
  ASSERT_TRUE(testing::write_file(path, "x"));
  std::filesystem::resize_file(std::filesystem::u8path(path), testing::CAPTURE_LIMIT + 1);
  EXPECT_DEATH(testing::read_file(path), "passed");
  std::filesystem::resize_file(std::filesystem::u8path(path), 1000);
  EXPECT_EQ(testing::read_file(path).size(), 1000u);
}

TEST(TestSupport, AProgramThatWritesWithoutEndEndsTheTest) {
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no yes(1) on Windows";
  EXPECT_DEATH(testing::run_program("yes", {}), "passed");
  EXPECT_EQ(testing::run_program("echo", {"bounded"}).out, "bounded\n");
}

}  // namespace
}  // namespace wfconv
