#pragma once
// Text helpers of the podcast readers: blanks collapsed, and web addresses taken from
// feeds and from the pages.
#include <optional>
#include <string>
#include <string_view>

namespace wc::podcasts {

// Splits at Unicode white space and control characters, drops empty pieces and joins the rest
// with single blanks. Invalid UTF-8 passes through unchanged.
std::string collapse_whitespace(std::string_view text);

// The text as an absolute http or https address in its normalised form, joined to `base` when
// it is relative (`base` empty: only absolute addresses count). Feeds write addresses loosely,
// so blanks are encoded, tabs and line breaks dropped and backslashes read as slashes first.
std::optional<std::string> resolve_feed_url(std::string_view text, std::string_view base);
// `resolve_feed_url`, else the trimmed text itself (data: and other schemes pass unchanged);
// none for an empty text.
std::optional<std::string> resolve_image_url(std::string_view text, std::string_view base);
// A trimmed absolute http or https address; none for anything else.
std::optional<std::string> parse_web_url(std::string_view text);

}  // namespace wc::podcasts
