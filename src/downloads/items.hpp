#pragma once
// One download-queue entry (`DlItem`), its JSON form in downloader.json and the events, the
// records the front end hands over (`NewItem`, `Preset`), the building of a new item, and the
// pure pieces of a download run: the format selector, the clip label and the yt-dlp arguments.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "downloads/sites.hpp"

namespace wc::downloads {

enum class DlKind { video, audio };
enum class DlState { waiting, active, paused, done, failed };

std::string_view kind_word(DlKind kind);
std::string_view state_word(DlState state);

struct DlItem {
  std::string id;
  std::string url;
  ConverterSite site = ConverterSite::youtube;
  std::string title;
  std::string channel;
  double duration = 0;
  std::string thumbnail;
  std::string upload_date;
  DlKind kind = DlKind::video;
  std::string format;
  std::string quality;
  std::uint32_t height = 0;
  std::string format_id;
  std::optional<double> clip_start;
  std::optional<double> clip_end;
  std::string save_dir;
  bool playlist = false;
  DlState state = DlState::waiting;
  std::string phase;
  double progress = 0;
  std::uint64_t size = 0;
  std::uint64_t bytes = 0;
  double speed = 0;
  double eta = -1;
  std::string file_path;
  std::string error;
  std::int64_t added_at = 0;
  std::int64_t finished_at = 0;
  bool in_queue = true;
  bool needs_info = false;

  bool has_clip() const { return clip_start && clip_end && *clip_start < *clip_end; }
};

// All 30 keys in their fixed order; non-finite numbers as null.
nlohmann::ordered_json item_json(const DlItem& item);
// Six keys are required; a wrong type, an unknown word or a repeated key refuses the item.
// A null number reads as its default (a non-finite value was written so).
Result<DlItem> read_item(const nlohmann::json& value);

struct NewItem {
  std::string url;
  std::string title;
  std::string channel;
  double duration = 0;
  std::string thumbnail;
  std::string upload_date;
  DlKind kind = DlKind::video;
  std::string format;
  std::string quality;
  std::uint32_t height = 0;
  std::string format_id;
  std::optional<double> clip_start;
  std::optional<double> clip_end;
  std::string save_dir;
  std::uint64_t size = 0;
  bool playlist = false;
};

struct Preset {
  DlKind kind = DlKind::video;
  std::string format;
  std::uint32_t height = 0;
};

// The object form (by key) or the array form; the error names the fault.
Result<NewItem> read_new_item(const nlohmann::json& value);
Result<Preset> read_preset(const nlohmann::json& value);

// Clip ends beyond this are taken as this (seconds): labels and arguments stay in range.
inline constexpr double kMaxClipSeconds = 1e7;

// A new waiting item for a checked link; `id` and `now` come from the caller.
DlItem dl_new_item(const NewItem& input, ConverterSite site, std::string url, std::string id, std::int64_t now);
// "dl-" and 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_item_id();

std::string dl_format_selector(const DlItem& item);
// Whole seconds, halves away from zero: "MM-SS" below an hour, else "H-MM-SS".
std::string clip_time_label(double seconds);

// The audio format (A) and the video container (C) of an item.
std::string audio_target(const DlItem& item);
std::string video_target(const DlItem& item);

struct RunPaths {
  std::filesystem::path target_dir;
  std::filesystem::path temp_dir;
  std::filesystem::path path_file;                   // "filepath.txt" in temp_dir
  std::optional<std::filesystem::path> ffmpeg_dir;  // none: FFmpeg not found
};

// "-f" ... "--", url: everything the download run passes after the player-client arguments.
// `rate_mbps` is this download's share of the limit (0 = none).
std::vector<std::string> download_args(const DlItem& item, const RunPaths& paths, double rate_mbps,
                                       const SiteConfig& config);

// The output template: "%(title).150B.%(ext)s", or with the clip's bracket before the extension.
std::string output_template(const DlItem& item);

}  // namespace wc::downloads
