#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/folders.hpp"
#include "library/database.hpp"
#include "library/decoded_duration.hpp"
#include "library/duration_checks.hpp"
#include "library/file_metadata.hpp"
#include "library/library.hpp"
#include "library/path_text.hpp"
#include "library/playlists.hpp"
#include "core/unicode_text.hpp"
#include "shell/events.hpp"

namespace fs = std::filesystem;

namespace wc::library {
namespace {

constexpr std::uintmax_t kSmallestImport = 4096;  // files of this size or less are not imported
constexpr unsigned kMaxProbeThreads = 8;
// A further reading thread costs more than it saves on a few files: its start, its stack and
// the allocator's memory it fills with fresh pages, and every page it faults in then stalls
// the other threads (the process's address space changes under all of them). Measured on 120
// long files: one thread 1.2 ms of CPU per file, three 1.4 ms, eight 2.1 ms. One thread reads
// 128 files in about a tenth of a second, too short to be worth the extra CPU; so a thread is
// added only for each further 128 files to probe (a 2,000-file import still gets eight).
constexpr std::size_t kFilesPerProbeThread = 128;

struct Folders {
  fs::path music;
  fs::path radio;
  fs::path radio_tmp;
  fs::path recordings;
  fs::path converted;
};

struct Candidate {
  std::string path;
  std::optional<std::string> playlist;
};

// What one stat tells about a file.
struct FileFacts {
  bool readable = false;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  std::optional<std::int64_t> created;  // Unix seconds, when the file system keeps it

  FileStamp stamp() const { return FileStamp{size, mtime_ns}; }
};

FileFacts file_facts(const std::string& path) {
  FileFacts facts;
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return facts;
  facts.readable = true;
  facts.size = sx.stx_size;
  facts.mtime_ns = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
  if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec >= 0) facts.created = sx.stx_btime.tv_sec;
  return facts;
}

// ---------------------------------------------------------------- the walk

class Walk {
 public:
  Walk(const Folders& folders, std::vector<Candidate>& out) : folders_(folders), out_(out) {}

  void root(const fs::path& root) {
    std::error_code ec;
    if (fs::symlink_status(root, ec).type() != fs::file_type::directory) {
      // A root that is itself a link to a folder is walked; entries below it are not followed.
      if (!fs::is_directory(root, ec)) return;
    }
    if (skipped_folder(root)) return;
    folder(root);
  }

 private:
  bool skipped_folder(const fs::path& dir) const {
    auto name = dir.filename().string();
    return path_inside(dir, folders_.radio_tmp) || name == "Originale" || name.starts_with('.');
  }

  std::optional<std::string> playlist_of(const fs::path& file) const {
    for (const auto* special : {&folders_.radio, &folders_.recordings, &folders_.converted})
      if (path_inside(file, *special)) return std::nullopt;
    if (!path_inside(file, folders_.music)) return std::nullopt;
    auto relative = file.lexically_normal().lexically_relative(folders_.music.lexically_normal());
    if (std::distance(relative.begin(), relative.end()) != 2) return std::nullopt;
    return relative.begin()->string();
  }

  void folder(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
      entries.push_back(*it);
    // A fixed order, so that rows, playlists and entries of one pass come out alike every time.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    for (const auto& entry : entries) {
      const auto& path = entry.path();
      auto name = path.filename().native();
      auto type = entry.symlink_status(ec).type();
      if (ec) continue;
      if (type == fs::file_type::directory) {
        if (skipped_folder(path)) continue;
        if (!is_valid_utf8(path.native())) {
          spdlog::warn("library scan: skipping folder whose name is not UTF-8: {}", lossy_utf8(path.native()));
          continue;
        }
        folder(path);
        continue;
      }
      if (type == fs::file_type::symlink || name.starts_with('.') || !is_audio_extension(path)) continue;
      if (!is_valid_utf8(path.native())) {
        spdlog::warn("library scan: skipping file whose name is not UTF-8: {}", lossy_utf8(path.native()));
        continue;
      }
      out_.push_back(Candidate{path.native(), playlist_of(path)});
    }
  }

  const Folders& folders_;
  std::vector<Candidate>& out_;
};

// ---------------------------------------------------------------- vanished files

// A row's file counts as gone only when the system says nothing is there and the folder that
// should hold it can be read: a scan root holding the path, else the file's own folder. An
// unmounted disk, a folder without access or an I/O error keeps the row with its play count,
// favourite flag and playlist links.
enum class FileState { present, gone, unreachable };

class RowFiles {
 public:
  explicit RowFiles(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

  FileState state(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return FileState::present;
    if (errno != ENOENT && errno != ENOTDIR) return FileState::unreachable;
    const fs::path file(path);
    std::optional<fs::path> holder;
    for (const auto& root : roots_)
      if (path_inside(file, root) && (!holder || path_inside(root, *holder))) holder = root;
    return readable_folder(holder ? *holder : file.parent_path()) ? FileState::gone : FileState::unreachable;
  }

 private:
  bool readable_folder(const fs::path& folder) {
    auto key = folder.native();
    if (auto it = readable_.find(key); it != readable_.end()) return it->second;
    DIR* dir = ::opendir(key.c_str());
    bool ok = dir != nullptr && ::readdir(dir) != nullptr;
    if (dir) ::closedir(dir);
    readable_.emplace(key, ok);
    return ok;
  }

  std::vector<fs::path> roots_;
  std::unordered_map<std::string, bool> readable_;
};

// ---------------------------------------------------------------- probing and measuring

// What the pass reads of a candidate before it stores anything: the probe of a new file, or
// the decoded duration of a known one whose stored duration is implausible.
struct Prepared {
  FileFacts facts;
  enum class Work { none, probe, measure } work = Work::none;
  std::optional<FileMetadata> probe;
  // A new file: the decoded duration as far as the import learnt it (a decode the probe made,
  // a header's exact count, or a decode made now because the next pass would need it).
  // A known file: the measurement.
  std::optional<double> decoded;
};

// What a new file's row will need on the next pass is settled now, while the file is being
// read anyway: a file whose probed duration the rescan rule doubts gets its decoded duration
// from an exact header (read by the probe) or, failing that, from one decode in process.
void probe_new_file(const std::string& path, Prepared& item) {
  auto probed = probe_file(path);
  if (!probed) return;
  item.probe = probed->metadata;
  item.decoded = probed->decoded;
  if (item.decoded || !duration_implausible(probed->metadata.duration, static_cast<double>(item.facts.size)))
    return;
  item.decoded = measure_decoded_duration(path);
}

// Runs the reads on a few threads; each result lands at its candidate's index, so the rows are
// stored afterwards in walk order exactly as reading one file after the other would store them.
void read_all(const std::vector<Candidate>& candidates, std::vector<Prepared>& prepared) {
  std::vector<std::size_t> jobs;
  for (std::size_t i = 0; i < prepared.size(); ++i)
    if (prepared[i].work != Prepared::Work::none) jobs.push_back(i);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t j = next++; j < jobs.size(); j = next++) {
      auto& item = prepared[jobs[j]];
      const auto& path = candidates[jobs[j]].path;
      if (item.work == Prepared::Work::probe)
        probe_new_file(path, item);
      else
        item.decoded = measure_decoded_duration(path);
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxProbeThreads);
  // A full decode (tens of milliseconds) is worth a thread of its own.
  std::size_t weight = 0;
  for (auto j : jobs) weight += prepared[j].work == Prepared::Work::probe ? 1 : kFilesPerProbeThread;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(weight / kFilesPerProbeThread, 1)));
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
}

std::string stem_or_default(const std::string& path) {
  auto stem = fs::path(path).stem().string();
  return stem.empty() ? "Titel" : stem;
}

}  // namespace

nlohmann::ordered_json write_library_scan_result(const LibraryScanResult& result) {
  nlohmann::ordered_json json;
  json["added"] = result.added;
  json["removed"] = result.removed;
  json["total"] = result.total;
  return json;
}

std::atomic<bool>& library_scan_guard() {
  static std::atomic<bool> guard{false};
  return guard;
}

bool is_audio_extension(const fs::path& path) {
  auto extension = path.extension().string();
  if (extension.size() < 2 || !is_valid_utf8(extension)) return false;
  static const std::set<std::string, std::less<>> kAudio = {"mp3", "aac", "m4a", "ogg", "oga", "opus", "flac"};
  return kAudio.contains(unicode_lower(extension.substr(1)));
}

LibraryScanResult library_scan_folders() {
  LibraryScanResult result;

  // 1. Folders, resolved afresh by every pass.
  ensure_app_folders();
  Folders folders{music_output_dir(), default_radio_dir(), radio_tmp_dir(), recordings_dir(), converted_dir()};

  // Leftover AAC files of the radio folder are imported as they are: nothing proves a file
  // there is an unfinished recording rather than the user's own, so none is converted or
  // deleted.

  // 2. Playlists named like a special folder are removed (their folders stay).
  std::set<std::string> special_names;
  for (const auto* folder : {&folders.radio, &folders.recordings, &folders.converted}) {
    auto name = last_component(*folder);
    if (!name.empty() && is_valid_utf8(name)) special_names.insert(unicode_lower(name));
  }
  for (const auto& playlist : library_list_playlists())
    if (special_names.contains(unicode_lower(playlist.name))) library_delete_playlist_rows(playlist.id);

  // 3. The walk: the music folder, then the radio folder when it lies elsewhere.
  std::vector<Candidate> candidates;
  Walk walk(folders, candidates);
  walk.root(folders.music);
  if (!path_inside(folders.radio, folders.music)) walk.root(folders.radio);

  // 4. Rows of vanished files, and rows repeating another row's path (the smaller id stays).
  std::unordered_map<std::string, LibraryTrack> known;
  RowFiles row_files({folders.music, folders.radio});
  for (auto& track : library_list_tracks()) {
    if (!track.file_path) continue;
    auto state = row_files.state(*track.file_path);
    if (state == FileState::unreachable) continue;  // kept as it is, but not counted
    if (state == FileState::gone) {
      library_delete_track_row(track.id);
      duration_checks().forget(*track.file_path);
      ++result.removed;
      continue;
    }
    auto [it, inserted] = known.try_emplace(*track.file_path, track);
    if (inserted) continue;
    auto& kept = it->second;
    if (track.id > kept.id) {
      library_delete_track_row(track.id);
    } else {
      library_delete_track_row(kept.id);
      kept = track;
    }
    ++result.removed;
  }

  // 5. Playlists by exact name, and the (playlist, track) links already known.
  std::unordered_map<std::string, std::int64_t> playlist_ids;
  std::set<std::pair<std::int64_t, std::int64_t>> members;
  for (const auto& playlist : library_list_playlists()) {
    playlist_ids.emplace(playlist.name, playlist.id);
    for (const auto& entry : playlist.entries)
      if (entry.linked_track_id) members.emplace(playlist.id, *entry.linked_track_id);
  }

  // 6. Candidates in walk order. What needs FFmpeg is read first, a few files at a time: new
  // files of more than 4096 bytes are probed; known files are decoded when their stored
  // duration is missing or far too short for their size, unless the decoded duration of the
  // unchanged file is already known.
  auto& checks = duration_checks();
  std::vector<Prepared> prepared(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto& item = prepared[i];
    item.facts = file_facts(candidates[i].path);
    if (auto it = known.find(candidates[i].path); it != known.end()) {
      double size = item.facts.readable ? static_cast<double>(item.facts.size) : 0;
      if (!duration_implausible(it->second.duration, size)) continue;
      item.decoded = checks.known(candidates[i].path, item.facts.stamp());
      if (!item.decoded) item.work = Prepared::Work::measure;
    } else if (item.facts.readable && item.facts.size > kSmallestImport) {
      item.work = Prepared::Work::probe;
    }
  }
  read_all(candidates, prepared);

  // The rows, entries and durations of the pass go to the file in one transaction.
  std::optional<LibraryBatch> batch(std::in_place);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    const auto& item = prepared[i];
    std::int64_t track_id = 0;
    if (auto it = known.find(candidate.path); it != known.end()) {
      // A known file: nothing but a measured duration changes.
      track_id = it->second.id;
      if (item.work == Prepared::Work::measure) checks.remember(candidate.path, item.facts.stamp(), *item.decoded);
      if (item.decoded && *item.decoded > 0 && *item.decoded != it->second.duration) {
        library_set_track_duration(track_id, *item.decoded);
        it->second.duration = *item.decoded;
      }
    } else {
      if (item.work != Prepared::Work::probe) continue;  // unreadable, or 4096 bytes or less
      const auto& probe = item.probe;
      std::string title = probe && !probe->title.empty() ? probe->title : stem_or_default(candidate.path);
      std::string artist = probe ? probe->artist : std::string();
      std::string album = probe && !probe->album.empty() ? probe->album : candidate.playlist.value_or("");
      const char* source = path_inside(candidate.path, folders.radio) ? kSourceRadio
                           : candidate.playlist                         ? kSourcePlaylistFile
                                                                        : kSourceLibrary;
      auto track = library_track_new(std::move(title), std::move(artist), std::move(album),
                                     probe ? probe->duration : 0, source, std::nullopt, candidate.path);
      if (item.facts.created) track.date_added = *item.facts.created;
      track.id = library_insert_track(track);
      // A file whose row could not be stored is neither counted nor linked; the next pass
      // meets it again as a new file.
      if (track.id == 0) continue;
      track_id = track.id;
      if (item.decoded) checks.remember(candidate.path, item.facts.stamp(), *item.decoded);
      known.emplace(candidate.path, std::move(track));
      ++result.added;
    }

    // Playlist membership of files lying directly in a first-level folder.
    if (!candidate.playlist) continue;
    std::int64_t playlist_id = 0;
    if (auto it = playlist_ids.find(*candidate.playlist); it != playlist_ids.end()) {
      playlist_id = it->second;
    } else {
      auto created = library_get_or_create_playlist(*candidate.playlist);
      if (!created) continue;
      playlist_id = *created;
      playlist_ids.emplace(*candidate.playlist, playlist_id);
    }
    if (!members.emplace(playlist_id, track_id).second) continue;
    if (library_playlist_has_track(playlist_id, track_id)) continue;
    auto stored = library_track_by_id(track_id);
    library_add_playlist_entry(playlist_id, stored ? stored->title : "", stored ? stored->artist : "",
                               stored ? stored->duration : 0, std::nullopt, track_id);
  }

  // 7. Entries of deleted tracks, and repeated links.
  library_cleanup_playlist_entries();
  batch.reset();

  // 8. Tracks linked into a playlist from elsewhere get a copy in the playlist's folder.
  for (const auto& playlist : library_list_playlists()) {
    for (const auto& entry : playlist.entries) {
      if (!entry.track || !entry.track->file_path || entry.track->source == kSourcePlaylistFile) continue;
      if (auto copy = library_copy_track_to_playlist(playlist.id, *entry.track))
        library_relink_entry(entry.id, *copy);
    }
  }

  duration_checks().save();
  result.total = known.size();
  return result;
}

LibraryScanResult library_scan_task() {
  auto& guard = library_scan_guard();
  if (guard.exchange(true)) return {};
  struct Release {
    std::atomic<bool>& guard;
    ~Release() { guard.store(false); }
  } release{guard};
  try {
    return library_scan_folders();
  } catch (const std::exception& e) {
    spdlog::error("library scan failed: {}", e.what());
  } catch (...) {
    spdlog::error("library scan failed");
  }
  return {};
}

LibraryScanResult startup_library_task(shell::EventHub& events) {
  auto result = library_scan_task();
  emit_library_changed_counts(events, result);
  return result;
}

void emit_library_changed_counts(shell::EventHub& events, const LibraryScanResult& result) {
  events.emit("library-changed", write_library_scan_result(result));
}

}  // namespace wc::library
