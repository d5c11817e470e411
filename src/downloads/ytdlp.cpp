#include "downloads/ytdlp.hpp"

#include <iterator>

#include "core/tools.hpp"
#include "core/white_space.hpp"

namespace wc::downloads {

std::optional<ProcessCommand> ytdlp_youtube_command() {
  auto command = ytdlp_command();
  if (!command) return std::nullopt;
  command->arg("--extractor-args").arg("youtube:player_client=default,tv,mweb,web_safari");
  return command;
}

std::vector<std::string> ytdlp_safety_args(ConverterSite site, const SiteConfig& config) {
  return {"--ignore-config", "--no-geo-bypass", "--no-cookies", "--no-cookies-from-browser", "--use-extractors",
          config.extractors[static_cast<std::size_t>(site)]};
}

std::vector<std::string> ytdlp_format_args(ConverterSite site, const SiteConfig& config) {
  auto args = ytdlp_safety_args(site, config);
  if (site == ConverterSite::soundcloud) {
    args.emplace_back("-f");
    args.emplace_back("ba[format_id!*=preview]/b[format_id!*=preview]");
  } else if (site == ConverterSite::vimeo) {
    args.emplace_back("--check-formats");
  }
  return args;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string ytdlp_error_message(const std::vector<std::string>& lines, ConverterSite site) {
  auto chosen = lines.rend();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->size() >= 6 && it->starts_with("ERROR:")) {
      chosen = it;
      break;
    }
  }
  if (chosen == lines.rend() && !lines.empty()) chosen = lines.rbegin();
  std::string_view message = chosen != lines.rend() ? std::string_view(*chosen) : std::string_view();
  while (message.starts_with("ERROR:")) message.remove_prefix(6);
  message = trim_white_space(message);
  // yt-dlp puts a "\r" between "ERROR: " and its downloader's text ("[download] Got error: ..."),
  // and a reader that breaks lines there hands that text over as the next line.
  if (message.empty() && chosen != lines.rend() && chosen != lines.rbegin())
    message = trim_white_space(*std::prev(chosen));
  if (site == ConverterSite::youtube) {
    if (message.empty()) return "UNKNOWN_ERROR";
    if (auto known = known_failure(message)) return site_error_line(*known, message);
    return std::string(message);
  }
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  if (ytdlp_output_outdated(joined)) {
    // The caller updates yt-dlp and runs once more on this text, so it keeps the marker: a
    // known failure is told in our words only when its own line carries the marker too.
    auto known = known_failure(message);
    if (known && ytdlp_output_outdated(message)) return site_error_line(*known, message);
    return std::string(message);
  }
  return site_error_line(site_classify_error(joined, site), message);
}

}  // namespace wc::downloads
