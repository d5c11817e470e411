/*
 * Runs yt-dlp for searches, video descriptions, stream addresses, playlist entries and audio
 * downloads, and turns its output into JSON, links or files. Searches and descriptions take turns
 * through one shared limiter; the other runs start without waiting. A download goes from a hit to
 * its page address, through yt-dlp into a work folder of its own, then through naming and tagging
 * to a rename into the target folder. A hit with an "external" object takes its page, names and
 * picture from there, any other hit is a YouTube video known by its id.
 */
#include "downloads/youtube.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/codes.hpp"
#include "core/fetch_limiter.hpp"
#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/white_space.hpp"
#include "downloads/info.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

// Applies to search, description, stream address and playlist runs; the audio download does not
// use it.
constexpr auto kSearchRunLimit = std::chrono::minutes(2);

// The deadline is a fixed point in time reckoned at the call. Call this only once a turn has been
// acquired, or the wait in the queue would use up the two minutes meant for the run.
RunOptions limited() {
  RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + kSearchRunLimit;
  return options;
}

// A burst of searches and descriptions (a page asking for every row) takes turns, as cover
// extractions do: a yt-dlp per call would crowd out every other answer.
FetchLimiter& lookup_turns() {
  // Built once, on first use, and shared by searches and descriptions, so the limit holds for both
  // kinds together.
  static FetchLimiter turns(ytdlp_lookup_limit());
  return turns;
}

// yt-dlp is handed only web addresses, after "--", so a link can never read as an option.
bool web_link(const std::string& text) { return is_web_address(text); }

// A search's failure names its request, as its hits and its end do: the page tells an earlier
// search's failure from the one it shows.
nlohmann::ordered_json search_error(const std::string& request_id, const char* code) {
  nlohmann::ordered_json payload;
  payload["requestId"] = request_id;
  payload["code"] = code;
  return payload;
}

}  // namespace

// hardware_concurrency may return 0 when the number of cores is unknown; the floor of 1 still
// leaves one turn.
std::size_t ytdlp_lookup_limit() { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t ytdlp_lookups_waiting() { return lookup_turns().waiting(); }

// Reduces one yt-dlp JSON object to the fields of a hit; none when the id is missing, empty or not
// text, or the title is not text. An empty title passes. A discarded parse is not an object
// either, so callers hand over the result of a non-throwing parse without testing it first.
std::optional<nlohmann::ordered_json> parse_video_info(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto title = value.find("title");
  if (id == value.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  if (title == value.end() || !title->is_string()) return std::nullopt;
  nlohmann::ordered_json hit;
  hit["id"] = id->get<std::string>();
  hit["title"] = title->get<std::string>();
  std::string uploader;
  // The channel stands in only when the uploader is absent or not text; an uploader that is an
  // empty string is kept.
  if (value.contains("uploader") && value["uploader"].is_string()) uploader = value["uploader"].get<std::string>();
  else if (value.contains("channel") && value["channel"].is_string()) uploader = value["channel"].get<std::string>();
  hit["uploader"] = uploader;
  const double duration = json_member_number(value, "duration");
  // JSON has no notation for NaN or infinity, so such a length is written as null.
  hit["duration"] = std::isfinite(duration) ? nlohmann::ordered_json(duration) : nlohmann::ordered_json(nullptr);
  return hit;
}

// Returns without waiting for the search: the hits are emitted from a detached thread as yt-dlp
// prints them, and "yt-search-done" follows as the last event. With yt-dlp missing, both events
// are sent on the caller's thread before the return. Whatever emit refers to must stay alive until
// the last event, as nothing joins the thread.
void start_youtube_search(std::string query, std::string request_id, EmitEvent emit) {
  auto command = ytdlp_youtube_command();
  if (!command) {
    emit("yt-error", search_error(request_id, codes::kYtdlpMissing));
    emit("yt-search-done", nlohmann::ordered_json(request_id));
    return;
  }
  // The query is glued to its prefix, so a text such as "--help" stays a search term and is not
  // read as an option. The 10 asks for at most ten hits.
  command->arg("ytsearch10:" + query).arg("--dump-json").arg("--flat-playlist").arg("--no-warnings").arg("--quiet");
  std::thread([command = std::move(*command), request_id = std::move(request_id), emit = std::move(emit)] {
    bool found = false;
    bool ran = false;
    // The turn is awaited inside the thread, so a full limiter delays the hits but not the caller.
    auto turn = lookup_turns().acquire();
    if (auto child = ChildProcess::start(command)) {
      child->drain_lines(
          [&](OutputStream stream, std::string_view line) {
            if (stream != OutputStream::out) return;
            // yt-dlp prints one JSON object per line, so each line is parsed by itself, and one
            // that is no usable hit is passed over without ending the search.
            auto hit = parse_video_info(nlohmann::json::parse(line, nullptr, false));
            if (!hit) return;
            found = true;
            nlohmann::ordered_json payload;
            payload["requestId"] = request_id;
            payload["result"] = std::move(*hit);
            emit("yt-result", payload);
          },
          limited());
      auto status = child->wait();
      ran = status && status->exit_code == 0;
    }
    // Given back before the closing events, so the next lookup need not wait for them to be
    // delivered.
    turn.release();
    // A search that finds nothing ends well; one that ended in an error without a hit, or whose
    // yt-dlp could not even start, could not ask the site, and says so before its end, lest the
    // page read it as "no results".
    if (!found && !ran) emit("yt-error", search_error(request_id, codes::kNetworkFailed));
    emit("yt-search-done", nlohmann::ordered_json(request_id));
  }).detach();
}

// Blocks the caller, first for a turn and then for the run. A link that is no web address, a
// failed run and an unusable answer share one code; a missing yt-dlp and an error from starting or
// running it are told apart.
Result<nlohmann::ordered_json> youtube_fetch_info(const std::string& video_url) {
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  if (!web_link(video_url)) return fail("VIDEO_INFO_UNREADABLE");
  command->arg("--dump-json").arg("--no-playlist").arg("--no-warnings").arg("--").arg(video_url);
  auto turn = lookup_turns().acquire();
  auto run = run_to_completion(*command, limited());
  turn.release();
  if (!run) return std::unexpected(Error{run.error().text(), {}});
  if (!run->succeeded()) return fail("VIDEO_INFO_UNREADABLE");
  auto hit = parse_video_info(nlohmann::json::parse(run->stdout_bytes, nullptr, false));
  if (!hit) return fail("VIDEO_INFO_UNREADABLE");
  return *hit;
}

// The hit is checked before yt-dlp is looked for, so a malformed hit gets the same answer whether
// or not the tool is installed.
Result<std::string> youtube_stream_url(const nlohmann::json& result, const SiteConfig& config) {
  if (!result.is_object() || !result.contains("id") || !result["id"].is_string() || !result.contains("title") ||
      !result["title"].is_string())
    return fail("invalid args `result` for command `yt_stream_url`");
  if (auto refused = hit_id_refusal(result)) return fail("invalid args `result` for command `yt_stream_url`: " + *refused);
  auto page = hit_page_url(result, config);
  if (!page) return std::unexpected(page.error());
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  // yt-dlp tries the alternatives from left to right: format id 140, then the best audio-only m4a,
  // then the best audio-only aac.
  command->arg("--get-url").arg("--format").arg("140/bestaudio[ext=m4a]/bestaudio[ext=aac]").arg("--no-warnings")
      .arg("--").arg(*page);
  auto run = run_to_completion(*command, limited());
  if (!run) return std::unexpected(Error{run.error().text(), {}});
  // The output alone decides: the first line that is not blank is the address, and a run that
  // printed none ends as NO_AUDIO_STREAM, whatever its exit code.
  for (const auto& line : split_lines(run->stdout_bytes)) {
    auto trimmed = trim_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fail("NO_AUDIO_STREAM");
}

// An empty list stands for a missing yt-dlp, a refused link and a failed run as well as for a
// playlist without usable entries.
std::vector<std::string> youtube_expand_playlist(const std::string& playlist_url, const SiteConfig& config) {
  std::vector<std::string> out;
  auto command = ytdlp_youtube_command();
  if (!command || !web_link(playlist_url)) return out;
  command->arg("--flat-playlist").arg("--no-warnings").arg("--print").arg("id").arg("--yes-playlist").arg("--")
      .arg(playlist_url);
  auto run = run_to_completion(*command, limited());
  if (!run || !run->succeeded()) return out;
  for (const auto& line : split_lines(run->stdout_bytes)) {
    auto id = trim_white_space(line);
    // Only lines as long as a video id are taken, so yt-dlp's placeholder "NA" for a missing field
    // yields no link. Order and duplicates stay as printed.
    if (id.size() == 11) out.push_back(config.youtube_watch_base + "/watch?v=" + std::string(id));
  }
  return out;
}

}  // namespace wc::downloads

#include <fmt/format.h>
#include <random>
#include <regex>

#include "core/file_names.hpp"
#include "core/json_store.hpp"
#include "core/tools.hpp"
#include "downloads/convert.hpp"
#include "downloads/cover_art.hpp"
#include "library/artwork_search.hpp"
#include "library/decoded_duration.hpp"

namespace wc::downloads {

// Artist and track of the external object are taken as they stand when both are filled. Otherwise
// the library's clean-up works the names out of the track or title, with the uploader beside it.
TrackNaming split_video_title(const nlohmann::json& hit) {
  TrackNaming out;
  const nlohmann::json* external = nullptr;
  if (auto it = hit.find("external"); it != hit.end() && it->is_object()) external = &*it;
  if (external) {
    const std::string artist(trim_white_space(json_member_text(*external, "artist")));
    const std::string track(trim_white_space(json_member_text(*external, "track")));
    if (!artist.empty() && !track.empty()) {
      out.artist = artist;
      out.title = track;
      for (std::string_view separator : {" - ", " \u2013 ", " \u2014 "}) {
        const std::string prefix = artist + std::string(separator);
        // Some tracks repeat the artist in front: artist "Ana" with track "Ana - Rain" gives the
        // title "Rain". Only one such prefix is cut, and only when the spelling matches exactly.
        if (track.starts_with(prefix)) {
          out.title = std::string(trim_white_space(std::string_view(track).substr(prefix.size())));
          break;
        }
      }
      return out;
    }
  }
  // An external track that is text replaces the hit's title here even when the external artist is
  // blank.
  const bool external_track = external && external->contains("track") && (*external)["track"].is_string();
  auto cleaned = library::clean_artist_title(
      external_track ? json_member_text(*external, "track") : json_member_text(hit, "title"), json_member_text(hit, "uploader"));
  out.artist = std::string(trim_white_space(cleaned.artist));
  out.title = std::string(trim_white_space(cleaned.base_title));
  return out;
}

// The pointer leads into the hit itself and is valid only while that hit lives unchanged. Null
// marks a YouTube hit, also when "external" is there but is not an object.
const nlohmann::json* hit_external(const nlohmann::json& hit) {
  auto it = hit.find("external");
  return it != hit.end() && it->is_object() ? &*it : nullptr;
}

// None means the id is accepted; a text is the reason for refusing it. External hits pass
// unchecked because their page address is not built from the id.
std::optional<std::string> hit_id_refusal(const nlohmann::json& hit) {
  if (hit_external(hit)) return std::nullopt;
  const std::string id = json_member_text(hit, "id");
  // The id is appended to the watch address as it is, so its length and alphabet are checked
  // first: "abc&list=xy" has 11 characters too, but is refused for its "&" and "=".
  const bool video_id = id.size() == 11 && std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (video_id) return std::nullopt;
  return "`id` is not a YouTube video id";
}

Result<std::string> hit_page_url(const nlohmann::json& hit, const SiteConfig& config) {
  if (const auto* external = hit_external(hit)) {
    std::string page = json_member_text(*external, "pageUrl");
    // An empty or missing page address fails this test as well and is reported as an unsupported
    // link.
    if (!page.starts_with("https://")) return fail(site_error_line(SiteError::unsupported));
    return page;
  }
  if (auto refused = hit_id_refusal(hit)) return fail("invalid args `result`: " + *refused);
  return config.youtube_watch_base + "/watch?v=" + json_member_text(hit, "id");
}

// The list stays empty for a YouTube hit, for an unknown site key and for an external hit that
// names YouTube, so the run then keeps just the arguments its caller chose.
std::vector<std::string> external_site_args(const nlohmann::json& hit, const SiteConfig& config) {
  std::vector<std::string> args;
  if (const auto* external = hit_external(hit))
    if (auto site = site_from_key(json_member_text(*external, "site")); site && *site != ConverterSite::youtube)
      args = ytdlp_format_args(*site, config);
  return args;
}

std::filesystem::path own_work_folder(const std::filesystem::path& folder, std::string_view prefix) {
  // One generator per thread lets downloads on several threads draw names without a lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // The number is padded to 16 hex digits: a draw of 255 with the prefix "yt" gives
  // "yt-00000000000000ff".
  const auto work = folder / ".wavecask-downloads" / fmt::format("{}-{:016x}", prefix, random());
  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  return work;
}

// Reads the progress out of one yt-dlp line: "[download]  42.5% of 3.00MiB" gives 0.425, while a
// line without the "[download]" tag or without a percentage gives none.
std::optional<double> download_line_fraction(std::string_view line) {
  if (line.find("[download]") == std::string_view::npos) return std::nullopt;
  static const std::regex percent("[0-9]+\\.?[0-9]*%");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(line.begin(), line.end(), match, percent)) return std::nullopt;
  std::string number = match.str();
  while (!number.empty() && number.back() == '%') number.pop_back();
  double value = 0;
  // from_chars reads "." as the decimal point whatever the locale, as yt-dlp writes it.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // The pattern takes no sign, so the value is never negative; the cap keeps a figure above 100%
  // at 1.0.
  return std::min(value / 100.0, 1.0);
}

// Downloads one hit into the folder and returns the file yt-dlp reports. The caller passes in
// `what` the options that choose the kind of output, and owns the folder: after a failure, partial
// files may remain in it for the caller to clear.
Result<std::filesystem::path> run_hit_download(const nlohmann::json& hit, const SiteConfig& config,
                                               const std::filesystem::path& folder,
                                               const std::vector<std::string>& what,
                                               const std::function<void(double)>& progress) {
  namespace fs = std::filesystem;
  auto page = hit_page_url(hit, config);
  if (!page) return std::unexpected(page.error());
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path path_file = folder / "filepath.txt";
  // Python holds back its output when it writes to a pipe; unbuffered, the progress lines arrive
  // as they are printed.
  command->env_var("PYTHONUNBUFFERED", "1");
  for (const auto& a : what) command->arg(a);
  // Finished and temporary files share the one folder, so removing it clears whatever a failed run
  // left behind.
  command->arg("-P").arg("home:" + folder.string()).arg("-P").arg("temp:" + folder.string());
  // The title is cut to 150 bytes, not characters, which leaves room for suffixes within the usual
  // 255-byte limit of a file name, also for titles in multi-byte scripts.
  command->arg("--output").arg("%(title).150B.%(ext)s");
  // The path is written after conversion and the last move, so it names the finished file and not
  // the raw download it was made from.
  command->arg("--print-to-file").arg("after_move:filepath").arg(path_file.string());
  if (auto ffmpeg = ffmpeg_path()) command->arg("--ffmpeg-location").arg(ffmpeg->parent_path().string());
  command->arg("--progress").arg("--newline").arg("--no-warnings").arg("--no-playlist");
  for (auto& a : external_site_args(hit, config)) command->arg(std::move(a));
  command->arg("--").arg(*page);
  auto child = ChildProcess::start(*command);
  if (!child) return std::unexpected(Error{child.error().text(), {}});
  std::string errors;
  child->drain_lines([&](OutputStream stream, std::string_view line) {
    if (stream == OutputStream::err) {
      if (!errors.empty()) errors += '\n';
      errors += line;
      return;
    }
    if (!progress) return;
    if (auto fraction = download_line_fraction(line)) progress(*fraction);
  });
  auto status = child->wait();
  // Only the file yt-dlp names for this run is taken, never a newest file of the folder.
  std::optional<fs::path> file;
  if (auto text = read_text_file(path_file)) {
    for (const auto& line : split_lines(*text)) {
      auto trimmed = trim_white_space(line);
      if (trimmed.empty()) continue;
      if (fs::is_regular_file(std::string(trimmed), ec)) file = std::string(trimmed);
      // The first line that is not blank decides, even if it names no regular file; `file` then
      // stays empty and the run counts as failed.
      break;
    }
  }
  // yt-dlp appends to this file, so a path left here would be read first by a later run in the
  // same folder.
  fs::remove(path_file, ec);
  // A clean exit is not enough: without a reported file that exists, the error text is returned
  // instead, or UNKNOWN_ERROR when yt-dlp wrote none.
  if (status && status->exit_code == 0 && status->term_signal == 0 && file) return *file;
  const auto message = trim_white_space(errors);
  return fail(message.empty() ? std::string("UNKNOWN_ERROR") : std::string(message));
}

Result<DownloadedAudio> youtube_download_audio(const nlohmann::json& hit, const std::filesystem::path& folder,
                                               const std::string& album, const SiteConfig& config, const EmitEvent& emit) {
  namespace fs = std::filesystem;
  const std::string id = json_member_text(hit, "id");
  // The page address and the command are made here only to fail early, before any folder is
  // created; run_hit_download builds its own. From the work folder's creation on, each way out of
  // this function must remove it.
  if (auto page = hit_page_url(hit, config); !page) return std::unexpected(page.error());
  if (!ytdlp_youtube_command()) return fail(codes::kYtdlpMissing);
  const nlohmann::json* external = hit_external(hit);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Each call works in a folder of its own on the target's file system: two calls for one
  // title never share a file, and the final move is a rename.
  const fs::path work = own_work_folder(folder, "yt");
  auto downloaded = run_hit_download(hit, config, work,
                                     {"--extract-audio", "--audio-format", "mp3", "--audio-quality", "0"}, [&](double fraction) {
    if (!emit) return;
    nlohmann::ordered_json payload;
    payload["id"] = id;
    payload["progress"] = fraction;
    emit("yt-progress", payload);
  });
  if (!downloaded) {
    fs::remove_all(work, ec);
    return std::unexpected(downloaded.error());
  }
  const auto file = std::optional<fs::path>(*downloaded);
  DownloadedAudio out;
  auto named = split_video_title(hit);
  out.artist = std::move(named.artist);
  out.title = std::move(named.title);
  out.album = album;
  std::optional<std::string> catalogue_picture;
  std::optional<std::string> site_picture;
  if (external) {
    std::string site_album(trim_white_space(json_member_text(*external, "album")));
    // For an external hit the album passed in is not used: the site's album takes its place, or
    // the site's name when that is blank.
    out.album = site_album.empty() ? json_member_text(*external, "siteName") : site_album;
    if (auto thumbnail = json_member_text(*external, "thumbnailUrl"); !thumbnail.empty()) site_picture = thumbnail;
  } else if (auto match = library::itunes_artwork_lookup(out.title, out.artist, 600)) {
    // The catalogue's title and artist are taken over only together with an album, so the three
    // come from one entry. Its picture is used even when the album is blank.
    if (!trim_white_space(match->album).empty()) {
      out.title = std::string(trim_white_space(match->title));
      out.artist = std::string(trim_white_space(match->artist));
      out.album = std::string(trim_white_space(match->album));
    }
    if (!match->picture_url.empty()) catalogue_picture = match->picture_url;
  }
  // Tagged while still in the call's own folder: the final name only ever holds the whole file.
  embed_cover_art(*file, out.title, out.artist, out.album, catalogue_picture, site_picture);
  // The finished file takes a reserved free name in the target folder by one rename.
  auto target = reserve_output_path(folder, file->stem().string(), "mp3");
  if (!target) {
    fs::remove_all(work, ec);
    return std::unexpected(target.error());
  }
  // Kept apart from `ec`, because the clean-up that follows writes to `ec` and would otherwise
  // overwrite the result of the rename.
  std::error_code moved;
  fs::rename(*file, *target, moved);
  fs::remove_all(work, ec);
  if (moved) {
    fs::remove(*target, ec);
    return fail("UNKNOWN_ERROR", moved.message());
  }
  out.file = *target;
  const double measured = library::measure_decoded_duration(out.file);
  // A measurement of 0 or less counts as failed, and the length given by the hit is used instead.
  out.duration = measured > 0 ? measured : json_member_number(hit, "duration");
  if (emit) {
    nlohmann::ordered_json payload;
    payload["id"] = id;
    // yt-dlp's own 100% can come before the conversion to mp3; this last event is sent once the
    // file has its final name.
    payload["progress"] = 1.0;
    emit("yt-progress", payload);
  }
  // The hit's raw uploader and title fill a name that the steps above left empty.
  if (out.artist.empty()) out.artist = json_member_text(hit, "uploader");
  if (out.title.empty()) out.title = json_member_text(hit, "title");
  return out;
}

}  // namespace wc::downloads
