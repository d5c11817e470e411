/*
 * Makes text usable as a file name and finds a free path for it. The cleaning, device-name and
 * length steps are independent string functions that a caller can chain, while unique_file_name
 * asks a replaceable predicate whether a path is taken and shortens stems itself through
 * utf8_prefix.
 */
#include "core/file_names.hpp"

#include "core/white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace wc {
namespace {

bool is_forbidden(char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return static_cast<unsigned char>(c) < 0x20;
  }
}

}  // namespace

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character, so it moves back to the lead byte: "aé" cut to 2 bytes gives "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

namespace {

// Splits at the last "." unless the name starts with it (".hidden" has no extension).
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};  // extension keeps its dot
}

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

}  // namespace

std::string clean_file_name(std::string_view text) {
  // The replaced characters are all ASCII, which never occurs inside a multi-byte
  // UTF-8 sequence, so a byte-wise pass replaces exactly those code points.
  std::string out(text);
  for (char& c : out)
    if (is_forbidden(c)) c = '-';
  return std::string(trim_white_space(out));
}

std::string escape_reserved_device_name(std::string_view name) {
  // Only the part before the first dot decides, in any ASCII case: "con.mp3" becomes "_con.mp3",
  // while "Concert.mp3" is left alone.
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (std::ranges::find(kDeviceNames, stem) != kDeviceNames.end())
    return "_" + std::string(name);
  // A name made of nothing but blanks and dots comes out empty.
  auto end = name.find_last_not_of(" .");
  return std::string(end == std::string_view::npos ? std::string_view{} : name.substr(0, end + 1));
}

std::string fit_file_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  auto [stem, extension] = split_extension(name);
  // An extension that fills the limit leaves no room for a stem, so the name is cut as a whole and
  // the extension is not preserved.
  if (extension.size() >= max_bytes || stem.empty())
    return std::string(utf8_prefix(name, max_bytes));
  // With a limit of 255 and ".flac", the stem gets at most 250 bytes.
  std::string out(utf8_prefix(stem, max_bytes - extension.size()));
  out += extension;
  return out;
}

bool path_taken(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path, ec);
  // Errors other than a missing path give a different file type, so a path that cannot be examined
  // counts as taken.
  return status.type() != std::filesystem::file_type::not_found;
}

std::optional<std::filesystem::path> unique_file_name(const std::filesystem::path& path,
                                                      const PathTaken& taken) {
  // A free path is returned untouched, without the default stem or extension. Nothing is created
  // here, so the answer holds only for the moment of the check.
  if (!taken(path)) return path;
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  // The dot goes because the suffix format below supplies its own.
  if (!extension.empty()) extension.erase(0, 1);
  if (stem.empty()) stem = "Datei";
  if (extension.empty()) extension = "mp3";
  const auto folder = path.parent_path();
  for (int n = 2; n <= 999; ++n) {
    // A long stem is shortened so that the numbered name still fits.
    std::string suffix = fmt::format(" ({}).{}", n, extension);
    // For n = 2 and "mp3" the suffix " (2).mp3" takes 8 bytes, which leaves 247 for the stem.
    std::string name = suffix.size() < kMaxFileNameBytes
                           ? std::string(utf8_prefix(stem, kMaxFileNameBytes - suffix.size())) + suffix
                           : stem + suffix;
    auto candidate = folder / name;
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace wc
