#pragma once
// The library scan: one pass brings the database in line with the audio files of the music
// folder (and of the radio folder when that lies elsewhere). It removes rows of files that
// are gone, repairs implausible durations, imports new files with their tags, and keeps
// playlist folders and playlists in step: a file directly in a first-level folder of the
// music folder belongs to the playlist of that name.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace wc::shell {
class EventHub;
}

namespace wc::library {

struct LibraryScanResult {
  std::uint64_t added = 0;    // new files stored as rows
  std::uint64_t removed = 0;  // rows deleted (file gone, or a repeated path)
  std::uint64_t total = 0;    // distinct file paths known after the pass

  bool operator==(const LibraryScanResult&) const = default;
};

// {"added","removed","total"}
nlohmann::ordered_json write_library_scan_result(const LibraryScanResult& result);

// True while a pass runs. Taken with one exchange(true) whose old value must be false, and
// released by storing false; never waited for.
std::atomic<bool>& library_scan_guard();

// mp3, aac, m4a, ogg, oga, opus and flac, in any letter case.
bool is_audio_extension(const std::filesystem::path& path);

// One pass. The caller owns library_scan_guard. Blocks on the file system, the database and
// the probes; nothing is reported, the pass always answers counts.
LibraryScanResult library_scan_folders();

// Takes the guard, runs a pass and releases it; {0, 0, 0} at once when a pass is running.
LibraryScanResult library_scan_task();

// The rescan at start-up (blocking; the composition root runs it on the blocking pool): one
// pass, then "library-changed" with its counts to every window, zeros included.
LibraryScanResult startup_library_task(shell::EventHub& events);

// "library-changed" with the counts of a pass.
void emit_library_changed_counts(shell::EventHub& events, const LibraryScanResult& result);

}  // namespace wc::library
