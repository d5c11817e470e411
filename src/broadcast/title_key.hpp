#pragma once
// Stream titles split into artist and title, and folded into the keys under which variants
// of one track (letter case, accents, remarks in brackets, featured guests) fall together.
#include <string>
#include <string_view>

namespace wc::broadcast {

struct TitleParts {
  std::string artist;  // may be empty
  std::string title;   // empty only for an empty title
};

// `"Title" von Artist`, else the first of " - ", " – ", " — ", " ~ ", " | " with text on
// both sides, else the whole trimmed text as title.
TitleParts normalize_title(std::string_view raw);

// Lower case, Latin accents folded, brackets and a featuring tail removed, "&" as "and",
// words of letters and digits joined by single blanks.
std::string broadcast_title_key(std::string_view text);

// The play's key: folded artist, "|", folded title.
std::string track_key(const TitleParts& parts);

}  // namespace wc::broadcast
