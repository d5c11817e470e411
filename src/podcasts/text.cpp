/*
 * Turns loosely written feed text into tidy text and absolute http or https addresses. An address
 * is trimmed, encoded byte by byte, given its IPv6 brackets back, parsed by Boost.URL, joined to
 * the base when it has no scheme, and brought to one spelling by `finish`. The order matters: the
 * parser refuses raw blanks, and the bracket repair looks for the encoded form. A step that fails
 * gives nullopt, and no state is kept between calls.
 */
#include "podcasts/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/white_space.hpp"

namespace wc::podcasts {
namespace {

// Decodes one UTF-8 sequence at `i`; answers the code point and its length, or -1 for a
// malformed sequence (taken as one byte).
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  // Stray continuation bytes, leads above F4 and sequences cut off by the end count as one byte,
  // so the caller always moves on and `s[i + k]` below stays in range.
  if (n == 0 || b > 0xF4 || i + n > s.size()) return {char32_t(-1), 1};
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. C3 A9
  // starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
  char32_t c = b & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {char32_t(-1), 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, n};
}

bool is_space_or_control(char32_t c) {
  if (c <= 0x20) return true;
  if (c < 0x7F) return false;
  if (c <= 0xA0) return true;  // DEL, C1 controls, U+0085, U+00A0
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Brings a loosely written address into a form the URL parser takes: tabs and line breaks
// dropped, backslashes as slashes, and every byte outside the printable ASCII set (blanks,
// quotes, angle brackets, non-ASCII) percent-encoded; a "%" not starting an escape is encoded.
std::string pre_normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool in_fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '#' && !in_fragment) {
      in_fragment = true;
      out += '#';
      continue;
    }
    if (c == '\\' && !in_fragment) {
      out += '/';
      continue;
    }
    const bool plain = c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '`' && c != '{' &&
                       c != '}' && c != '|' && c != '^' && c != '[' && c != ']' && !(in_fragment && c == '#');
    // Escapes already present are kept, so nothing is encoded twice: "%20" stays as it is, while
    // "50%" becomes "50%25".
    const bool escape = c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
    if (plain && (c != '%' || escape)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Brackets of an IPv6 host must survive the encoding above.
std::string restore_ipv6_brackets(std::string text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return text;
  const auto host = scheme_end + 3;
  if (text.compare(host, 3, "%5B") != 0) return text;
  const auto close = text.find("%5D", host);
  const auto slash = text.find('/', host);
  if (close == std::string::npos || (slash != std::string::npos && close > slash)) return text;
  text.replace(close, 3, "]");
  text.replace(host, 3, "[");
  return text;
}

std::optional<std::string> finish(boost::urls::url& u) {
  u.normalize_scheme();
  if (u.scheme() != "http" && u.scheme() != "https") return std::nullopt;
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  std::string host(u.encoded_host());
  for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  u.set_encoded_host(host);
  const bool default_port = u.has_port() && ((u.scheme() == "http" && u.port() == "80") ||
                                             (u.scheme() == "https" && u.port() == "443") || u.port().empty());
  if (default_port) u.remove_port();
  if (!u.encoded_path().empty()) u.normalize_path();
  std::string text(u.buffer());
  // An empty path is written as "/".
  const auto authority = text.find("://") + 3;
  const auto path = text.find_first_of("/?#", authority);
  if (path == std::string::npos) text += '/';
  else if (text[path] != '/') text.insert(path, 1, '/');
  return text;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [c, n] = next_code_point(text, i);
    if (c != char32_t(-1) && is_space_or_control(c)) {
      // A blank is only remembered here and written before the next visible character. Leading
      // blanks are dropped because `out` is still empty, trailing ones because nothing follows: "
      // a \t b " gives "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::optional<std::string> resolve_feed_url(std::string_view text, std::string_view base) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // The parsed reference is a view into `prepared`, which therefore has to live until the end of
  // the function.
  const auto prepared = restore_ipv6_brackets(pre_normalise(trimmed));
  auto reference = boost::urls::parse_uri_reference(prepared);
  if (!reference) return std::nullopt;
  // An address with its own scheme never uses `base`; another scheme such as ftp is refused in
  // `finish`.
  if (reference->has_scheme()) {
    boost::urls::url u(*reference);
    return finish(u);
  }
  if (base.empty()) return std::nullopt;
  const auto base_text = restore_ipv6_brackets(pre_normalise(trim_white_space(base)));
  auto base_url = boost::urls::parse_uri(base_text);
  if (!base_url) return std::nullopt;
  boost::urls::url u;
  if (!boost::urls::resolve(*base_url, *reference, u)) return std::nullopt;
  return finish(u);
}

std::optional<std::string> resolve_image_url(std::string_view text, std::string_view base) {
  if (auto url = resolve_feed_url(text, base)) return url;
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> parse_web_url(std::string_view text) { return resolve_feed_url(text, {}); }

}  // namespace wc::podcasts
