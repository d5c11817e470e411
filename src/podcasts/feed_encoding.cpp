/*
 * Turns the raw bytes of a feed into UTF-8 text. detect_feed_encoding judges by the leading bytes
 * and then by the XML declaration, and decode_with picks a decoder by the encoding's name.
 * feed_text_in_place is the short way for bytes that already are well-formed UTF-8; when it
 * answers none, decode_feed_text builds a converted copy. Malformed input does not stop the
 * decoding, as U+FFFD stands in for what cannot be read. The steps are tied together by exact,
 * lower-case encoding names, so a name has to be spelled alike in both tables and in the
 * comparisons.
 */
#include "podcasts/feed_encoding.hpp"

#include <re2/re2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace wc::podcasts {
namespace {

// Serves both tables: kLabels maps a label to an encoding name, while kIcuNames maps that encoding
// name, now in `label`, to an ICU converter name in `encoding`.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The web's encoding labels (lower case) and the encodings they name.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"}, {"utf-8", "utf-8"},
    {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"}, {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"}, {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"}, {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"}, {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"}, {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"}, {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"}, {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"}, {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"}, {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"}, {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"}, {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"}, {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"}, {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"}, {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// The converter ICU knows each encoding by.
constexpr Label kIcuNames[] = {
    {"ibm866", "ibm-866_P100-1995"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"}, {"iso-8859-5", "ISO-8859-5"}, {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"}, {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"}, {"iso-8859-13", "ISO-8859-13"}, {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"}, {"iso-8859-16", "ISO-8859-16"}, {"koi8-r", "KOI8-R"}, {"koi8-u", "KOI8-U"},
    {"macintosh", "macintosh"}, {"windows-874", "windows-874"}, {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"}, {"windows-1253", "windows-1253"}, {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"}, {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"}, {"x-mac-cyrillic", "x-mac-cyrillic"}, {"gbk", "gb18030"},
    {"gb18030", "gb18030"}, {"big5", "Big5-HKSCS"}, {"euc-jp", "EUC-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "windows-31j"}, {"euc-kr", "windows-949"},
};

// Bytes 80..9F of windows-1252; the five the code page leaves open map to the C1 controls.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one code point in one to four bytes. It does not check for surrogates, so callers have to
// pair or replace them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte carries the top bits and each following byte six more: U+00E9 gives 0xC0 | 3
    // and 0x80 | 0x29, the bytes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+1F600 comes out as F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads the bytes at `i` and `i + 1`, so the caller must have checked that both exist. Going
  // through unsigned char keeps bytes from 0x80 up from being sign-extended into the other half.
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A pair needs four bytes from `i` on, the last of them at i + 3.
      if (i + 3 < bytes.size()) {
        const char16_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600. The extra step of 2 together with the loop's own passes both units.
          append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      } else {
        // A lead unit at the end, with or without a stray byte after it: one replacement.
        append_utf8(out, kReplacement);
        return out;
      }
      // Only the lone lead unit is replaced; the unit after it is read again in the next round, so
      // a normal character there is kept.
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A trail unit that no lead unit came before.
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  // An odd byte count leaves one byte over, which becomes a single replacement.
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  // Room for some growth, since bytes from 0x80 up take two or three bytes in UTF-8.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    // Below 0x80 the byte is ASCII and from 0xA0 up it equals its code point; only the 32 values
    // between need the table, where 0x80 is index 0 and gives U+20AC.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out += ch;
    else if (b < 0xA0) append_utf8(out, kWindows1252High[b - 0x80]);
    else append_utf8(out, b);
  }
  return out;
}

// ICU's converters write their own substitute (U+001A for some); the web's decoders write
// U+FFFD for every malformed or unmapped sequence.
void write_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
  // The later reasons are reset, close and clone notices, not bad input, and must write nothing.
  // For the others the error has to be cleared, or ICU would stop the conversion at this sequence.
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  static const UChar fffd = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, error);
}

std::optional<std::string> decode_with_icu(std::string_view icu_name, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU wants a NUL-terminated name, which a string_view does not promise, hence the temporary
  // string. The unique_ptr closes the converter on every way out.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(std::string(icu_name).c_str(), &status),
                                                                &ucnv_close);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), write_replacement, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  // Output goes through this fixed buffer in pieces, so the size of the UTF-16 text need not be
  // known beforehand.
  std::vector<UChar> units(64 * 1024);
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  for (;;) {
    UChar* target = units.data();
    // Has to be reset in every round: ICU functions return at once when they are handed a failed
    // status, and the previous round may have left the overflow error there.
    status = U_ZERO_ERROR;
    // ICU moves `source` and `target` forward, so the next round goes on where this one stopped.
    // The flush flag is true from the start because the whole input is already present; it makes a
    // sequence cut off at the end count as malformed.
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end, nullptr, true,
                   &status);
    // Wraps the buffer without copying it; false says that the units are not NUL-terminated. The
    // piece must not outlive this round, since the buffer is written again.
    icu::UnicodeString piece(false, units.data(), static_cast<int32_t>(target - units.data()));
    piece.toUTF8String(out);
    // A full buffer is the normal sign that more output is waiting, not a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return std::nullopt;
    break;
  }
  return out;
}

// Whether every byte is ASCII, eight at a time.
std::size_t ascii_prefix(std::string_view bytes) {
  // The result is the number of ASCII bytes at the front, which equals the size when there are no
  // others.
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block;
    // memcpy reads the eight bytes at any alignment. The mask tests the top bit of each byte; a
    // hit only ends the fast loop, and the loop after it finds the exact position and also handles
    // a tail shorter than eight.
    std::memcpy(&block, bytes.data() + i, 8);
    if (block & 0x8080808080808080ULL) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

const RE2& feed_encoding_pattern() {
  // Compiled once on first use and then shared. [^>] keeps the search inside the declaration, so
  // an encoding attribute further down the document is not taken.
  static const RE2 pattern(R"((?i)<\?xml[^>]*?encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])");
  return pattern;
}

}  // namespace

namespace {

// A half-open range that gets one U+FFFD. `end` is always greater than `at`, which is what lets
// the loop in sanitize_utf8 move on.
struct Malformed {
  std::size_t at;   // first byte of the malformed sequence
  std::size_t end;  // where decoding goes on
};

// The next malformed UTF-8 sequence from `i` on (its maximal part), or none.
std::optional<Malformed> next_malformed(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    // ASCII runs are skipped in blocks, so mostly English feeds seldom reach the checks below.
    i += ascii_prefix(s.substr(i));
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    // The range allowed for the first byte after the lead. E0 and F0 raise the lower bound to
    // refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4 does so to stay
    // within U+10FFFF.
    unsigned lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lower = 0xA0;
    else if (b == 0xED) need = 2, upper = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lower = 0x90;
    else if (b == 0xF4) need = 3, upper = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    // No sequence starts with this byte: it is a stray continuation byte, C0, C1 or anything from
    // F5 up. It is bad on its own.
    if (need == 0) return Malformed{i, i + 1};
    std::size_t j = i + 1, seen = 0;
    while (seen < need && j < s.size()) {
      const auto t = static_cast<unsigned char>(s[j]);
      if (t < lower || t > upper) break;
      ++j, ++seen;
      // The narrowed range holds for the second byte only; later ones may be anything from 80 to
      // BF.
      lower = 0x80, upper = 0xBF;
    }
    // The byte that broke the sequence is not part of it. In E2 82 41 the first two bytes are one
    // malformed sequence, and 41 is still read as "A". A sequence cut off by the end of the text
    // is reported the same way.
    if (seen != need) return Malformed{i, j};
    i = j;
  }
  return std::nullopt;
}

}  // namespace

std::string sanitize_utf8(std::string_view s) {
  // Valid runs are copied whole; only a malformed sequence ends a run.
  auto bad = next_malformed(s, 0);
  if (!bad) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  // Start of the valid text not copied yet. For the bytes 61 FF 62, "a" is copied, FF is replaced,
  // `run` becomes 2, and the append after the loop adds "b".
  std::size_t run = 0;
  for (; bad; bad = next_malformed(s, bad->end)) {
    out.append(s.substr(run, bad->at - run));
    append_utf8(out, kReplacement);
    run = bad->end;
  }
  out.append(s.substr(run));
  return out;
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '\n' ||
                            label.front() == '\r' || label.front() == '\f'))
    label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '\n' ||
                            label.back() == '\r' || label.back() == '\f'))
    label.remove_suffix(1);
  // The table holds lower-case labels, so " UTF8 " is trimmed and lowered before it can match
  // "utf8". The returned view points at the table's literal, not at this local string.
  std::string lowered(label);
  for (auto& ch : lowered)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  for (const auto& entry : kLabels)
    if (entry.label == lowered) return entry.encoding;
  return std::nullopt;
}

std::string decode_with(std::string_view encoding, std::string_view bytes) {
  if (encoding == "utf-8") return sanitize_utf8(bytes);
  if (encoding == "utf-16le") return decode_utf16(bytes, false);
  if (encoding == "utf-16be") return decode_utf16(bytes, true);
  if (encoding == "windows-1252") return decode_windows_1252(bytes);
  // These encodings are not decoded at all: the whole input, however long, becomes one U+FFFD.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") {
    std::string out;
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x80) out += ch;
      else append_utf8(out, 0xF780 + b - 0x80);
    }
    return out;
  }
  for (const auto& entry : kIcuNames)
    if (entry.label == encoding)
      if (auto text = decode_with_icu(entry.encoding, bytes)) return std::move(*text);
  // Reached when the name is in no table or ICU could not open or finish the conversion; the bytes
  // are then read as UTF-8, so the caller gets text in any case.
  return sanitize_utf8(bytes);
}

FeedEncoding detect_feed_encoding(std::string_view body) {
  const auto starts = [&](std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; };
  // A byte order mark outranks the declaration, and its length is returned as `skip` so that the
  // mark does not end up in the text.
  if (starts("\xEF\xBB\xBF")) return {"utf-8", 3};
  if (starts("\xFF\xFE")) return {"utf-16le", 2};
  if (starts("\xFE\xFF")) return {"utf-16be", 2};
  // UTF-16 without a mark is recognised by how "<?" looks in it. The explicit length is needed
  // because the literal holds NUL bytes, at which a plain conversion would stop.
  if (starts(std::string_view("<\0?\0", 4))) return {"utf-16le", 0};
  if (starts(std::string_view("\0<\0?", 4))) return {"utf-16be", 0};

  // The declaration stands at the front, so 512 bytes are enough to look at. They are cleaned
  // first because RE2 reads its input as UTF-8, and the cut may split a character.
  const auto head = sanitize_utf8(body.substr(0, 512));
  std::string label;
  if (RE2::PartialMatch(head, feed_encoding_pattern(), &label)) {
    const auto encoding = encoding_for_label(label);
    // A declaration that could be read byte by byte cannot be in UTF-16, so such a label is
    // ignored and falls to UTF-8 below, as do unknown labels.
    if (encoding && *encoding != "utf-8" && *encoding != "utf-16le" && *encoding != "utf-16be") return {*encoding, 0};
  }
  return {"utf-8", 0};
}

std::string decode_feed_text(std::string_view body) {
  const auto found = detect_feed_encoding(body);
  // The mark is cut off here, before any decoder runs.
  return decode_with(found.encoding, body.substr(found.skip));
}

std::optional<std::string_view> feed_text_in_place(std::string_view body) {
  const auto found = detect_feed_encoding(body);
  // Another encoding needs a converted copy, which a view cannot give.
  if (found.encoding != "utf-8") return std::nullopt;
  const auto text = body.substr(found.skip);
  // One malformed sequence is enough to refuse, since replacing it would mean changing the bytes.
  // The view returned otherwise is valid only as long as the caller's `body`.
  if (next_malformed(text, 0)) return std::nullopt;
  return text;
}

}  // namespace wc::podcasts
