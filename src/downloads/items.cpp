/*
 * Carries a download item from JSON or user input to a yt-dlp command line and back to JSON.
 * read_new_item and dl_new_item make a fresh waiting item, while read_item restores one in the
 * shape item_json writes. download_args then joins the stream selector, file name template and
 * options for one run. Readers report the first wrong field and give no item in that case, and
 * word tables tie the enumerations to their JSON names by position.
 */
#include "downloads/items.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "core/codes.hpp"
#include "core/white_space.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

// The position is the enumerator's value: kind_word indexes with it and the readers cast it back.
// A reordered table would change what stored items mean. The same holds for the states below.
constexpr std::array<std::string_view, 2> kKinds{"video", "audio"};
constexpr std::array<std::string_view, 5> kStates{"waiting", "active", "paused", "done", "failed"};
// The formats accepted as yt-dlp targets. Anything outside its list falls back to "mp3" for audio
// or "mp4" for video.
constexpr std::array<std::string_view, 5> kAudioFormats{"mp3", "m4a", "opus", "flac", "wav"};
constexpr std::array<std::string_view, 4> kVideoFormats{"mp4", "mkv", "webm", "mov"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

// JSON cannot express NaN or infinity, so they become null, which read_item accepts again.
nlohmann::ordered_json number(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

Error fault(std::string text) { return Error{"INVALID_ITEM", std::move(text)}; }

// A key-by-key reader that refuses wrong types; `null_default` lets a null number read as
// missing (how non-finite numbers are written).
class Reader {
 public:
  explicit Reader(const nlohmann::json& object) : object_(object) {}
  // Holds the first problem only. Reading goes on after it, so callers must check this once all
  // fields are read and before they use the result.
  std::optional<std::string> error;

  // Gives null for an absent key, and an error only if the key is required. The readers below then
  // leave the target untouched, so the record's default stays.
  const nlohmann::json* find(const char* key, bool required) {
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required && !error) error = fmt::format("missing field `{}`", key);
      return nullptr;
    }
    return &*it;
  }
  // A null is a wrong type here, unlike an absent key.
  void text(const char* key, std::string& out, bool required = false) {
    if (auto* v = find(key, required)) {
      if (v->is_string()) out = v->get<std::string>();
      else fail(key, "a string");
    }
  }
  void flag(const char* key, bool& out) {
    if (auto* v = find(key, false)) {
      if (v->is_boolean()) out = v->get<bool>();
      else fail(key, "a boolean");
    }
  }
  void real(const char* key, double& out, bool null_default) {
    if (auto* v = find(key, false)) {
      if (v->is_number()) out = v->get<double>();
      else if (!(null_default && v->is_null())) fail(key, "a number");
    }
  }
  // A null leaves the target as it is, which is empty for a fresh record.
  void optional_real(const char* key, std::optional<double>& out) {
    if (auto* v = find(key, false)) {
      if (v->is_number()) out = v->get<double>();
      else if (!v->is_null()) fail(key, "a number or null");
    }
  }
  template <typename T>
  void whole(const char* key, T& out, bool null_default) {
    if (auto* v = find(key, false)) {
      // The library keeps non-negative parsed integers as unsigned, but a value built in code may
      // be signed, so a signed one is accepted when it is not negative. Fractions such as 720.0
      // are refused.
      if (v->is_number_unsigned() ||
          (v->is_number_integer() && (std::is_signed_v<T> || v->get<std::int64_t>() >= 0))) {
        if constexpr (std::is_signed_v<T>) {
          out = v->get<std::int64_t>();
        } else {
          const auto value = v->get<std::uint64_t>();
          // Refuses what would wrap in a narrower type: 4294967296 in a 32-bit field would
          // otherwise become 0.
          if (value > std::numeric_limits<T>::max()) return fail(key, "a smaller number");
          out = static_cast<T>(value);
        }
      } else if (!(null_default && v->is_null())) {
        fail(key, std::is_signed_v<T> ? "an integer" : "a non-negative integer");
      }
    }
  }
  // Gives the position in the table, which callers cast to the enumerator. Matching is exact,
  // including case.
  template <std::size_t N>
  std::optional<std::size_t> word(const char* key, const std::array<std::string_view, N>& words, bool required) {
    auto* v = find(key, required);
    if (!v) return std::nullopt;
    const nlohmann::json* word_value = v;
    // The one-entry object form of an enumeration value.
    if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
      // Takes {"audio": null} as "audio". The text needs storage that outlasts this block because
      // word_value points to it afterwards; being per thread, it is not shared between concurrent
      // readers.
      static thread_local nlohmann::json key_text;
      key_text = v->begin().key();
      word_value = &key_text;
    }
    if (word_value->is_string()) {
      const auto text = word_value->get<std::string>();
      for (std::size_t i = 0; i < N; ++i)
        if (words[i] == text) return i;
    }
    fail(key, "a known variant");
    return std::nullopt;
  }

 private:
  void fail(const char* key, const char* expected) {
    // Later errors do not replace the first one.
    if (!error) error = fmt::format("invalid type for `{}`, expected {}", key, expected);
  }
  const nlohmann::json& object_;
};

// The array form of a record: its values in field order become an object.
std::optional<nlohmann::json> array_as_object(const nlohmann::json& value, std::initializer_list<const char*> keys,
                                              std::size_t at_least) {
  // Too few values would lack required fields and too many would have no key, so both give none.
  if (!value.is_array() || value.size() < at_least || value.size() > keys.size()) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  std::size_t i = 0;
  for (const char* key : keys) {
    // A short array leaves its trailing keys out, and the reader then treats them as absent.
    if (i >= value.size()) break;
    object[key] = value[i++];
  }
  return object;
}

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

// Keeps clip times within 0 and the longest clip time allowed.
double clamp_clip(double value) { return std::clamp(value, 0.0, kMaxClipSeconds); }

}  // namespace

std::string_view kind_word(DlKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view state_word(DlState state) { return kStates[static_cast<std::size_t>(state)]; }

// The keys here must match those in read_item, or a written item loses fields when read back. The
// ordered JSON type keeps them in the order of assignment.
nlohmann::ordered_json item_json(const DlItem& item) {
  nlohmann::ordered_json out;
  out["id"] = item.id;
  out["url"] = item.url;
  out["site"] = site_key(item.site);
  out["title"] = item.title;
  out["channel"] = item.channel;
  out["duration"] = number(item.duration);
  out["thumbnail"] = item.thumbnail;
  out["uploadDate"] = item.upload_date;
  out["kind"] = kind_word(item.kind);
  out["format"] = item.format;
  out["quality"] = item.quality;
  out["height"] = item.height;
  out["formatId"] = item.format_id;
  // A missing clip bound is written as null, and optional_real reads that as missing again.
  out["clipStart"] = item.clip_start ? number(*item.clip_start) : nlohmann::ordered_json(nullptr);
  out["clipEnd"] = item.clip_end ? number(*item.clip_end) : nlohmann::ordered_json(nullptr);
  out["saveDir"] = item.save_dir;
  out["playlist"] = item.playlist;
  out["state"] = state_word(item.state);
  out["phase"] = item.phase;
  out["progress"] = number(item.progress);
  out["size"] = item.size;
  out["bytes"] = item.bytes;
  out["speed"] = number(item.speed);
  out["eta"] = number(item.eta);
  out["filePath"] = item.file_path;
  out["error"] = item.error;
  out["addedAt"] = item.added_at;
  out["finishedAt"] = item.finished_at;
  out["inQueue"] = item.in_queue;
  out["needsInfo"] = item.needs_info;
  return out;
}

Result<DlItem> read_item(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(fault("an item is not an object"));
  DlItem item;
  // An item stored without "eta" gets 0, whereas dl_new_item starts with -1.
  item.eta = 0;
  Reader r(value);
  r.text("id", item.id, true);
  r.text("url", item.url, true);
  // The order must follow ConverterSite, since the position is cast to it below.
  static constexpr std::array<std::string_view, kSiteCount> sites{"youtube", "soundcloud", "bandcamp", "vimeo",
                                                                  "mixcloud"};
  if (auto site = r.word("site", sites, true)) item.site = static_cast<ConverterSite>(*site);
  r.text("title", item.title);
  r.text("channel", item.channel);
  // The true here and on other numbers accepts the null that item_json writes for a non-finite
  // value; the default then stays.
  r.real("duration", item.duration, true);
  r.text("thumbnail", item.thumbnail);
  r.text("uploadDate", item.upload_date);
  if (auto kind = r.word("kind", kKinds, true)) item.kind = static_cast<DlKind>(*kind);
  r.text("format", item.format, true);
  r.text("quality", item.quality);
  r.whole("height", item.height, true);
  r.text("formatId", item.format_id);
  r.optional_real("clipStart", item.clip_start);
  r.optional_real("clipEnd", item.clip_end);
  r.text("saveDir", item.save_dir);
  r.flag("playlist", item.playlist);
  if (auto state = r.word("state", kStates, true)) item.state = static_cast<DlState>(*state);
  r.text("phase", item.phase);
  r.real("progress", item.progress, true);
  r.whole("size", item.size, true);
  r.whole("bytes", item.bytes, true);
  r.real("speed", item.speed, true);
  r.real("eta", item.eta, true);
  r.text("filePath", item.file_path);
  r.text("error", item.error);
  r.whole("addedAt", item.added_at, true);
  r.whole("finishedAt", item.finished_at, true);
  r.flag("inQueue", item.in_queue);
  r.flag("needsInfo", item.needs_info);
  // Values read after an error may be defaults, so the item is dropped as a whole.
  if (r.error) return std::unexpected(fault(*r.error));
  // Stored bounds are limited one by one, and their order is not compared here as it is in
  // dl_new_item.
  if (item.clip_start) item.clip_start = clamp_clip(*item.clip_start);
  if (item.clip_end) item.clip_end = clamp_clip(*item.clip_end);
  return item;
}

Result<NewItem> read_new_item(const nlohmann::json& value) {
  const nlohmann::json* object = &value;
  std::optional<nlohmann::json> from_array;
  if (value.is_array()) {
    // The key order is the meaning of the array. The minimum of 8 reaches "format", the last
    // required field, so ["url", ...] may stop there and leave the rest at their defaults.
    from_array = array_as_object(value,
                                 {"url", "title", "channel", "duration", "thumbnail", "uploadDate", "kind", "format",
                                  "quality", "height", "formatId", "clipStart", "clipEnd", "saveDir", "size",
                                  "playlist"},
                                 8);
    if (!from_array) return std::unexpected(fault("an item array holds 8 to 16 values"));
    // Points into from_array, which must stay alive as long as the reader uses it.
    object = &*from_array;
  }
  if (!object->is_object()) return std::unexpected(fault("an item is not an object"));
  NewItem item;
  Reader r(*object);
  r.text("url", item.url, true);
  r.text("title", item.title);
  r.text("channel", item.channel);
  // Numbers are stricter than in read_item: a null is an error, not a missing value.
  r.real("duration", item.duration, false);
  r.text("thumbnail", item.thumbnail);
  r.text("uploadDate", item.upload_date);
  if (auto kind = r.word("kind", kKinds, true)) item.kind = static_cast<DlKind>(*kind);
  r.text("format", item.format, true);
  r.text("quality", item.quality);
  r.whole("height", item.height, false);
  r.text("formatId", item.format_id);
  r.optional_real("clipStart", item.clip_start);
  r.optional_real("clipEnd", item.clip_end);
  r.text("saveDir", item.save_dir);
  r.whole("size", item.size, false);
  r.flag("playlist", item.playlist);
  if (r.error) return std::unexpected(fault(*r.error));
  return item;
}

Result<Preset> read_preset(const nlohmann::json& value) {
  const nlohmann::json* object = &value;
  std::optional<nlohmann::json> from_array;
  if (value.is_array()) {
    // Two values give kind and format, and the height then keeps its default.
    from_array = array_as_object(value, {"kind", "format", "height"}, 2);
    if (!from_array) return std::unexpected(fault("a preset array holds 2 or 3 values"));
    object = &*from_array;
  }
  if (!object->is_object()) return std::unexpected(fault("a preset is not an object"));
  Preset preset;
  Reader r(*object);
  if (auto kind = r.word("kind", kKinds, true)) preset.kind = static_cast<DlKind>(*kind);
  r.text("format", preset.format, true);
  r.whole("height", preset.height, false);
  if (r.error) return std::unexpected(fault(*r.error));
  return preset;
}

// Builds "dl-" and 32 hex digits from 16 random bytes, laid out as a version 4 UUID without
// hyphens.
std::string new_item_id() {
  static thread_local std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t r = device();
    // Splits each 32-bit draw into four bytes, lowest first.
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  // Sets the UUID version and variant bits and keeps the random rest: 0xAB in byte 6 becomes 0x4B,
  // and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string id = "dl-";
  for (auto b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

// Turns checked input into a waiting item. The site, address, id and time come from the caller, so
// the "url" inside the input is not used here.
DlItem dl_new_item(const NewItem& input, ConverterSite site, std::string url, std::string id, std::int64_t now) {
  DlItem item;
  item.id = std::move(id);
  item.url = std::move(url);
  item.site = site;
  // These three sites have audio only, so a request for video becomes audio, and its video format
  // then falls back to "mp3".
  const bool audio = site == ConverterSite::soundcloud || site == ConverterSite::bandcamp ||
                     site == ConverterSite::mixcloud || input.kind == DlKind::audio;
  item.kind = audio ? DlKind::audio : DlKind::video;
  if (audio) {
    item.format = listed(kAudioFormats, input.format) ? input.format : "mp3";
    item.quality = "Audio";
  } else {
    item.format = listed(kVideoFormats, input.format) ? input.format : "mp4";
    // A given label wins; otherwise a height of 1080 becomes "1080p", and a height of 0 leaves the
    // label empty.
    item.quality = !input.quality.empty()  ? input.quality
                   : input.height != 0 ? fmt::format("{}p", input.height)
                                       : std::string();
  }
  // A clip needs both bounds, finite, and more than half a second apart: 10 to 10.5 is dropped, 10
  // to 11 is kept. A bad clip is no error; the whole media is downloaded instead.
  if (input.clip_start && input.clip_end && std::isfinite(*input.clip_start) && std::isfinite(*input.clip_end) &&
      *input.clip_start >= 0 && *input.clip_end > *input.clip_start + 0.5) {
    item.clip_start = clamp_clip(*input.clip_start);
    item.clip_end = clamp_clip(*input.clip_end);
    // Two bounds beyond the limit are both clamped to it and leave an empty clip, so both are
    // cleared.
    if (!(*item.clip_end > *item.clip_start)) item.clip_start = item.clip_end = std::nullopt;
  }
  const std::string save_dir(trim_white_space(input.save_dir));
  // A relative folder would depend on the working directory, so it is ignored and the field stays
  // empty.
  if (!save_dir.empty() && std::filesystem::path(save_dir).is_absolute()) item.save_dir = save_dir;
  item.added_at = now;
  item.state = DlState::waiting;
  item.eta = -1;
  item.in_queue = true;
  // Without a title the item is marked as still needing its details.
  item.needs_info = input.title.empty();
  item.title = input.title;
  item.channel = input.channel;
  item.thumbnail = input.thumbnail;
  item.upload_date = input.upload_date;
  item.format_id = input.format_id;
  item.duration = std::isfinite(input.duration) ? input.duration : 0;
  item.size = input.size;
  item.height = input.height;
  item.playlist = input.playlist;
  return item;
}

// Checks the format again because read_item accepts any text there. The same goes for
// video_target.
std::string audio_target(const DlItem& item) {
  return listed(kAudioFormats, item.format) ? item.format : "mp3";
}
std::string video_target(const DlItem& item) {
  return listed(kVideoFormats, item.format) ? item.format : "mp4";
}

// Builds yt-dlp's "-f" value: "/" separates choices tried from left to right and "+" joins two
// streams. The closing choices grow looser, so a missing preferred stream does not end the
// download.
std::string dl_format_selector(const DlItem& item) {
  if (item.kind == DlKind::audio) {
    // Prefers a stream already in the target's codec or container, which can spare a lossy
    // conversion.
    if (item.format == "opus") return "ba[acodec=opus]/ba/b";
    if (item.format == "m4a") return "ba[ext=m4a]/ba/b";
    return "ba/b";
  }
  // A height of 0 means no wish, and 4320 then serves as the upper bound.
  const std::uint32_t n = item.height == 0 ? 4320 : item.height;
  const std::string h = fmt::format("[height<={}]", n);
  // An id is used only when it consists of letters, digits, "-" and "_", because other characters
  // could be selector syntax. "137" is taken, while "137+140" is ignored in favour of the height
  // rules.
  bool use_id = !item.format_id.empty();
  for (char c : item.format_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) use_id = false;
  }
  const std::string& f = item.format_id;
  // For a height of 1080 this is "bv*[height<=1080]+ba/b[height<=1080]/b"; the final "b" drops the
  // height limit rather than fail.
  const std::string tail = "bv*" + h + "+ba/b" + h + "/b";
  if (use_id) {
    // Audio that fits the container comes first, then any audio with the chosen id, then the tail
    // without the id. For "webm" the matching audio is WebM instead of M4A.
    if (item.format == "mp4" || item.format == "mov") return f + "+ba[ext=m4a]/" + f + "+ba/" + tail;
    if (item.format == "webm") return f + "+ba[ext=webm]/" + f + "+ba/" + tail;
    return f + "+ba/" + tail;
  }
  if (item.format == "webm") return "bv*" + h + "[ext=webm]+ba[ext=webm]/" + tail;
  // Up to 1080 an "mp4" prefers H.264, and "mov" does so at any height. Above that "mp4" leaves
  // the codec open, since otherwise a request for 2160 would settle for a lower H.264 stream when
  // one exists.
  if ((item.format == "mp4" && n <= 1080) || item.format == "mov")
    return "bv*" + h + "[vcodec^=avc1]+ba[ext=m4a]/bv*" + h + "+ba[ext=m4a]/" + tail;
  if (item.format == "mp4") return "bv*" + h + "+ba[ext=m4a]/" + tail;
  return tail;
}

std::string clip_time_label(double seconds) {
  // A non-finite time is handled apart because converting it to an integer is undefined.
  const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.0, kMaxClipSeconds) : 0.0;
  // Rounds before splitting, so 59.6 becomes "01-00" and not a seconds part of 60. 75.4 gives
  // "01-15" and 3725 gives "1-02-05". Hyphens stand in for colons, which some file systems do not
  // allow in names.
  const auto whole = static_cast<std::int64_t>(std::round(clamped));
  const auto h = whole / 3600;
  const auto m = (whole / 60) % 60;
  const auto s = whole % 60;
  if (whole < 3600) return fmt::format("{:02}-{:02}", whole / 60, s);
  return fmt::format("{}-{:02}-{:02}", h, m, s);
}

// The "B" limits the title in bytes, not characters, so long non-Latin titles still fit a file
// name. A clip gets 10 bytes less for the title because its time label is added. Both bounds are
// read only after has_clip.
std::string output_template(const DlItem& item) {
  if (item.has_clip())
    return "%(title).140B [" + clip_time_label(*item.clip_start) + " - " + clip_time_label(*item.clip_end) +
           "].%(ext)s";
  return "%(title).150B.%(ext)s";
}

// Assembles the arguments in order, from options every run needs to those for kind, clip, rate and
// site. The address must stay last.
std::vector<std::string> download_args(const DlItem& item, const RunPaths& paths, double rate_mbps,
                                       const SiteConfig& config) {
  // Partial files go to the temp folder and the finished one to the home folder. The final path is
  // written to path_file after the move, since the name depends on the title and is not known
  // beforehand. Progress comes one line at a time, marked "WCP", with five values separated by "|"
  // in a fixed order that a parser has to match.
  std::vector<std::string> args{"-f",
                                dl_format_selector(item),
                                "-P",
                                "home:" + paths.target_dir.string(),
                                "-P",
                                "temp:" + paths.temp_dir.string(),
                                "-o",
                                output_template(item),
                                "--print-to-file",
                                "after_move:filepath",
                                paths.path_file.string(),
                                "--newline",
                                "--no-warnings",
                                "--no-mtime",
                                "--progress-template",
                                "download:WCP %(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
                                "%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s"};
  if (paths.ffmpeg_dir) {
    args.emplace_back("--ffmpeg-location");
    args.push_back(paths.ffmpeg_dir->string());
  }
  if (item.kind == DlKind::audio) {
    const std::string a = audio_target(item);
    // Extracts the audio and converts it where needed; quality "0" is the best setting of yt-dlp's
    // variable-bitrate scale.
    args.insert(args.end(), {"-x", "--audio-format", a, "--audio-quality", "0", "--embed-metadata"});
    // The thumbnail is embedded for these two formats only.
    if (a == "mp3" || a == "m4a") args.emplace_back("--embed-thumbnail");
  } else {
    const std::string c = video_target(item);
    // The first option sets the container when two streams are merged. The second covers a
    // download that came as a single file, and it changes the container without re-encoding.
    args.insert(args.end(), {"--merge-output-format", c, "--remux-video", c});
  }
  if (item.has_clip()) {
    args.emplace_back("--download-sections");
    // The leading "*" marks a time range and not a chapter name: 12.5 to 40 becomes
    // "*12.50-40.00".
    args.push_back("*" + two_decimals(*item.clip_start) + "-" + two_decimals(*item.clip_end));
  }
  if (rate_mbps > 0 && std::isfinite(rate_mbps)) {
    // A rate of 2 becomes "2048K", and 0.01 is raised to the floor of "50K". The upper cap keeps
    // the integer cast in range for huge rates. Zero, negative and non-finite rates set no limit.
    const double k = std::max(50.0, std::round(rate_mbps * 1024));
    args.emplace_back("--limit-rate");
    args.push_back(fmt::format("{}K", static_cast<std::int64_t>(std::min(k, 1e15))));
  }
  if (item.site != ConverterSite::youtube) {
    auto site_args = ytdlp_format_args(item.site, config);
    args.insert(args.end(), site_args.begin(), site_args.end());
  }
  // The "--" ends the options, so an address that starts with a hyphen is not read as one.
  // "--no-playlist" keeps a link that names both a video and a playlist to the video.
  args.insert(args.end(), {"--no-playlist", "--", item.url});
  return args;
}

}  // namespace wc::downloads
