#pragma once
// How every site-bound yt-dlp run is started: the command with its UTF-8 environment and the
// YouTube player-client arguments, the fixed safety and format arguments, the reduction of a
// failed run's error output to one text, and the test for output that shows an outdated yt-dlp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "downloads/sites.hpp"

namespace wc::downloads {

// ytdlp_command() with "--extractor-args" "youtube:player_client=default,tv,mweb,web_safari"
// first; none when no yt-dlp is found.
std::optional<ProcessCommand> ytdlp_youtube_command();

// "--ignore-config", "--no-geo-bypass", "--no-cookies", "--no-cookies-from-browser",
// "--use-extractors", the site's extractor pattern.
std::vector<std::string> ytdlp_safety_args(ConverterSite site, const SiteConfig& config);
// The safety arguments and the site's own format arguments.
std::vector<std::string> ytdlp_format_args(ConverterSite site, const SiteConfig& config);

// The error text of a failed run from its error lines. The message is that of the last
// "ERROR:" line (else the last line; an "ERROR:" line with nothing after it takes the next one). For YouTube: a known failure as its site error text with
// the message after ": ", else the message itself, "UNKNOWN_ERROR" when empty; for the other
// sites the site error text with the message, unless the output shows an outdated yt-dlp (then
// the message).
std::string ytdlp_error_message(const std::vector<std::string>& lines, ConverterSite site);

// The lines of an output text, line ends (LF, CRLF) removed.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace wc::downloads
