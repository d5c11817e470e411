/*
 * Checks that an error's text is its code alone, or code, colon and detail.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"

TEST(Error, TextJoinsCodeAndDetail) {
  EXPECT_EQ(wc::Error{"FFMPEG_MISSING"}.text(), "FFMPEG_MISSING");
  EXPECT_EQ((wc::Error{"FILE_SAVE_FAILED", "disk full"}.text()), "FILE_SAVE_FAILED: disk full");
}
