/*
 * Turns stream titles, station name and date into the path a recording is saved under. For a song,
 * the name and folder patterns are expanded by the same template function, but slashes split only
 * the folder pattern into directories; in the name they become hyphens. A whole show skips the
 * patterns and goes straight into the radio folder under its cleaned title. Both end in the same
 * step, which appends the extension and applies the byte limit.
 */
#include "radio/track_naming.hpp"

#include "core/file_names.hpp"
#include "core/white_space.hpp"

namespace wc::radio {
namespace fs = std::filesystem;
namespace {

// Counted in characters, not bytes: 120 four-byte characters take 480 bytes, so file_name still
// has to apply its own limit.
constexpr std::size_t kNameCharacters = 120;
constexpr std::string_view kFallbackName = "Aufnahme";
// Room for the " (n)" a taken name may get.
constexpr std::size_t kNumberRoom = 6;

// The search resumes behind the inserted text, so a replacement is not scanned again within one
// call. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string_view pattern_or(const std::optional<std::string>& pattern, std::string_view fallback) {
  return pattern && !is_blank(*pattern) ? std::string_view(*pattern) : fallback;
}

// "<name>.<extension>" within the byte limit of a file name.
std::string file_name(std::string_view name, std::string_view extension) {
  std::string full(name);
  full += '.';
  full += extension;
  // Six bytes hold a number of up to three digits, as in " (999)".
  return fit_file_name(full, kMaxFileNameBytes - kNumberRoom);
}

std::string song_name(const SongNaming& naming) {
  auto name = expand_name_template(pattern_or(naming.namePattern, "%streamtitle%"), naming.artist, naming.title,
                                   naming.streamTitle, naming.stationName, naming.date);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  while (name.find("  ") != std::string::npos) replace_all(name, "  ", " ");
  // Strips what an empty placeholder leaves behind: "%artist% - %title%" without an artist gives "
  // - Song", which becomes "Song". A name of only blanks and hyphens ends up empty and moves on to
  // the fallbacks.
  const auto first = name.find_first_not_of(" -");
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" -") - first + 1);
  for (const auto* fallback : {&naming.streamTitle, &naming.stationName}) {
    if (!name.empty()) break;
    name = clean_file_name(*fallback);
  }
  if (name.empty()) name = kFallbackName;
  name = escape_reserved_device_name(first_characters(name, kNameCharacters));
  // A name of dots alone would otherwise become a hidden file with no name.
  return name.empty() ? std::string(kFallbackName) : name;
}

}  // namespace

ArtistTitle split_artist_title(std::string_view stream_title) {
  constexpr std::string_view kSeparator = " - ";
  const auto at = stream_title.find(kSeparator);
  // Without a separator the text is passed on untrimmed.
  if (at == std::string_view::npos) return {"", std::string(stream_title)};
  return {std::string(trim_white_space(stream_title.substr(0, at))),
          std::string(trim_white_space(stream_title.substr(at + kSeparator.size())))};
}

std::string expand_name_template(std::string_view pattern, std::string_view artist, std::string_view title,
                                 std::string_view stream_title, std::string_view station_name, std::string_view date) {
  std::string text(pattern);
  replace_all(text, "%artist%", clean_file_name(artist));
  replace_all(text, "%title%", clean_file_name(title));
  replace_all(text, "%streamtitle%", clean_file_name(stream_title));
  replace_all(text, "%station%", clean_file_name(station_name));
  replace_all(text, "%date%", date);
  return text;
}

fs::path song_destination(const fs::path& radio_dir, const SongNaming& naming, std::string_view extension) {
  fs::path folder = radio_dir;
  const auto folder_pattern = pattern_or(naming.folderPattern, "");
  if (!folder_pattern.empty()) {
    const auto expanded = expand_name_template(folder_pattern, naming.artist, naming.title, naming.streamTitle,
                                               naming.stationName, naming.date);
    std::size_t start = 0;
    while (start <= expanded.size()) {
      auto end = expanded.find_first_of("/\\", start);
      if (end == std::string::npos) end = expanded.size();
      const auto piece = trim_white_space(std::string_view(expanded).substr(start, end - start));
      // Must advance before the skip below, or a dropped piece would be read forever.
      start = end + 1;
      // Keeps ".." from climbing out and a leading slash from making the path absolute:
      // "/../Pop//Live" yields the folders Pop and Live.
      if (piece.empty() || piece == "." || piece == "..") continue;
      const auto component = fit_file_name(escape_reserved_device_name(piece));
      if (!component.empty()) folder /= component;
    }
  }
  return folder / file_name(song_name(naming), extension);
}

std::optional<fs::path> full_show_destination(const fs::path& radio_dir, std::string_view title,
                                              std::string_view extension) {
  // Unlike a song name, the show title has no character limit, only the byte limit in file_name.
  auto name = clean_file_name(title);
  if (name.empty()) name = kFallbackName;
  return unique_file_name(radio_dir / file_name(name, extension));
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes are not counted, so the cut falls only before the first byte of a
    // character: "Bär" with a count of 2 gives "Bä", three bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

}  // namespace wc::radio
