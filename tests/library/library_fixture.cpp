/*
 * Builds what the library tests run on: real audio files and a database of their own. make_audio
 * looks up the encoder for the wanted format, has FFmpeg synthesise a tone or noise, adds the tags
 * and writes the result to the given path. LibraryTest opens the library inside its data folder in
 * SetUp, before the test body runs, so a derived fixture that overrides SetUp has to call this one
 * first.
 */
#include "library_fixture.hpp"

#include "core/folders.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "library/database.hpp"

namespace fs = std::filesystem;

namespace wc::library::testing {
namespace {

// Answers nullptr for an unknown format, which make_audio turns into a test failure before FFmpeg
// is started.
const char* encoder_of(const std::string& format) {
  if (format == "mp3") return "libmp3lame";
  if (format == "flac") return "flac";
  if (format == "m4a") return "aac";
  if (format == "ogg") return "libvorbis";
  if (format == "opus") return "libopus";
  return nullptr;
}

}  // namespace

// The ASSERT macros leave just this function when they fail. The calling test is marked as failed
// but runs on, possibly without the file.
void make_audio(const fs::path& path, const AudioFixture& fixture) {
  const char* encoder = encoder_of(fixture.format);
  ASSERT_NE(encoder, nullptr) << fixture.format;
  auto command = ffmpeg_command();
  ASSERT_TRUE(command) << "FFmpeg is needed to make test audio";
  fs::create_directories(path.parent_path());
  // With -y FFmpeg overwrites an existing file instead of asking, so a test can make the same path
  // twice.
  command->arg("-hide_banner").arg("-loglevel").arg("error").arg("-y");
  auto length = std::to_string(fixture.seconds);
  command->arg("-f").arg("lavfi").arg("-i")
      .arg(fixture.noise ? "anoisesrc=amplitude=0.5:duration=" + length : "sine=frequency=440:duration=" + length);
  for (const auto& [key, value] : fixture.tags) command->arg("-metadata").arg(key + "=" + value);
  command->arg("-c:a").arg(encoder);
  // The container is named outright, so it follows the fixture's format and not the extension of
  // the path.
  if (fixture.format == "m4a") command->arg("-f").arg("ipod");
  if (fixture.format == "ogg") command->arg("-f").arg("ogg");
  if (fixture.format == "opus") command->arg("-f").arg("opus");
  if (fixture.format == "mp3") command->arg("-f").arg("mp3");
  if (fixture.format == "flac") command->arg("-f").arg("flac");
  command->arg(path.string());
  auto run = run_to_completion(*command);
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error().text());
}

void LibraryTest::SetUp() {
  ASSERT_TRUE(library_reopen_at(data() / "library.sqlite"));
}

fs::path LibraryTest::music() const { return music_output_dir(); }
fs::path LibraryTest::data() const { return data_dir(); }

}  // namespace wc::library::testing
