/*
 * Renders a stretch of an audio file through the editor's filters into a temporary AAC file, and
 * deletes such files again. A render checks its source, picks a fresh random name and hands the
 * argument list to the shared FFmpeg runner. Discarding one preview and sweeping the folder both
 * go through the same name and folder test, so the names the renderer makes must keep passing it.
 */
#include "playback/editor_preview.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "library/path_text.hpp"
#include "library/random_uuid.hpp"
#include "playback/codes.hpp"

namespace fs = std::filesystem;

namespace wc::playback {
namespace {

constexpr std::string_view kPreviewPrefix = "wcenhpreview-";
// The prefix has 13 bytes and ".m4a" has 4, so 18 asks for at least one byte between them.
constexpr std::size_t kPreviewMinLength = 18;
constexpr int kDeleteAttempts = 15;
constexpr auto kDeletePause = std::chrono::milliseconds(200);

// Only `text` is lowered, so `suffix` must be given in lower case.
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> preview_ffmpeg_args(const fs::path& source, double start, double duration,
                                             const AudioEditOptions& options, const fs::path& output) {
  // "-ss" and "-t" stand before "-i", so they limit what is read: the filters see only the chosen
  // range.
  std::vector<std::string> args{"-y", "-ss", three_decimals(start), "-t", three_decimals(duration),
                                "-protocol_whitelist", "file", "-i", source.string(), "-map", "0:a"};
  auto filters = build_editor_filters(options);
  if (!filters.empty()) {
    std::string chain;
    for (const auto& filter : filters) chain += (chain.empty() ? "" : ",") + filter;
    args.insert(args.end(), {"-af", chain});
  }
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", output.string()});
  return args;
}

Result<fs::path> render_editor_preview(const std::string& file_path, double start, double duration,
                                       const AudioEditOptions& options, const fs::path& temp_dir) {
  const fs::path source(file_path);
  std::error_code ec;
  if (!source.is_absolute() || !fs::is_regular_file(source, ec)) return fail(codes::kSourceMissing);
  auto preview = temp_dir / (std::string(kPreviewPrefix) + library::random_uuid() + ".m4a");
  if (auto run = run_editor_ffmpeg(preview_ffmpeg_args(source, start, duration, options, preview)); !run) {
    // A failed run can leave a partial file behind, and the caller never learns its name.
    fs::remove(preview, ec);
    return std::unexpected(run.error());
  }
  if (!fs::is_regular_file(preview, ec)) return fail(codes::kFfmpegFailed);
  return preview;
}

bool is_preview_temp_file(const fs::path& path, const fs::path& temp_dir) {
  if (!path.has_filename()) return false;
  const std::string name = path.filename().string();
  if (!library::is_valid_utf8(name)) return false;
  if (!path.has_parent_path() || !library::same_path(path.parent_path(), temp_dir)) return false;
  if (!name.starts_with(kPreviewPrefix) || name.size() < kPreviewMinLength) return false;
  if (!ends_with_ignoring_ascii_case(name, ".m4a")) return false;
  return name.find("..") == std::string::npos;
}

void discard_editor_preview(const std::string& path, const fs::path& temp_dir) {
  if (!is_preview_temp_file(path, temp_dir)) return;
  // The thread owns a copy of the path, because it outlives this call. It gives up after 15 tries
  // with 200 ms pauses, about 3 seconds.
  std::thread([file = fs::path(path)] {
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
      std::error_code ec;
      // The link itself is examined, not its target, so a dangling link is still deleted.
      if (!fs::exists(fs::symlink_status(file, ec)) || ::unlink(file.c_str()) == 0) return;
      std::this_thread::sleep_for(kDeletePause);
    }
  }).detach();
}

void cleanup_preview_temp_files(const fs::path& temp_dir) {
  std::error_code ec;
  // A folder that cannot be opened sets `ec`, and the loop ends without an error.
  for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec))
    if (is_preview_temp_file(it->path(), temp_dir)) ::unlink(it->path().c_str());
}

}  // namespace wc::playback
