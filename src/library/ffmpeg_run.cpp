/*
 * Starts the ffmpeg program, waits for it to end, and reports either plain success or the text it
 * wrote to its error output. A separate check tells whether a path is a readable regular file; the
 * run functions do not call it, so that is left to their callers. Text from a described input
 * passes through the UTF-8 repair before it is returned.
 */
#include "library/ffmpeg_run.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>

#include "core/codes.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"

namespace wc::library {
namespace {

// The last lines of FFmpeg's errors, enough to say why a run failed in the log.
std::string_view tail(std::string_view text, std::size_t keep = 600) {
  // Keeps the end: of 1000 bytes, those from offset 400 on.
  return text.size() <= keep ? text : text.substr(text.size() - keep);
}

}  // namespace

Status ffmpeg_input_usable(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail(wc::codes::kInvalidPath, path.string());
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (::stat(path.c_str(), &status) != 0)
    return fail(errno == ENOENT || errno == ENOTDIR ? wc::codes::kFileNotFound : wc::codes::kIoFailed, path.string());
  if (!S_ISREG(status.st_mode)) return fail(wc::codes::kInvalidPath, path.string());
  struct statfs volume {};
  // A failing statfs does not reject the path; the open below still decides.
  if (::statfs(path.c_str(), &volume) == 0 &&
      (volume.f_type == PROC_SUPER_MAGIC || volume.f_type == SYSFS_MAGIC))
    return fail(wc::codes::kInvalidPath, path.string());
  // Opened without waiting: the file may have been swapped for a pipe since it was looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(errno == ENOENT ? wc::codes::kFileNotFound : wc::codes::kIoFailed, path.string());
  ::close(fd);
  return {};
}

bool ffmpeg_run_ok(const std::vector<std::string>& args, RunFailure failure) {
  auto command = ffmpeg_command();
  if (!command) return false;
  command->arg("-nostdin").arg("-hide_banner").arg("-loglevel").arg("error");
  for (const auto& a : args) command->arg(a);
  auto run = run_to_completion(*command);
  if (!run) {
    spdlog::warn("FFmpeg could not be started: {}", run.error().text());
    return false;
  }
  if (!run->succeeded()) {
    spdlog::log(failure == RunFailure::expected ? spdlog::level::debug : spdlog::level::info,
                "FFmpeg ended with {} (signal {}): {}", run->exit_code, run->term_signal, tail(run->stderr_bytes));
    return false;
  }
  return true;
}

std::optional<std::string> ffmpeg_describe_input(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  auto command = ffmpeg_command();
  if (!command) return std::nullopt;
  // The log level stays at its default here, because the description is itself info-level log
  // output.
  command->arg("-nostdin").arg("-i").arg(path.string()).arg("-hide_banner");
  // No output is named, so FFmpeg describes the input and exits with an error: expected.
  auto run = run_to_completion(*command);
  if (!run) return std::nullopt;
  return repaired_utf8(run->stderr_bytes);
}

std::string repaired_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one character or one ill-formed sequence, and makes c negative for the latter.
    // For the bytes 41 FF 42, A is copied, FF becomes the three bytes of U+FFFD, and B is copied.
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace wc::library
