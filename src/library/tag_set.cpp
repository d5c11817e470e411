/*
 * Carries tags between three forms: the JSON the editor exchanges, the TagSet struct, and the tag
 * lines parsed from FFmpeg's description of a file. One field table drives both JSON directions
 * and the listing lookup, while the year and the compilation flag get special handling. Reading a
 * file goes from the path check through FFmpeg's text and the parsed listing to apply_block, which
 * merges the file's block and then the first audio stream's into one shared Filling. The order of
 * those two calls decides which value wins.
 */
#include "library/tag_set.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "library/ffmpeg_run.hpp"
#include "core/json_describe.hpp"
#include "core/unicode_text.hpp"

namespace wc::library {
namespace {

// The text fields in their JSON order, with the key FFmpeg prints for those that take the value
// as it stands (the year has rules of its own).
struct TextField {
  std::string_view json_key;
  // Compared with the listed key exactly as it stands, so an entry here must match the parser's
  // spelling and letter case.
  std::string_view ffmpeg_key;
  std::string TagSet::*member;
};

// The row order is also the order of the JSON output, and a row's index picks its flag in Filling.
// The empty FFmpeg key keeps the year out of apply_block's table loop; its own branch there reads
// it.
constexpr std::array<TextField, 10> kTextFields{{
    {"title", "title", &TagSet::title},
    {"artist", "artist", &TagSet::artist},
    {"album", "album", &TagSet::album},
    {"albumArtist", "album_artist", &TagSet::album_artist},
    {"composer", "composer", &TagSet::composer},
    {"genre", "genre", &TagSet::genre},
    {"year", "", &TagSet::year},
    {"track", "track", &TagSet::track},
    {"disc", "disc", &TagSet::disc},
    {"comment", "comment", &TagSet::comment},
}};

// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_characters(std::string_view text, int count) {
  // ICU's macro moves past one whole code point and stops at `length`, so the cut cannot split a
  // well-formed character. "2021-05-03" with a count of 4 gives "2021"; a shorter text comes back
  // whole.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (int n = 0; n < count && i < length; ++n) U8_FWD_1(s, i, length);
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

// A single character is true unless it is "0"; longer values are true unless they spell "false" in
// some letter case. So "1" and "yes" are true, "0" and "False" are not. Empty values are dropped
// before this is called.
bool compilation_value(std::string_view value) {
  if (value.size() == 1) return value != "0";
  return ascii_lower(value) != "false";
}

// Which fields a block has set, so that a later block only fills the gaps.
struct Filling {
  TagSet tags;
  // Parallel to kTextFields by index; the year's slot stays false because `year_set` stands in for
  // it.
  std::array<bool, kTextFields.size()> text_set{};
  bool year_set = false;
  bool compilation_set = false;
};

void apply_block(Filling& filling, const std::vector<ListedTag>& block) {
  // Within one block a later line wins, except for the year, where the first one does.
  std::array<bool, kTextFields.size()> taken_here{};
  bool compilation_here = false;
  for (const auto& tag : block) {
    // An empty value does not claim its field, so a later block can still supply it.
    if (tag.value.empty()) continue;
    if (tag.key == "date" || tag.key == "tyer" || tag.key == "year") {
      // The flag is set at once, which makes the first line win: "date=2019" followed by
      // "year=2020" leaves 2019.
      if (!filling.year_set) {
        filling.tags.year = first_characters(tag.value, 4);
        filling.year_set = true;
      }
      continue;
    }
    if (tag.key == "compilation") {
      // Open while no earlier block has set the flag, or when this block did, so a later line here
      // may overwrite.
      if (!filling.compilation_set || compilation_here) {
        filling.tags.compilation = compilation_value(tag.value);
        compilation_here = true;
      }
      continue;
    }
    for (std::size_t i = 0; i < kTextFields.size(); ++i) {
      if (kTextFields[i].ffmpeg_key.empty() || tag.key != kTextFields[i].ffmpeg_key) continue;
      if (!filling.text_set[i] || taken_here[i]) {
        filling.tags.*kTextFields[i].member = tag.value;
        taken_here[i] = true;
      }
    }
  }
  // Merged after the loop: from here on these fields are closed to the next block.
  for (std::size_t i = 0; i < kTextFields.size(); ++i) filling.text_set[i] = filling.text_set[i] || taken_here[i];
  filling.compilation_set = filling.compilation_set || compilation_here;
}

std::string describe_json_type(const nlohmann::json& value) {
  return std::string(value.type_name());
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TagSet& tags) {
  j = nlohmann::ordered_json::object();
  for (const auto& field : kTextFields) j[std::string(field.json_key)] = tags.*field.member;
  j["compilation"] = tags.compilation;
}

std::expected<TagSet, std::string> read_tag_set(const nlohmann::json& value) {
  // A JSON null is not an object and is refused like other wrong types; the first problem found
  // ends the reading.
  if (!value.is_object()) return std::unexpected("expected an object, found " + describe_json_type(value));
  TagSet tags;
  for (const auto& field : kTextFields) {
    auto it = value.find(std::string(field.json_key));
    if (it == value.end()) continue;
    if (!it->is_string())
      return std::unexpected("`" + std::string(field.json_key) + "` must be a string, found " +
                             describe_json_type(*it));
    // Only the comment may carry long free text; the names take the bound of every short text.
    if (field.json_key != "comment")
      if (auto refused = overlong_text(it->get_ref<const std::string&>(), kLongestText))
        return std::unexpected("`" + std::string(field.json_key) + "`: " + *refused);
    tags.*field.member = it->get<std::string>();
  }
  if (auto it = value.find("compilation"); it != value.end()) {
    if (!it->is_boolean())
      return std::unexpected("`compilation` must be a boolean, found " + describe_json_type(*it));
    tags.compilation = it->get<bool>();
  }
  return tags;
}

TagSet tag_set_from_listing(const InputListing& listing) {
  Filling filling;
  apply_block(filling, listing.tags);
  for (const auto& stream : listing.streams) {
    // The loop stops at the first audio stream even if that one has no tags; later audio streams
    // are not consulted.
    if (stream.kind != "Audio") continue;
    apply_block(filling, stream.tags);
    break;
  }
  return filling.tags;
}

Result<TagSet> read_tags(const std::filesystem::path& path) {
  if (auto usable = ffmpeg_input_usable(path); !usable) return std::unexpected(usable.error());
  auto text = ffmpeg_describe_input(path);
  // No description counts as success with an empty TagSet, so a caller cannot tell it from a file
  // without tags.
  if (!text) return {};
  return tag_set_from_listing(parse_input_listing(*text));
}

}  // namespace wc::library
