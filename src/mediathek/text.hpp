#pragma once
// Value readings and text helpers every Mediathek source shares: HTML fragments to plain
// text, lenient JSON readings, URL and channel tests, the Spanish local-time reader.
// All are pure functions; their patterns are compiled once and shared by all threads.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mediathek/records.hpp"

namespace wc::mediathek {

// Tags out, line breaks kept, entities decoded (NFC afterwards), blanks folded, trimmed.
std::string html_to_text(std::string_view html);
// The three addresses with `hls` set when at least one is present and all present are HLS.
MtLinks mt_links_new(std::optional<std::string> low, std::optional<std::string> standard,
                     std::optional<std::string> hd);
bool mediathek_is_hls(std::string_view address);

// The object elements of an array value, in order; none for anything else.
std::vector<const nlohmann::json*> json_array_objects(const nlohmann::json* value);
// Members that may be missing: null pointer when absent or when `object` is no object.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
const nlohmann::json* member(const nlohmann::json* object, std::string_view key);
// A member's text when it is a string.
std::optional<std::string> string_member(const nlohmann::json* object, std::string_view key);

// true/false, or the integers 1/0; nothing for anything else.
std::optional<bool> json_truth(const nlohmann::json* value);
// Whole numbers: integers in the signed range, or finite floats without fraction below 9e18.
std::optional<std::int64_t> json_integer(const nlohmann::json* value);
// Integers, floats truncated (finite, below 9e18), booleans as 0/1.
std::optional<std::int64_t> json_integer_lenient(const nlohmann::json* value);
// The Spanish source's lenient readings: strings as they are (numbers, booleans as text) and
// integers read from numbers or strings, 0 for anything else.
std::string json_value_text(const nlohmann::json* value);
std::int64_t json_value_int(const nlohmann::json* value);
// Shortest decimal text that reads back as the same double ("1950", "1.5").
std::string shortest_number_text(double value);

bool is_ascii_digits(std::string_view text);
bool is_line_break(char32_t c);
bool is_unicode_white_space(char32_t c);
// White space off both ends, but a line break at an end stays.
std::string trim_except_line_breaks(std::string_view text);

// "dd-mm-YYYY HH:MM:SS" in Spanish local time (CET/CEST) to Unix seconds.
std::optional<double> parse_rtve_datetime(std::string_view text);

// The trimmed text when it is an absolute http or https address; nothing otherwise.
std::optional<std::string> mediathek_valid_url(std::string_view text);
// `reference` resolved against `base` (relative references, absolute ones unchanged); only
// http and https results count.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);
// "ARTE.DE" shows as "arte", "PHOENIX" as "phoenix", "3SAT" as "3sat", "KIKA" as "KiKA".
std::string mediathek_channel_display(std::string_view channel);
bool text_contains_ci(std::string_view text, std::string_view part);
// 1 to 120 characters of A-Z, a-z, 0-9, ".", "_", "-".
bool archive_identifier_ok(std::string_view identifier);
// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" and those of `also_kept` as %XX (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view also_kept = {});

}  // namespace wc::mediathek
