/*
 * Edits, splits and restores audio files by writing a hidden file beside the source and renaming
 * it into place, so a half-written result does not appear under a real name. Each operation takes
 * the path's mutex, has the file's decoders released, checks the path against the library row,
 * renders or copies, and then brings the library up to date. An edit in place first stores the
 * source in the originals folder, where restore_kept_original later finds it. Copies and renames
 * go through EditorFiles, whose functions answer 0 or an errno value.
 */
#include "playback/editor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/codes.hpp"
#include "core/file_moves.hpp"
#include "core/file_names.hpp"
#include "core/tools.hpp"
#include "library/decoded_duration.hpp"
#include "library/library.hpp"
#include "library/path_text.hpp"
#include "library/random_uuid.hpp"
#include "playback/codes.hpp"

namespace fs = std::filesystem;

namespace wc::playback {
namespace {

// All four are in seconds. An end within kEndSlack of the file's end counts as the end, and fades
// of kShortestFade or less are dropped.
constexpr double kShortestRange = 0.05;
constexpr double kEndSlack = 0.01;
constexpr double kShortestFade = 0.01;
constexpr double kSplitMargin = 0.5;

// One mutex per path while anyone works on it.
std::shared_ptr<std::mutex> path_mutex(const std::string& path) {
  static std::mutex registry_lock;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  // Lookup and creation share one lock, so two callers with the same path get the same mutex. Weak
  // pointers let entries expire once no turn holds them; each call sweeps those out.
  std::lock_guard hold(registry_lock);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = registry[path];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

class PathTurn {
 public:
  explicit PathTurn(const std::string& path) : mutex_(path_mutex(path)), hold_(*mutex_) {}

 private:
  // Declared before `hold_`, so the mutex is unlocked before the last reference to it can go.
  std::shared_ptr<std::mutex> mutex_;
  std::lock_guard<std::mutex> hold_;
};

std::unexpected<Error> save_failed(int error) { return fail(wc::codes::kFileSaveFailed, std::strerror(error)); }
std::unexpected<Error> save_failed(std::string reason) { return fail(wc::codes::kFileSaveFailed, std::move(reason)); }

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string stem_of(const fs::path& path) { return path.has_extension() ? path.stem().string() : path.filename().string(); }

// Checks shared by edits, splits and restores: an absolute path of a regular file that row `id`
// (when it exists) names itself.
Status check_source(std::int64_t id, const std::string& file_path, bool need_ffmpeg) {
  fs::path source(file_path);
  if (need_ffmpeg && !ffmpeg_path()) return fail(wc::codes::kFfmpegMissing);
  if (!source.is_absolute() || !regular_file_at(source)) return fail(codes::kSourceMissing);
  // A missing row is accepted, so files outside the library can be edited. An existing row must
  // hold exactly the same text.
  if (auto row = library::library_track_by_id(id); row && row->file_path != file_path)
    return fail(codes::kSourceMissing);
  return {};
}

void release(const EditorFiles& files, const std::string& path) {
  if (files.release_source) files.release_source(path);
}

// Moves `from` to the first free name `name_for(0)`, `name_for(2)`, `name_for(3)`, … and
// answers it; never replaces anything.
Result<fs::path> claim_free_name(const EditorFiles& files, const fs::path& from,
                                 const std::function<fs::path(int)>& name_for) {
  for (int n = 0;; n = n == 0 ? 2 : n + 1) {
    auto candidate = name_for(n);
    struct stat st {};
    // lstat does not follow links, so a dangling link also counts as a taken name.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    int error = files.rename_file(from, candidate, false);
    if (error == 0) return candidate;
    // EEXIST means the name was taken between the check and the rename, so the next one is tried;
    // other errors end the search.
    if (error != EEXIST) return save_failed(error);
  }
}

double measured_or(const fs::path& path, double fallback) {
  double measured = library::measure_decoded_duration(path);
  return measured > 0 ? measured : fallback;
}

// Writes the kept original of `source` unless one of its name exists: a hidden copy in
// "Originale", flushed, then renamed to the source's name.
Status keep_original(const EditorFiles& files, const fs::path& source) {
  const auto folder = source.parent_path() / kOriginalsFolder;
  const auto kept = folder / source.filename();
  struct stat st {};
  // A copy kept by an earlier edit stays, so repeated edits can still return to the first version.
  if (::lstat(kept.c_str(), &st) == 0) return {};
  // Anything but "not there" (a file named "Originale", no access) means none can be written.
  if (errno != ENOENT) return save_failed(errno);
  std::error_code ec;
  // The error is not examined: without the folder, the copy below fails and reports it.
  fs::create_directories(folder, ec);
  const auto hidden = folder / ("." + library::random_uuid() + ".part");
  if (int error = files.copy_file(source, hidden); error != 0) {
    remove_quietly(hidden);
    return save_failed(error);
  }
  if (int error = files.rename_file(hidden, kept, false); error != 0) {
    remove_quietly(hidden);
    return save_failed(error);
  }
  return {};
}

// Renders into a hidden file in `folder`; the file is gone again when this fails.
Result<fs::path> render_hidden(const fs::path& source, const EditorOutputFormat& format, const std::string& extension,
                               double start, bool bounded, double length, const std::vector<std::string>& filters) {
  // Rendering into the source's own folder keeps the later rename within one filesystem.
  auto render = hidden_render_path(source.parent_path(), extension);
  auto run = run_editor_ffmpeg(build_editor_ffmpeg_args(source, format, start, bounded, length, filters, render));
  if (!run) {
    remove_quietly(render);
    return std::unexpected(run.error());
  }
  if (!regular_file_at(render)) return save_failed(std::string("no output"));
  return render;
}

}  // namespace

EditPlan plan_edit(const AudioEditOptions& options, double duration) {
  EditPlan plan;
  // For 200 s with fractions 0.25 and 0.5, `start` is 50, `end` 100 and `length` 50. If the end
  // lies before the start, as with 0.5 and 0.25, the range becomes 100 to 100.05, so `length`
  // stays positive.
  plan.start = std::min(duration, std::max(0.0, options.start_fraction * duration));
  double end = std::max(plan.start + kShortestRange, std::min(options.end_fraction * duration, duration));
  plan.length = end - plan.start;
  plan.filters = build_editor_filters(options);
  double fade_in = std::max(0.0, std::min(options.fade_in, plan.length));
  // The fade-out gets only what the fade-in leaves. Its start is counted back from `length`: 3 s
  // in a range of 50 s start at 47. Silence trimming changes the real length, so no fade-out is
  // planned then.
  double fade_out = std::max(0.0, std::min(options.trim_silence ? 0.0 : options.fade_out, plan.length - fade_in));
  if (fade_in > kShortestFade) plan.filters.push_back("afade=t=in:st=0:d=" + three_decimals(fade_in));
  if (fade_out > kShortestFade)
    plan.filters.push_back("afade=t=out:st=" + three_decimals(plan.length - fade_out) + ":d=" +
                           three_decimals(fade_out));
  // An untouched end needs no limit: of 200 s, an end of 199.995 leaves the range open unless a
  // filter is present.
  plan.bounded = end < duration - kEndSlack || !plan.filters.empty();
  return plan;
}

EditorFiles real_editor_files() {
  EditorFiles files;
  files.copy_file = [](const fs::path& from, const fs::path& to) { return copy_file_flushed(from, to); };
  files.rename_file = [](const fs::path& from, const fs::path& to, bool replace) {
    if (!replace) {
      // claim_free_name depends on EEXIST coming back from here when the target exists.
      const auto moved = rename_no_replace(from, to);
      return moved ? 0 : moved.error().value();
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  return files;
}

Result<EditResult> edit_audio_file(const EditorFiles& files, std::int64_t id, const std::string& file_path,
                                   const AudioEditOptions& options, double fallback_duration) {
  // Held to the end of the function, so a second operation on this path waits through the render
  // as well.
  PathTurn turn(file_path);
  const fs::path source(file_path);
  if (source.is_absolute()) release(files, file_path);
  if (auto ok = check_source(id, file_path, true); !ok) return std::unexpected(ok.error());

  const auto folder = source.parent_path();
  const auto extension = source_extension(source);
  const auto stem = stem_of(source);
  const auto probe = probe_source(source);
  auto format = editor_output_format(extension, probe.audio_codec);
  apply_output_bitrate(format, options.bitrate, probe.bitrate);

  double duration = measured_or(source, fallback_duration);
  if (duration <= 0) return fail(wc::codes::kFileSaveFailed);
  const auto plan = plan_edit(options, duration);
  // Filters rule out `copy_extension`; without them it is preferred when the format has one.
  const auto out_extension =
      plan.filters.empty() && format.copy_extension ? *format.copy_extension : format.extension;
  auto render = render_hidden(source, format, out_extension, plan.start, plan.bounded, plan.length, plan.filters);
  if (!render) return std::unexpected(render.error());

  // Read after the render, which can take long, so the row is current when its fields are used.
  const auto row = library::library_track_by_id(id);
  if (options.make_copy) {
    auto target = claim_free_name(files, *render, [&](int n) {
      // With "Song (Enhanced).mp3" taken, the next try is "Song (Enhanced 2).mp3".
      auto suffix = n == 0 ? std::string(" (Enhanced).") : " (Enhanced " + std::to_string(n) + ").";
      return folder / (stem + suffix + out_extension);
    });
    if (!target) {
      remove_quietly(*render);
      return std::unexpected(target.error());
    }
    double result_duration = measured_or(*target, plan.length);
    auto track = row ? library::library_track_new(row->title + " (Enhanced)", row->artist, row->album,
                                                  result_duration, row->source, row->station, target->string())
                     : library::library_track_new(stem + " (Enhanced)", "", "", result_duration,
                                                  library::kSourceLibrary, std::nullopt, target->string());
    return EditResult{target->string(), result_duration, true, library::library_add_or_update_track(track)};
  }

  // Runs after the render, so a failed render leaves no kept copy, and before the source is
  // touched, so a failure here leaves the source as it was.
  if (auto kept = keep_original(files, source); !kept) {
    remove_quietly(*render);
    return std::unexpected(kept.error());
  }
  fs::path result = source;
  if (out_extension == extension) {
    if (int error = files.rename_file(*render, source, true); error != 0) {
      remove_quietly(*render);
      return save_failed(error);
    }
  } else {
    // A new extension: the first free name, so that no unrelated file is ever replaced.
    auto placed = claim_free_name(files, *render, [&](int n) {
      return folder / (n == 0 ? stem + "." + out_extension : stem + " (" + std::to_string(n) + ")." + out_extension);
    });
    if (!placed) {
      remove_quietly(*render);
      return std::unexpected(placed.error());
    }
    result = *placed;
    // The row follows at once, before the watcher can see the source vanish.
    if (row && !library::update_track_file_path(id, result.string())) {
      // The new file goes and the source stays, so the row still names an existing file.
      remove_quietly(result);
      return save_failed(std::string("the library row keeps its path"));
    }
    remove_quietly(source);
  }
  double result_duration = measured_or(result, plan.length);
  if (row) library::library_set_track_duration(id, result_duration);
  return EditResult{result.string(), result_duration, false, id};
}

Result<std::vector<std::int64_t>> split_audio_file(const EditorFiles& files, std::int64_t id,
                                                   const std::string& file_path, double at) {
  PathTurn turn(file_path);
  const fs::path source(file_path);
  if (source.is_absolute()) release(files, file_path);
  if (auto ok = check_source(id, file_path, true); !ok) return std::unexpected(ok.error());
  const double total = library::measure_decoded_duration(source);
  // Each part must last at least 0.5 s: a file of 10 s can be split from 0.5 to 9.5. There is no
  // fallback length here, so a failed measurement is refused too.
  if (at < kSplitMargin || total <= 0 || at > total - kSplitMargin) return fail(codes::kSplitPosition);

  const auto folder = source.parent_path();
  const auto stem = stem_of(source);
  const auto format = editor_output_format(source_extension(source), probe_source(source).audio_codec);
  const auto out_extension = format.copy_extension.value_or(format.extension);

  struct Part {
    double start;
    bool bounded;
    double length;
    double fallback;
  };
  // For 200 s split at 80, the first part is limited to 80 s and the second starts at 80 without a
  // limit, so an inexact total cannot cut its end.
  const Part parts[2] = {{0, true, at, at}, {at, false, total - at, total - at}};
  std::vector<std::pair<fs::path, double>> done;
  // `done` holds only files already in place; a render that found no name is removed before this
  // is called.
  auto undo = [&](const Error& error) {
    for (const auto& part : done) remove_quietly(part.first);
    return std::unexpected(error);
  };
  for (int index = 0; index < 2; ++index) {
    const auto& part = parts[index];
    auto render = render_hidden(source, format, out_extension, part.start, part.bounded, part.length, {});
    if (!render) return undo(render.error());
    const auto number = std::to_string(index + 1);
    auto placed = claim_free_name(files, *render, [&](int n) {
      // With "Song (1).mp3" taken, the first part becomes "Song (1) 2.mp3".
      auto suffix = " (" + number + ")" + (n == 0 ? std::string() : " " + std::to_string(n));
      return folder / (stem + suffix + "." + out_extension);
    });
    if (!placed) {
      remove_quietly(*render);
      return undo(placed.error());
    }
    done.emplace_back(*placed, measured_or(*placed, part.fallback));
  }

  // Rows are added only once both files exist, so a failed split leaves none behind. The source
  // and its own row stay.
  const auto row = library::library_track_by_id(id);
  std::vector<std::int64_t> ids;
  for (std::size_t index = 0; index < done.size(); ++index) {
    auto suffix = " (" + std::to_string(index + 1) + ")";
    const auto& [path, seconds] = done[index];
    auto track = row ? library::library_track_new(row->title + suffix, row->artist, row->album, seconds, row->source,
                                                  row->station, path.string())
                     : library::library_track_new(stem + suffix, "", "", seconds, library::kSourceLibrary,
                                                  std::nullopt, path.string());
    ids.push_back(library::library_add_or_update_track(track));
  }
  return ids;
}

std::optional<fs::path> find_kept_original(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const auto folder = path.parent_path() / kOriginalsFolder;
  // An edit that kept the extension has its original under the same name. If the extension
  // changed, as from "Song.flac" to "Song.m4a", only the stem matches, and the search below takes
  // over.
  if (auto own = folder / path.filename(); regular_file_at(own)) return own;
  const auto stem = stem_of(path);
  std::optional<std::pair<struct timespec, fs::path>> best;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& candidate = it->path();
    const auto name = candidate.filename().string();
    // Dot names include the hidden copies that keep_original is still writing.
    if (name.starts_with(".") || stem_of(candidate) != stem) continue;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto older = [](const struct timespec& a, const struct timespec& b) {
      return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    };
    // The oldest file wins; at equal times the smaller name does, so the result does not depend on
    // directory order.
    if (!best || older(st.st_mtim, best->first) ||
        (!older(best->first, st.st_mtim) && candidate.filename() < best->second.filename()))
      best.emplace(st.st_mtim, candidate);
  }
  if (!best) return std::nullopt;
  return best->second;
}

bool has_kept_original(const std::string& file_path) {
  fs::path path(file_path);
  return path.is_absolute() && find_kept_original(path).has_value();
}

Result<RestoreResult> restore_kept_original(const EditorFiles& files, std::int64_t id, const std::string& file_path) {
  PathTurn turn(file_path);
  const fs::path edited(file_path);
  if (!edited.is_absolute()) return fail(codes::kSourceMissing);
  release(files, file_path);
  if (auto row = library::library_track_by_id(id); row && row->file_path != file_path)
    return fail(codes::kSourceMissing);
  auto kept = find_kept_original(edited);
  if (!kept) return fail(codes::kNoBackup);

  const auto folder = edited.parent_path();
  const auto hidden = folder / ("." + library::random_uuid() + ".part");
  // Copied, not moved, so the original survives a failure in the steps after this.
  if (int error = files.copy_file(*kept, hidden); error != 0) {
    remove_quietly(hidden);
    return save_failed(error);
  }
  fs::path target = folder / kept->filename();
  // Under its own name the original replaces the edited file. With another extension it takes a
  // free name, the row follows, and then the edited file is removed.
  if (library::same_path(target, edited)) {
    if (int error = files.rename_file(hidden, edited, true); error != 0) {
      remove_quietly(hidden);
      return save_failed(error);
    }
  } else {
    const auto name = kept->filename();
    auto placed = claim_free_name(files, hidden, [&](int n) {
      if (n == 0) return folder / name;
      return folder / (stem_of(name) + " (" + std::to_string(n) + ")" + name.extension().string());
    });
    if (!placed) {
      remove_quietly(hidden);
      return std::unexpected(placed.error());
    }
    target = *placed;
    if (library::library_track_by_id(id) && !library::update_track_file_path(id, target.string())) {
      remove_quietly(target);
      return save_failed(std::string("the library row keeps its path"));
    }
    remove_quietly(edited);
  }
  // Removed only after the restored file is in place; the next edit then stores a fresh original.
  remove_quietly(*kept);
  double duration = library::measure_decoded_duration(target);
  // A failed measurement leaves the row's duration alone, yet is returned as it is.
  if (duration > 0 && library::library_track_by_id(id)) library::library_set_track_duration(id, duration);
  return RestoreResult{target.string(), duration};
}

}  // namespace wc::playback
