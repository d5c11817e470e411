#pragma once
// Unicode case mapping, normalisation and character classes (ICU underneath), independent of
// the user's locale. Invalid UTF-8 comes out with U+FFFD in place of the bad bytes.
#include <string>
#include <string_view>

namespace wc {

// Full case mappings: one character may become several ("ß" upper-cased is "SS"). ASCII text
// (most keys, names and extensions) is lowered without ICU, with the same result.
std::string unicode_lower(std::string_view text);
// Only A-Z lowered, every other byte kept: for protocol texts such as schemes, hosts, header
// names and the keys FFmpeg prints.
std::string ascii_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
// The first character upper-cased (full mapping), the rest unchanged.
std::string capitalize_first(std::string_view text);

// Canonical composition and compatibility decomposition.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkd(std::string_view text);

// A letter or a number of any script (the general categories L* and N*).
bool is_unicode_alphanumeric(char32_t c);

// The code points of a UTF-8 text, malformed sequences as U+FFFD; and back.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

// Only the bytes that are valid UTF-8; every malformed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace wc
