#include "downloads/youtube.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/codes.hpp"
#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/white_space.hpp"
#include "downloads/info.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

constexpr auto kRunLimit = std::chrono::minutes(2);

RunOptions limited() {
  RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + kRunLimit;
  return options;
}

// yt-dlp is handed only web addresses, after "--", so a link can never read as an option.
bool web_link(const std::string& text) { return is_web_address(text); }

}  // namespace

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
  if (value.contains("uploader") && value["uploader"].is_string()) uploader = value["uploader"].get<std::string>();
  else if (value.contains("channel") && value["channel"].is_string()) uploader = value["channel"].get<std::string>();
  hit["uploader"] = uploader;
  const double duration = json_member_number(value, "duration");
  hit["duration"] = std::isfinite(duration) ? nlohmann::ordered_json(duration) : nlohmann::ordered_json(nullptr);
  return hit;
}

void start_youtube_search(std::string query, std::string request_id, EmitEvent emit) {
  auto command = ytdlp_youtube_command();
  if (!command) {
    emit("yt-error", nlohmann::ordered_json(codes::kYtdlpMissing));
    emit("yt-search-done", nlohmann::ordered_json(request_id));
    return;
  }
  command->arg("ytsearch10:" + query).arg("--dump-json").arg("--flat-playlist").arg("--no-warnings").arg("--quiet");
  std::thread([command = std::move(*command), request_id = std::move(request_id), emit = std::move(emit)] {
    if (auto child = ChildProcess::start(command)) {
      child->drain_lines(
          [&](OutputStream stream, std::string_view line) {
            if (stream != OutputStream::out) return;
            auto hit = parse_video_info(nlohmann::json::parse(line, nullptr, false));
            if (!hit) return;
            nlohmann::ordered_json payload;
            payload["requestId"] = request_id;
            payload["result"] = std::move(*hit);
            emit("yt-result", payload);
          },
          limited());
      child->wait();
    }
    emit("yt-search-done", nlohmann::ordered_json(request_id));
  }).detach();
}

Result<nlohmann::ordered_json> youtube_fetch_info(const std::string& video_url) {
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  if (!web_link(video_url)) return fail("VIDEO_INFO_UNREADABLE");
  command->arg("--dump-json").arg("--no-playlist").arg("--no-warnings").arg("--").arg(video_url);
  auto run = run_to_completion(*command, limited());
  if (!run) return std::unexpected(Error{run.error().text(), {}});
  if (!run->succeeded()) return fail("VIDEO_INFO_UNREADABLE");
  auto hit = parse_video_info(nlohmann::json::parse(run->stdout_bytes, nullptr, false));
  if (!hit) return fail("VIDEO_INFO_UNREADABLE");
  return *hit;
}

Result<std::string> youtube_stream_url(const nlohmann::json& result, const SiteConfig& config) {
  if (!result.is_object() || !result.contains("id") || !result["id"].is_string() || !result.contains("title") ||
      !result["title"].is_string())
    return fail("invalid args `result` for command `yt_stream_url`");
  std::string page;
  if (auto external = result.find("external"); external != result.end() && !external->is_null()) {
    page = json_member_text(*external, "pageUrl");
    if (!page.starts_with("https://")) return fail(site_error_line(SiteError::unsupported));
  } else {
    page = config.youtube_watch_base + "/watch?v=" + result["id"].get<std::string>();
  }
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  command->arg("--get-url").arg("--format").arg("140/bestaudio[ext=m4a]/bestaudio[ext=aac]").arg("--no-warnings")
      .arg("--").arg(page);
  auto run = run_to_completion(*command, limited());
  if (!run) return std::unexpected(Error{run.error().text(), {}});
  for (const auto& line : split_lines(run->stdout_bytes)) {
    auto trimmed = trim_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fail("NO_AUDIO_STREAM");
}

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
#include "library/artwork_search.hpp"
#include "library/decoded_duration.hpp"

namespace wc::downloads {

Result<DownloadedAudio> youtube_download_audio(const nlohmann::json& hit, const std::filesystem::path& folder,
                                               const std::string& album, const SiteConfig& config, const EmitEvent& emit) {
  namespace fs = std::filesystem;
  const std::string id = json_member_text(hit, "id");
  std::string page = config.youtube_watch_base + "/watch?v=" + id;
  const nlohmann::json* external = nullptr;
  if (auto it = hit.find("external"); it != hit.end() && it->is_object()) {
    external = &*it;
    page = json_member_text(*it, "pageUrl");
    if (!page.starts_with("https://")) return fail(site_error_line(SiteError::unsupported));
  }
  auto command = ytdlp_youtube_command();
  if (!command) return fail(codes::kYtdlpMissing);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Each call works in a folder of its own on the target's file system: two calls for one
  // title never share a file, and the final move is a rename.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const fs::path work = folder / ".wavecask-downloads" / fmt::format("yt-{:016x}", random());
  fs::create_directories(work, ec);
  const fs::path path_file = work / "filepath.txt";
  command->env_var("PYTHONUNBUFFERED", "1");
  command->arg("--extract-audio").arg("--audio-format").arg("mp3").arg("--audio-quality").arg("0");
  command->arg("-P").arg("home:" + work.string()).arg("-P").arg("temp:" + work.string());
  command->arg("--output").arg("%(title).150B.%(ext)s");
  command->arg("--print-to-file").arg("after_move:filepath").arg(path_file.string());
  if (auto ffmpeg = ffmpeg_path()) command->arg("--ffmpeg-location").arg(ffmpeg->parent_path().string());
  command->arg("--progress").arg("--newline").arg("--no-warnings").arg("--no-playlist");
  if (external) {
    if (auto site = site_from_key(json_member_text(*external, "site")); site && *site != ConverterSite::youtube)
      for (auto& a : ytdlp_format_args(*site, config)) command->arg(std::move(a));
  }
  command->arg("--").arg(page);
  auto child = ChildProcess::start(*command);
  if (!child) {
    fs::remove_all(work, ec);
    return std::unexpected(Error{child.error().text(), {}});
  }
  static const std::regex percent("[0-9]+\\.?[0-9]*%");
  std::string errors;
  child->drain_lines([&](OutputStream stream, std::string_view line) {
    if (stream == OutputStream::err) {
      if (!errors.empty()) errors += '\n';
      errors += line;
      return;
    }
    if (line.find("[download]") == std::string_view::npos || !emit) return;
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(line.begin(), line.end(), match, percent)) return;
    std::string number = match.str();
    while (!number.empty() && number.back() == '%') number.pop_back();
    nlohmann::ordered_json payload;
    payload["id"] = id;
    payload["progress"] = std::min(std::atof(number.c_str()) / 100.0, 1.0);
    emit("yt-progress", payload);
  });
  auto status = child->wait();
  std::optional<fs::path> file;
  if (auto text = read_text_file(path_file)) {
    for (const auto& line : split_lines(*text)) {
      auto trimmed = trim_white_space(line);
      if (trimmed.empty()) continue;
      if (fs::is_regular_file(std::string(trimmed), ec)) file = std::string(trimmed);
      break;
    }
  }
  const bool ok = status && status->exit_code == 0 && status->term_signal == 0 && file;
  if (!ok) {
    fs::remove_all(work, ec);
    const auto message = trim_white_space(errors);
    return fail(message.empty() ? std::string("UNKNOWN_ERROR") : std::string(message));
  }
  // Artist and title: the site's own, else cleaned from the title and uploader.
  DownloadedAudio out;
  const std::string uploader = json_member_text(hit, "uploader");
  const std::string ext_artist(external ? trim_white_space(json_member_text(*external, "artist")) : "");
  const std::string ext_track(external ? trim_white_space(json_member_text(*external, "track")) : "");
  if (!ext_artist.empty() && !ext_track.empty()) {
    out.artist = ext_artist;
    out.title = ext_track;
  } else {
    auto cleaned = library::clean_artist_title(external && !ext_track.empty() ? ext_track : json_member_text(hit, "title"),
                                               uploader);
    out.artist = std::string(trim_white_space(cleaned.artist));
    out.title = std::string(trim_white_space(cleaned.base_title));
  }
  out.album = album;
  if (external) {
    std::string site_album(trim_white_space(json_member_text(*external, "album")));
    out.album = site_album.empty() ? json_member_text(*external, "siteName") : site_album;
  } else if (auto match = library::itunes_artwork_lookup(out.title, out.artist, 600);
             match && !trim_white_space(match->album).empty()) {
    out.title = std::string(trim_white_space(match->title));
    out.artist = std::string(trim_white_space(match->artist));
    out.album = std::string(trim_white_space(match->album));
  }
  // The finished file takes a reserved free name in the target folder by one rename.
  auto target = reserve_output_path(folder, file->stem().string(), "mp3");
  if (!target) {
    fs::remove_all(work, ec);
    return std::unexpected(target.error());
  }
  fs::rename(*file, *target, ec);
  fs::remove_all(work, ec);
  if (ec) {
    fs::remove(*target, ec);
    return fail("UNKNOWN_ERROR");
  }
  out.file = *target;
  const double measured = library::measure_decoded_duration(out.file);
  out.duration = measured > 0 ? measured : json_member_number(hit, "duration");
  if (emit) {
    nlohmann::ordered_json payload;
    payload["id"] = id;
    payload["progress"] = 1.0;
    emit("yt-progress", payload);
  }
  if (out.artist.empty()) out.artist = uploader;
  if (out.title.empty()) out.title = json_member_text(hit, "title");
  return out;
}

}  // namespace wc::downloads
