/*
 * Reads a feed in one forward scan without building a tree. `read_events` cuts the text into start
 * tags, end tags, text runs and resolved characters, and hands each to a `FeedCollector`, which
 * gathers text between tags and files it under the item or the channel when an end tag names a
 * known field. `parse_feed` joins the two and takes the result. Nesting is not checked: a few
 * flags tell whether the scan is inside an item or the channel's image.
 */
#include "podcasts/rss_parser.hpp"

#include <charconv>
#include <cstring>

#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "podcasts/feed_dates.hpp"
#include "podcasts/text.hpp"

namespace wc::podcasts {
namespace {

bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_code_point(std::string& out, char32_t c) { wc::append_utf8(out, c); }

// Text appended as the reader delivers it: CR LF and a lone CR become one LF.
void append_normalised(std::string& out, std::string_view text) {
  // For "a\r\nb" the CR is at 1 and the LF follows, so the text resumes at 3 and the result is
  // "a\nb"; a lone CR resumes one character on.
  for (;;) {
    const void* cr = std::memchr(text.data(), '\r', text.size());
    if (!cr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    out.append(text.substr(0, at));
    out += '\n';
    const auto next = at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
    text.remove_prefix(next);
  }
  out.append(text);
}

// The end of the text run at `i`: the next "<" or "&", or the end.
std::size_t text_run_end(std::string_view s, std::size_t i) {
  const char* begin = s.data() + i;
  const std::size_t rest = s.size() - i;
  const void* lt = std::memchr(begin, '<', rest);
  const std::size_t until = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - begin) : rest;
  // Searched only as far as the "<", so a feed with few ampersands is not scanned to its end again
  // for each run.
  const void* amp = std::memchr(begin, '&', until);
  return i + (amp ? static_cast<std::size_t>(static_cast<const char*>(amp) - begin) : until);
}

std::string lower_name(std::string_view name) {
  std::string out(name);
  for (auto& ch : out) {
    // One non-ASCII byte hands the whole original name to the Unicode routine; the letters already
    // lowered in `out` are dropped with it.
    if (static_cast<unsigned char>(ch) >= 0x80) return unicode_lower(name);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

// One start tag's attributes in order, malformed ones skipped: key, then "=" and a quoted value.
template <typename Visit>
void for_each_attribute(std::string_view s, Visit&& visit) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_xml_blank(s[i])) ++i;
    const std::size_t key_start = i;
    while (i < s.size() && !is_xml_blank(s[i]) && s[i] != '=') ++i;
    const auto key = s.substr(key_start, i - key_start);
    while (i < s.size() && is_xml_blank(s[i])) ++i;
    // A word without "=" is passed over, and the scan goes on at the next word, which may be a
    // proper attribute.
    if (i >= s.size() || s[i] != '=') {
      if (i == key_start) ++i;
      continue;
    }
    ++i;
    while (i < s.size() && is_xml_blank(s[i])) ++i;
    // An unquoted value is not consumed here but read as the next word: in `a=b c="d"` the scan
    // resumes at `b`, finds no "=" after it, and then visits `c`.
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
    const char quote = s[i++];
    const auto close = s.find(quote, i);
    if (close == std::string_view::npos) return;
    // The visitor returns false to stop early; a value without a name is stepped over unseen.
    if (!key.empty() && !visit(key, s.substr(i, close - i))) return;
    i = close + 1;
  }
}

// The value as XML normalises it; none when it holds a reference the reader does not know
// (or an ampersand that begins none).
std::optional<std::string> normalised_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const auto semi = raw.find(';', i + 1);
      // One bad reference gives up the whole value, and `rss_attribute_value` then turns to
      // `lenient_value`. A bare query such as `?a=1&b=2` takes this way.
      if (semi == std::string_view::npos) return std::nullopt;
      auto ch = resolve_entity(raw.substr(i + 1, semi - i - 1));
      if (!ch) return std::nullopt;
      append_code_point(out, *ch);
      i = semi;
    } else {
      // Only blanks written literally become spaces; a line break written as `&#10;` goes through
      // `resolve_entity` above and is kept.
      out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
  }
  return out;
}

// The raw value with only the references it can resolve replaced (names of up to 10 characters).
std::string lenient_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      // Eleven characters hold a name of ten and its semicolon. `semi` counts from the character
      // after the ampersand: in `a&amp;b` it is 3, `i` moves from 1 to 5, and the loop's own step
      // passes the semicolon.
      const auto semi = raw.substr(i + 1, 11).find(';');
      if (semi != std::string_view::npos) {
        if (auto ch = resolve_entity(raw.substr(i + 1, semi))) {
          append_code_point(out, *ch);
          i += semi + 1;
          continue;
        }
      }
    }
    // An ampersand that begins no known reference is copied as it stands, so `?a=1&b=2` comes out
    // unchanged.
    out += raw[i];
  }
  return out;
}

// Builds a `ParsedFeed` from the scan's events. One buffer, `text_`, serves all elements: a start
// tag empties it and an end tag reads it, so a field's value is the text since the latest start
// tag. The open item lives in `item_` and its address in `item_audio_` until the closing tag moves
// both into `feed_`. `base_` is only a view, so its text must outlive the collector, and `take`
// moves the result out, so it is for one use at the end.
class FeedCollector {
 public:
  explicit FeedCollector(std::string_view base) : base_(base) {}

  void start(std::string_view raw_name, std::string_view attributes) {
    text_.clear();
    truncated_ = false;
    const auto name = lower_name(raw_name);
    if (name == "item") {
      in_item_ = true;
      // Starting afresh keeps fields of an item that was never closed, or had no enclosure, out of
      // the next one.
      item_ = FeedItem{};
      item_audio_.reset();
    } else if (name == "enclosure") {
      if (!in_item_) return;
      auto url = rss_attribute_value(attributes, "url");
      if (!url) return;
      auto address = resolve_feed_url(*url, base_);
      if (!address) return;
      auto type = lower_name(rss_attribute_value(attributes, "type").value_or(""));
      // The first usable address is a fallback that a later audio type replaces: video then audio
      // gives the audio, audio then video keeps the audio, and of two audio enclosures the later
      // one wins.
      if (!item_audio_ || type.starts_with("audio")) item_audio_ = std::move(*address);
    } else if (name == "itunes:image") {
      auto href = rss_attribute_value(attributes, "href");
      if (!href) return;
      auto image = resolve_image_url(*href, base_);
      if (!image) return;
      // An item takes its last usable image, but the channel keeps its first, whether that came
      // from here or from the `url` inside its `image` element.
      if (in_item_) item_.image = std::move(*image);
      else if (!feed_.image) feed_.image = std::move(*image);
    } else if (name == "image" && !in_item_) {
      in_channel_image_ = true;
    }
  }

  void end(std::string_view raw_name) {
    const auto name = lower_name(raw_name);
    const bool captured = name == "url" || name == "guid" || name == "title" || name == "author" ||
                          name == "pubdate" || name == "itunes:author" || name == "itunes:duration";
    const std::string value = captured ? collapse_whitespace(text_) : std::string();
    // Repeated fields follow different rules. An item keeps its first non-empty title and its last
    // non-empty guid, while a later date or duration replaces the earlier one even when it is
    // empty. The channel's title and author keep the first non-empty value.
    if (name == "title") {
      if (in_item_) {
        if (item_.title.empty()) item_.title = value;
      } else if (!feed_.title && !value.empty()) {
        feed_.title = value;
      }
    } else if (name == "guid") {
      if (in_item_ && !value.empty()) item_.guid = value;
    } else if (name == "pubdate") {
      if (in_item_) item_.pub_date = value.empty() ? std::nullopt : parse_pub_date(value);
    } else if (name == "itunes:duration") {
      if (in_item_) item_.duration = parse_itunes_duration(value);
    } else if (name == "item") {
      if (in_item_) finish_item();
      in_item_ = false;
    } else if (name == "image") {
      if (!in_item_) in_channel_image_ = false;
    } else if (name == "url") {
      // "url" counts only between the channel's own image tags. An address that does not resolve
      // leaves the image unset, so a later one can still fill it.
      if (!in_item_ && in_channel_image_ && !feed_.image && !value.empty()) feed_.image = resolve_image_url(value, base_);
    } else if (name == "author" || name == "itunes:author") {
      if (!in_item_ && !feed_.author && !value.empty()) feed_.author = value;
    }
  }

  void text(std::string_view piece) {
    if (truncated_) return;
    if (text_.size() + piece.size() > kMaxFeedTextBytes) {
      // The subtraction cannot wrap, because `text_` never exceeds the limit: line-break folding
      // only shortens a piece, and `character` checks for room first. With 1,048,570 bytes held, a
      // piece of 10 gives its first 6.
      piece = piece.substr(0, kMaxFeedTextBytes - text_.size());
      truncated_ = true;
    }
    append_normalised(text_, piece);
  }

  void character(char32_t c) {
    // Four bytes is the longest UTF-8 form of a character. Once set, `truncated_` drops all
    // further text until the next start tag clears it, so nothing is appended after a gap.
    if (truncated_ || text_.size() + 4 > kMaxFeedTextBytes) {
      truncated_ = true;
      return;
    }
    append_code_point(text_, c);
  }

  ParsedFeed take() { return std::move(feed_); }

 private:
  void finish_item() {
    // An item without a usable enclosure is dropped here, which is why each item in the result has
    // an address.
    if (!item_audio_) return;
    item_.audio_url = std::move(*item_audio_);
    item_audio_.reset();
    if (item_.title.empty()) item_.title = "Episode";
    // Items past the limit are discarded but the scan goes on, so channel fields that come after
    // them are still collected.
    if (feed_.items.size() < kMaxFeedItems) feed_.items.push_back(std::move(item_));
    item_ = FeedItem{};
  }

  std::string_view base_;
  ParsedFeed feed_;
  FeedItem item_;
  std::optional<std::string> item_audio_;
  bool in_item_ = false;
  bool in_channel_image_ = false;
  std::string text_;
  bool truncated_ = false;
};

bool starts_at(std::string_view s, std::size_t i, std::string_view prefix) { return s.substr(i, prefix.size()) == prefix; }

// The ">" that ends a start tag or a declaration ("<!DOCTYPE ... [ ... ]>"), outside quoted
// values and, for declarations, outside brackets. Nothing inside a declaration is read, so no
// entity it defines is ever expanded.
std::size_t markup_end(std::string_view s, std::size_t i, bool brackets) {
  int depth = 0;
  char quote = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (brackets && c == '[') {
      ++depth;
    } else if (brackets && c == ']') {
      // A stray "]" is ignored; a negative depth would keep the closing ">" from being recognised.
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The streaming pass: each markup construct and text run is delivered as it is met; a construct
// that does not end before the text does ends the pass.
void read_events(std::string_view s, FeedCollector& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '&') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != ';' && s[j] != '&' && s[j] != '<') ++j;
      // A known reference becomes one character; an unknown one such as `&nbsp;` is delivered as
      // written. Without a semicolon before the next "&" or "<", the stretch is plain text and the
      // scan resumes at that character, so in `&a&amp;` the second ampersand still gets its turn.
      if (j < s.size() && s[j] == ';') {
        const auto name = s.substr(i + 1, j - i - 1);
        if (auto ch = resolve_entity(name)) out.character(*ch);
        else out.text(s.substr(i, j - i + 1));
        i = j + 1;
      } else {
        out.text(s.substr(i, j - i));
        i = j;
      }
      continue;
    }
    if (c != '<') {
      const std::size_t j = text_run_end(s, i);
      out.text(s.substr(i, j - i));
      i = j;
      continue;
    }
    // Comments and CDATA also begin with "<!", so they must be tested before the general
    // declaration. Their content may hold lone quotes or brackets, which `markup_end` would try to
    // pair.
    if (starts_at(s, i, "<!--")) {
      const auto close = s.find("-->", i + 4);
      if (close == std::string_view::npos) return;
      i = close + 3;
    } else if (starts_at(s, i, "<![CDATA[")) {
      const auto close = s.find("]]>", i + 9);
      if (close == std::string_view::npos) return;
      // Delivered raw: `&amp;` inside CDATA stays five characters.
      out.text(s.substr(i + 9, close - i - 9));
      i = close + 3;
    } else if (starts_at(s, i, "<!")) {
      const auto close = markup_end(s, i + 2, true);
      if (close == std::string_view::npos) return;
      i = close + 1;
    } else if (starts_at(s, i, "<?")) {
      const auto close = s.find("?>", i + 2);
      if (close == std::string_view::npos) return;
      i = close + 2;
    } else if (starts_at(s, i, "</")) {
      const auto close = s.find('>', i + 2);
      if (close == std::string_view::npos) return;
      auto name = s.substr(i + 2, close - i - 2);
      while (!name.empty() && is_xml_blank(name.back())) name.remove_suffix(1);
      out.end(name);
      i = close + 1;
    } else {
      const auto close = markup_end(s, i + 1, false);
      if (close == std::string_view::npos) return;
      auto inner = s.substr(i + 1, close - i - 1);
      const bool empty_element = !inner.empty() && inner.back() == '/';
      if (empty_element) inner.remove_suffix(1);
      std::size_t name_end = 0;
      while (name_end < inner.size() && !is_xml_blank(inner[name_end]) && inner[name_end] != '/') ++name_end;
      const auto name = inner.substr(0, name_end);
      out.start(name, inner.substr(name_end));
      // A self-closed tag reports its end as well, so `<a/>` acts like `<a></a>`.
      if (empty_element) out.end(name);
      i = close + 1;
    }
  }
}

}  // namespace

std::optional<char32_t> resolve_entity(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  int base = 10;
  auto digits = name.substr(1);
  // `#x41` is read in base 16 as 65, the letter A, and `#65` gives the same. The size check above
  // guarantees that `digits[0]` exists.
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char d : digits) {
    const bool ok = base == 10 ? (d >= '0' && d <= '9') : std::isxdigit(static_cast<unsigned char>(d)) != 0;
    if (!ok) return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A number too large for 32 bits, such as `#4294967296`, fails here rather than wrapping to a
  // small value.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<std::string> rss_attribute_value(std::string_view attributes, std::string_view key) {
  std::optional<std::string> found;
  for_each_attribute(attributes, [&](std::string_view k, std::string_view raw) {
    if (k != key) return true;
    auto value = normalised_value(raw);
    found = value ? std::move(*value) : lenient_value(raw);
    // The first attribute of that name decides, even when it is blank: `url="" url="x"` gives
    // none.
    return false;
  });
  if (!found) return std::nullopt;
  const auto trimmed = trim_white_space(*found);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A feed cut off in the middle is no error: the scan just stops, and the items closed before that
// point are returned.
ParsedFeed parse_feed(std::string_view text, std::string_view base) {
  FeedCollector collector(base);
  read_events(text, collector);
  return collector.take();
}

}  // namespace wc::podcasts
