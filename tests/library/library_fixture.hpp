#pragma once
// A private library per test: a temporary root for every folder, the database opened in it,
// and audio files made by FFmpeg with the tags a test asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/temp_root.hpp"

namespace wc::library::testing {

struct AudioFixture {
  std::string format = "mp3";  // mp3, flac, m4a, ogg, opus
  double seconds = 1.0;
  std::map<std::string, std::string> tags;
  bool noise = false;  // loud noise in place of a tone: files as large as music files
};

// Makes an audio file with FFmpeg (a sine tone); fails the test when FFmpeg cannot.
void make_audio(const std::filesystem::path& path, const AudioFixture& fixture = {});

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::filesystem::path music() const;  // the music output folder
  std::filesystem::path data() const;   // the data folder

  wc::testing::TempRoot root_;
};

}  // namespace wc::library::testing
