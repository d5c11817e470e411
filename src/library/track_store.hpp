#pragma once
// The track rows as the tag, refresh and cover-art commands need them. The composition root
// fills these from the library database and the playback engine; tests use an in-memory
// fake. A member left empty makes the commands that need it answer "NOT_IMPLEMENTED".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wc::library {

struct StoredTrack {
  std::int64_t id = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string source;  // "library", "radio", "playlist-file", ...
  double duration = 0;
  std::optional<std::string> file_path;
  // The whole row in the JSON form that commands answer.
  nlohmann::ordered_json json;
};

inline constexpr std::string_view kPlaylistFileSource = "playlist-file";

struct TrackStore {
  // The row of that id; none when there is none or it cannot be read.
  std::function<std::optional<StoredTrack>(std::int64_t id)> find;
  // Sets the title, and the artist and the album when given. Failures are dropped.
  std::function<void(std::int64_t id, const std::string& title, const std::optional<std::string>& artist,
                     const std::optional<std::string>& album)>
      update_text;
  std::function<void(std::int64_t id, const std::string& genre)> update_genre;
  // Makes the playback engine let go of the file (decoders, cached sound) before it is
  // replaced. Empty while no engine runs.
  std::function<void(const std::filesystem::path& path)> release_source;
};

}  // namespace wc::library
