#pragma once
// Known files whose decoded duration is already known, with the size and modification time
// they had then, and the answer: a full decode made by a scan, or a header that states the
// sample count exactly (read at import). An unchanged file is not decoded again: lossless
// files always hold more bytes than the plausibility rule expects, so without this every FLAC
// of the library would be decoded on every pass. Kept in the cache folder across runs.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace wc::library {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

class DurationChecks {
 public:
  explicit DurationChecks(std::filesystem::path file);

  // The decoded seconds of a file unchanged since they were remembered; 0 when the file was
  // decoded but the answer was not kept (or was 0). None for a file not seen or changed since.
  std::optional<double> known(const std::string& path, const FileStamp& stamp);
  void remember(const std::string& path, const FileStamp& stamp, double seconds);
  void forget(const std::string& path);
  // Writes the file when something changed since it was read or last written.
  void save();

 private:
  void load_locked();

  std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool dirty_ = false;
  struct Entry {
    FileStamp stamp;
    double seconds = 0;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// The process's checks, in "scan-durations.json" of the cache folder.
DurationChecks& duration_checks();

// The rescan rule: a stored duration the pass must check by decoding, being missing or far
// too short for the file's size (more bytes than 384 kbit/s fill, plus 200,000).
inline bool duration_implausible(double duration, double size) {
  return duration <= 0 || size > duration * 48000 + 200000;
}

}  // namespace wc::library
