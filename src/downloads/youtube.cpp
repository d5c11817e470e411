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
