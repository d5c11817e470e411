/*
 * Checks the two means by which planning work is recognised as outdated: request ids that grow by
 * one, where taking a new id supersedes the earlier ones, and a file signature that joins path,
 * size and modification time.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "automix/plan_request.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace wc::automix;

TEST(PlanRequest, AnEarlierRequestIsSupersededOnceALaterOneTakesItsId) {
  const auto first = take_plan_request_id();
  EXPECT_FALSE(plan_superseded(first));
  const auto second = take_plan_request_id();
  // Holds only while nothing else in the process takes an id between the two calls.
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(plan_superseded(first));
  EXPECT_FALSE(plan_superseded(second));
}

// Sets the file's times to `seconds` + `nanoseconds` since 1970.
void set_mtime(const std::string& path, long seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PlanRequest, SignatureNamesPathSizeAndModificationTime) {
  wc::testing::TempRoot root;
  const auto path = (root.path() / "a.mp3").string();
  std::ofstream(path) << "12345";
  struct Case {
    long seconds, nanoseconds;
    std::string time;
  };
  // The fraction is cut, not rounded, to seven digits (123456789 ns gives .1234567), trailing
  // zeros and a bare point are dropped, and a time before 1970 counts as 0. The 5 in the signature
  // is the byte count of "12345".
  for (const Case& c : std::initializer_list<Case>{{1700000000, 500000000, "1700000000.5"},
                                                    {1700000000, 0, "1700000000"},
                                                    {1234567890, 123456789, "1234567890.1234567"},
                                                    {-5, 0, "0"}}) {
    set_mtime(path, c.seconds, c.nanoseconds);
    EXPECT_EQ(audio_file_signature(path), path + "|5|" + c.time) << c.seconds;
  }
  EXPECT_EQ(audio_file_signature((root.path() / "missing.mp3").string()), std::nullopt);
}

}  // namespace
