// The worker of one queue item: the information fetch when the item has none, then the yt-dlp
// download with its progress, the outcome from the file yt-dlp reports, one retry after a
// forced yt-dlp update, and the settling of the item.
#include <chrono>
#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>

#include "core/codes.hpp"
#include "library/decoded_duration.hpp"
#include "core/file_names.hpp"
#include "core/json_store.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/white_space.hpp"
#include "downloads/control.hpp"
#include "downloads/items.hpp"
#include "downloads/progress.hpp"
#include "downloads/queue.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

constexpr auto kInfoRunLimit = std::chrono::minutes(2);
constexpr std::size_t kKeptErrorLines = 60;

struct Outcome {
  enum class Kind { done, failed, stopped } kind = Kind::stopped;
  std::filesystem::path file;
  double duration = 0;
  std::string error;
};

Outcome failed(std::string text) { return Outcome{Outcome::Kind::failed, {}, 0, std::move(text)}; }

std::optional<std::filesystem::path> reported_file(const std::filesystem::path& path_file) {
  auto text = read_text_file(path_file);
  if (!text) return std::nullopt;
  std::string last;
  for (const auto& line : split_lines(*text)) {
    auto trimmed = trim_white_space(line);
    if (!trimmed.empty()) last = std::string(trimmed);
  }
  if (last.empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(last, ec)) return std::nullopt;
  return std::filesystem::path(last);
}

// Drops what an earlier run of the item may have left half written under the final name.
// A conversion into another format writes straight to that name (a WAV becomes "x.mp3"), and
// yt-dlp takes a file of the final name in its folder as finished: a run that was killed or
// paused while converting would end "done" with the part written so far. Partial downloads
// (".part") and the single formats of a merge ("x.f137.mp4") are whole or resumable, and stay;
// a download already in the final format is fetched again.
void remove_unfinished_outputs(const std::filesystem::path& temp, const DlItem& item) {
  const std::string final_ext = "." + (item.kind == DlKind::audio ? audio_target(item) : video_target(item));
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    std::error_code kind;
    if (path.extension() != final_ext || !it->is_regular_file(kind)) continue;
    const auto stem = path.stem().string();
    const auto dot = stem.rfind('.');
    if (dot != std::string::npos && stem.size() > dot + 2 && stem[dot + 1] == 'f') continue;
    std::error_code removed;
    std::filesystem::remove(path, removed);
  }
}

}  // namespace

// The information run of an item: "-J" with its selector; the JSON, or the error text.
Result<nlohmann::json> fetch_item_json(const DlItem& item, const SiteConfig& config, const RunOptions& options) {
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  command->env_var(kItemMarker, item.id);
  command->arg("-J").arg("--no-warnings").arg("-f").arg(dl_format_selector(item));
  if (item.site != ConverterSite::youtube)
    for (auto& a : ytdlp_safety_args(item.site, config)) command->arg(std::move(a));
  command->arg("--no-playlist").arg("--").arg(item.url);
  auto run = run_to_completion(*command, options);
  if (!run) return std::unexpected(run.error());
  if (run->cancelled) return fail("STOPPED");
  if (!run->succeeded()) return fail(ytdlp_error_message(split_lines(run->stderr_bytes), item.site));
  auto parsed = nlohmann::json::parse(run->stdout_bytes, nullptr, false);
  if (parsed.is_discarded()) return fail("VIDEO_INFO_UNREADABLE");
  return parsed;
}

void DownloadQueue::run_worker(const std::string& id, const std::shared_ptr<Control>& control) {
  const SiteConfig config = site_config();
  bool retried = false;
  Outcome outcome;
  for (;;) {
    outcome = Outcome{};
    auto copy = find(id);
    if (!copy) break;
    DlItem item = *copy;
    if (!ytdlp_executable()) {
      outcome = failed(codes::kYtdlpMissing);
      break;
    }
    if (item.size == 0 || item.needs_info) {
      RunOptions options{std::chrono::steady_clock::now() + kInfoRunLimit, control->cancel};
      auto info = fetch_item_json(item, config, options);
      if (info) {
        auto applied = apply_info(id, *info);
        if (!applied) break;  // removed meanwhile
        item = *applied;
      } else {
        outcome = control->stop_reason() ? Outcome{} : failed(info.error().text());
        if (outcome.kind == Outcome::Kind::failed && !retried && !control->stop_reason() &&
            ytdlp_output_outdated(outcome.error) && env_.update_ytdlp) {
          env_.update_ytdlp();
          retried = true;
          continue;
        }
        break;
      }
    }
    if (control->stop_reason()) break;

    const auto target = save_dir(item);
    const auto temp = item_temp_dir(id, target);
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    if (!std::filesystem::create_directories(target, ec) && ec) {
      outcome = failed(ec.message());
      break;
    }
    RunPaths paths{target, temp, temp / "filepath.txt", std::nullopt};
    std::filesystem::remove(paths.path_file, ec);
    remove_unfinished_outputs(temp, item);
    if (auto ffmpeg = ffmpeg_path()) paths.ffmpeg_dir = ffmpeg->parent_path();
    double rate = 0;
    {
      std::lock_guard lock(mutex_);
      if (limit_mbps_ > 0) rate = limit_mbps_ / static_cast<double>(std::max<std::size_t>(running_.size(), 1));
    }
    auto command = ytdlp_youtube_command();
    if (!command) {
      outcome = failed(codes::kYtdlpMissing);
      break;
    }
    command->env_var("PYTHONUNBUFFERED", "1").env_var(kItemMarker, id);
    for (auto& a : download_args(item, paths, rate, config)) command->arg(std::move(a));
    auto started = ChildProcess::start(*command);
    if (!started) {
      outcome = failed(started.error().text());
      break;
    }
    ChildProcess child = std::move(*started);
    control->set_child(&child);

    {
      std::lock_guard lock(mutex_);
      if (auto* stored = find_locked(id); stored && stored->phase != "download") {
        stored->phase = "download";
        emit_progress(*stored);
      }
    }
    DlProgress sample;
    sample.expected = item.size;
    auto last_push = env_.clock->steady_now() - std::chrono::seconds(1);
    std::deque<std::string> errors;
    auto push = [&](bool processing) {
      std::lock_guard lock(mutex_);
      auto* stored = find_locked(id);
      if (!stored) return;
      fold_progress(*stored, sample);
      if (processing) stored->phase = "processing";
      emit_progress(*stored);
    };
    child.drain_lines(
        [&](OutputStream stream, std::string_view line) {
          if (stream == OutputStream::err) {
            if (!trim_white_space(line).empty()) {
              errors.emplace_back(line);
              if (errors.size() > kKeptErrorLines) errors.pop_front();
            }
            return;
          }
          auto effect = handle_output_line(line, sample, env_.clock->steady_now(), last_push);
          if (effect != LineEffect::none) push(effect == LineEffect::processing);
        },
        RunOptions{std::nullopt, control->cancel});
    control->set_child(nullptr);
    child.terminate_tree();
    auto status = child.wait();

    if (control->stop_reason() || control->cancel.cancelled()) {
      push(false);
      outcome = Outcome{};
      break;
    }
    const bool succeeded = status && status->exit_code == 0 && status->term_signal == 0;
    auto file = reported_file(paths.path_file);
    if (succeeded && file) {
      // Measured only where the length matters: a track for the library, the preview test of
      // the other sites, or a length still unknown. A video's decode (or the FFmpeg runs it
      // falls back to) would otherwise cost about as much as the download itself.
      const bool preview_possible = item.site != ConverterSite::youtube && item.duration > 60 && !item.clip_start;
      const bool measure = item.kind == DlKind::audio || preview_possible || !(item.duration > 0);
      const double measured = measure ? library::measure_decoded_duration(*file) : 0;
      if (preview_possible && measured > 0 && measured <= 35) {
        std::filesystem::remove(*file, ec);
        outcome = failed(site_error_line(SiteError::preview));
      } else {
        outcome = Outcome{Outcome::Kind::done, *file, measured > 0 ? measured : item.duration, {}};
      }
    } else {
      outcome = failed(ytdlp_error_message(std::vector<std::string>(errors.begin(), errors.end()), item.site));
    }
    if (outcome.kind == Outcome::Kind::failed && !retried && ytdlp_output_outdated(outcome.error) &&
        !control->stop_reason() && env_.update_ytdlp) {
      env_.update_ytdlp();
      retried = true;
      continue;
    }
    break;
  }

  // Settling.
  const auto reason = control->stop_reason();
  std::optional<DlItem> filed;
  {
    std::lock_guard lock(mutex_);
    running_.erase(id);
    if (shutting_down_) return;  // the file keeps the item active: the next start resumes it
    if (reason == DlStopReason::remove) {
      remove_temp_dirs(id);
      save_locked();
    } else if (auto* item = find_locked(id)) {
      item->speed = 0;
      item->eta = -1;
      item->phase.clear();
      switch (outcome.kind) {
        case Outcome::Kind::failed:
          item->state = DlState::failed;
          item->error = outcome.error;
          item->in_queue = true;
          break;
        case Outcome::Kind::stopped:
          item->state = reason == DlStopReason::pause ? DlState::paused : DlState::waiting;
          break;
        case Outcome::Kind::done: {
          item->state = DlState::done;
          item->progress = 1.0;
          item->file_path = outcome.file.string();
          item->finished_at = env_.clock->unix_seconds();
          if (item->duration <= 0) item->duration = outcome.duration;
          std::error_code ec;
          if (auto length = std::filesystem::file_size(outcome.file, ec); !ec) item->bytes = length;
          remove_temp_dirs(id);
          if (item->kind == DlKind::audio) filed = *item;
          break;
        }
      }
      save_locked();
    }
  }
  if (filed && env_.file_audio) env_.file_audio(*filed, outcome.file, outcome.duration);
  pump();
}

}  // namespace wc::downloads
