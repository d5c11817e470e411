/*
 * Runs FFmpeg, ffprobe and flac as child processes to make audio for the tests and to judge files
 * built from it. Each call goes through run(), which turns a process that could not be run into a
 * test failure and still returns an output, so the helper carries on. Exit status is left to the
 * caller: the makers and probe() expect success, while the two error reporters put a failure into
 * the text they return.
 */
#include "recording_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "radio/codec_bits.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio::testing {
namespace fs = std::filesystem;
namespace {

ProcessOutput run(ProcessCommand command) {
  auto result = run_to_completion(command);
  EXPECT_TRUE(result) << command.program;
  // EXPECT lets execution continue, so an empty result must not be dereferenced here; the caller
  // gets a default output instead.
  return result ? *result : ProcessOutput{};
}

ProcessCommand ffmpeg() {
  auto command = ffmpeg_command();
  EXPECT_TRUE(command) << "these tests need ffmpeg";
  return command ? *command : hidden_command("ffmpeg");
}

}  // namespace

std::string ffmpeg_output(const std::vector<std::string>& args) {
  auto command = ffmpeg();
  // With "-v error" stderr holds only complaints, which become the failure message. "pipe:1" has
  // no file extension to tell the container, so `args` must name it with "-f".
  command.arg("-nostdin").arg("-v").arg("error").arg("-y");
  for (const auto& a : args) command.arg(a);
  command.arg("pipe:1");
  const auto out = run(command);
  EXPECT_TRUE(out.succeeded()) << out.stderr_bytes;
  return out.stdout_bytes;
}

std::string tone(double seconds, const std::vector<std::string>& codec_args) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" +
                                                            std::to_string(seconds)};
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  return ffmpeg_output(args);
}

std::string jpeg_picture() {
  return ffmpeg_output({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", "-c:v", "mjpeg", "-f",
                        "image2pipe"});
}

fs::path write_part(std::string_view name, std::string_view bytes) {
  const auto path = radio_tmp_dir() / name;
  wc::testing::write_file(path, bytes);
  return path;
}

std::vector<std::string> ogg_pages(std::string_view stream) {
  std::vector<std::string> pages;
  std::size_t pos = 0;
  // A page is 27 fixed bytes, a table of segment lengths whose size is byte 26, then the segments:
  // two segments of 255 and 10 bytes make 27 + 2 + 265 = 294. A body cut short pushes `pos` past
  // the end, so the check below fails for it as it does for stray bytes.
  while (pos + 27 <= stream.size() && stream.substr(pos, 4) == "OggS") {
    const std::size_t segments = static_cast<std::uint8_t>(stream[pos + 26]);
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) length += static_cast<std::uint8_t>(stream[pos + 27 + i]);
    pages.emplace_back(stream.substr(pos, length));
    pos += length;
  }
  EXPECT_EQ(pos, stream.size()) << "bytes after the last whole page";
  return pages;
}

bool ogg_crc_valid(std::string_view page) {
  std::string copy(page);
  ogg_page_crc(copy);
  return copy == page;
}

nlohmann::json probe(const fs::path& path) {
  auto ffprobe = ffmpeg_path()->parent_path() / "ffprobe";
  auto command = hidden_command(ffprobe);
  command.arg("-v").arg("error").arg("-show_format").arg("-show_streams").arg("-of").arg("json").arg(path.string());
  const auto out = run(command);
  EXPECT_TRUE(out.succeeded()) << out.stderr_bytes;
  // With exceptions turned off, output that is not JSON gives a discarded value instead of
  // throwing.
  return nlohmann::json::parse(out.stdout_bytes, nullptr, false);
}

std::string decode_errors(const fs::path& path) {
  auto command = ffmpeg();
  command.arg("-nostdin").arg("-v").arg("error").arg("-i").arg(path.string()).arg("-f").arg("null").arg("-");
  const auto out = run(command);
  // FFmpeg can report decoding errors and still exit with success, so stderr is returned in both
  // cases; the prefix keeps a silent failure from looking like an empty, good result.
  return out.succeeded() ? out.stderr_bytes : "ffmpeg failed: " + out.stderr_bytes;
}

std::string flac_test_errors(const fs::path& path) {
  auto command = hidden_command("flac");
  command.arg("-t").arg("-s").arg(path.string());
  const auto out = run(command);
  return out.succeeded() ? std::string() : "flac -t failed: " + out.stderr_bytes;
}

}  // namespace wc::radio::testing
