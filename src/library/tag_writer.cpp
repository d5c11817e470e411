#include "library/tag_writer.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <utility>
#include <vector>

#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/tools.hpp"
#include "library/cover_picture.hpp"
#include "library/ffmpeg_run.hpp"
#include "library/input_listing.hpp"
#include "library/random_uuid.hpp"
#include "core/unicode_text.hpp"
#include "library/text_forms.hpp"

namespace wc::library {
namespace fs = std::filesystem;
namespace {

using TagPairs = std::vector<std::pair<std::string, std::string>>;

// FFmpeg would read any other path as a protocol or against its own working folder.
constexpr const char* kNotAbsolute = "not an absolute path";

bool valid_utf8(std::string_view text) { return repaired_utf8(text) == text; }

// Ogg muxers take tags from the audio stream before the file's own, and take no picture
// streams at all.
bool is_ogg_family(const fs::path& target) {
  auto ext = ascii_lower(target.extension().string());
  return ext == ".ogg" || ext == ".oga" || ext == ".opus" || ext == ".spx";
}

// A file that is removed when the rewrite ends, however it ends.
struct ScratchFile {
  fs::path path;
  ScratchFile() = default;
  explicit ScratchFile(fs::path p) : path(std::move(p)) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
  }
};

bool write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

fs::path scratch_path(std::string_view suffix) { return app_temp_dir() / (random_uuid() + std::string(suffix)); }

// The one picture an Ogg file carries, read out so that the rewrite can put it back; none when
// it has none. A file with several pictures is refused: its comments could hold only one again.
Result<std::optional<EmbeddedPicture>> kept_ogg_picture(const fs::path& path) {
  auto text = ffmpeg_describe_input(path);
  if (!text) return fail(wc::codes::kFileSaveFailed, "the file could not be read");
  auto listing = parse_input_listing(*text);
  std::optional<std::size_t> picture_index;
  const ListedStream* picture_stream = nullptr;
  std::size_t video_index = 0;
  for (const auto& stream : listing.streams) {
    if (stream.kind != "Video") continue;
    if (stream.attached_picture) {
      if (picture_index) return fail(wc::codes::kFileSaveFailed, "more than one picture");
      picture_index = video_index;
      picture_stream = &stream;
    }
    ++video_index;
  }
  if (!picture_index) return std::optional<EmbeddedPicture>();

  ScratchFile extracted(scratch_path(".picture"));
  if (!ffmpeg_run_ok({"-y", "-i", path.string(), "-map", "0:v:" + std::to_string(*picture_index), "-c", "copy",
                      "-frames:v", "1", "-f", "image2", "-update", "1", extracted.path.string()}))
    return fail(wc::codes::kFileSaveFailed, "the picture could not be kept");
  auto bytes = read_bytes(extracted.path);
  if (!bytes || bytes->empty()) return fail(wc::codes::kFileSaveFailed, "the picture could not be kept");

  EmbeddedPicture picture;
  picture.bytes = std::move(*bytes);
  for (const auto& tag : picture_stream->tags) {
    if (tag.key == "title") picture.description = tag.value;
    if (tag.key == "comment") picture.type = picture_type_from_name(tag.value).value_or(picture.type);
  }
  return std::optional<EmbeddedPicture>(std::move(picture));
}

// ";FFMETADATA1" with the picture as a Vorbis comment value; these bytes can be far longer
// than one command-line argument may be.
std::string picture_metadata_file(const EmbeddedPicture& picture) {
  std::string text = ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=";
  for (char c : base64_encode(flac_picture_block(picture))) {
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') text += '\\';
    text += c;
  }
  text += '\n';
  return text;
}

void add_tag_pairs(std::vector<std::string>& args, const TagPairs& pairs, bool also_on_audio_streams) {
  for (const auto& [key, value] : pairs) {
    args.insert(args.end(), {"-metadata", key + "=" + value});
    // Ogg keeps its comments on the audio stream; set there too, or the old values win.
    if (also_on_audio_streams) args.insert(args.end(), {"-metadata:s:a", key + "=" + value});
  }
}

// Puts the finished temporary file in the place of the file.
Status replace_file(const fs::path& temporary, const fs::path& path) {
  std::error_code ec;
  if (auto status = fs::status(path, ec); !ec) fs::permissions(temporary, status.permissions(), ec);
  ec.clear();
  fs::rename(temporary, path, ec);
  if (!ec) return {};
  spdlog::info("Rename of {} over {} failed ({}); copying", temporary.string(), path.string(), ec.message());
  std::error_code copy_error;
  fs::copy_file(temporary, path, fs::copy_options::overwrite_existing, copy_error);
  // The new content must not be lost: the temporary file stays when the copy failed.
  if (copy_error) return fail(wc::codes::kIoFailed, copy_error.message());
  fs::remove(temporary, ec);
  return {};
}

Status run_and_replace(const std::vector<std::string>& args, const fs::path& temporary, const fs::path& path) {
  if (!ffmpeg_run_ok(args)) {
    std::error_code ec;
    fs::remove(temporary, ec);
    return fail(wc::codes::kFileSaveFailed);
  }
  return replace_file(temporary, path);
}

// A rewrite of an Ogg file: the audio streams with new tags and, when there is one, a picture
// in the comments.
Status rewrite_ogg(const fs::path& path, const fs::path& target, const TagPairs& pairs,
                   const std::optional<EmbeddedPicture>& picture) {
  std::vector<std::string> args{"-y", "-i", path.string()};
  ScratchFile metadata;
  if (picture) {
    metadata.path = scratch_path(".ffmeta");
    if (!write_bytes(metadata.path, picture_metadata_file(*picture)))
      return fail(wc::codes::kFileSaveFailed, "the picture could not be kept");
    args.insert(args.end(), {"-f", "ffmetadata", "-i", metadata.path.string()});
  }
  args.insert(args.end(), {"-map", "0:a", "-c", "copy"});
  if (picture) args.insert(args.end(), {"-map_metadata", "0", "-map_metadata", "1"});
  add_tag_pairs(args, pairs, true);
  args.push_back(target.string());
  return run_and_replace(args, target, path);
}

}  // namespace

fs::path tag_rewrite_target(const fs::path& path) {
  auto ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty() || !valid_utf8(ext)) ext = "mp3";
  return path.parent_path() / (".tag_" + random_uuid() + "." + ext);
}

Status write_all_tags(const fs::path& path, const TagSet& tags) {
  if (!ffmpeg_path()) return fail(wc::codes::kFfmpegMissing);
  if (!path.is_absolute()) return fail(wc::codes::kFileSaveFailed, kNotAbsolute);
  const auto target = tag_rewrite_target(path);
  const TagPairs pairs{
      {"title", trimmed(tags.title)},
      {"artist", trimmed(tags.artist)},
      {"album", trimmed(tags.album)},
      {"album_artist", trimmed(tags.album_artist)},
      {"composer", trimmed(tags.composer)},
      {"genre", trimmed(tags.genre)},
      {"date", trimmed(tags.year)},
      {"track", trimmed(tags.track)},
      {"disc", trimmed(tags.disc)},
      {"comment", trimmed(tags.comment)},
      {"compilation", tags.compilation ? "1" : ""},
  };
  if (is_ogg_family(target)) {
    auto picture = kept_ogg_picture(path);
    if (!picture) return std::unexpected(picture.error());
    return rewrite_ogg(path, target, pairs, *picture);
  }
  std::vector<std::string> args{"-y", "-i", path.string(), "-map", "0", "-c", "copy", "-id3v2_version", "3"};
  add_tag_pairs(args, pairs, false);
  args.push_back(target.string());
  return run_and_replace(args, target, path);
}

Status write_tags_with_cover(const fs::path& path, std::string_view title, std::string_view artist,
                             std::string_view album, std::optional<std::string_view> cover) {
  if (!ffmpeg_path()) return fail(wc::codes::kFfmpegMissing);
  if (!path.is_absolute()) return fail(wc::codes::kFileSaveFailed, kNotAbsolute);
  const auto target = tag_rewrite_target(path);
  const TagPairs pairs{
      {"title", std::string(title)},
      {"artist", std::string(artist)},
      {"album_artist", std::string(artist)},
      {"album", std::string(album)},
  };
  // Bytes that are no JPEG or PNG picture are left out rather than written as a stream.
  if (cover && !picture_format(*cover)) cover.reset();

  if (is_ogg_family(target)) {
    std::optional<EmbeddedPicture> picture;
    if (cover) {
      picture = EmbeddedPicture{std::string(*cover), "Album cover", 3};
    } else {
      auto kept = kept_ogg_picture(path);
      if (!kept) return std::unexpected(kept.error());
      picture = std::move(*kept);
    }
    return rewrite_ogg(path, target, pairs, picture);
  }

  ScratchFile cover_file;
  if (cover) {
    cover_file.path = scratch_path(".jpg");
    if (!write_bytes(cover_file.path, *cover)) {
      spdlog::info("Cover for {} could not be written; tagging without it", path.string());
      cover.reset();
    }
  }
  std::vector<std::string> args{"-y", "-i", path.string()};
  if (cover)
    args.insert(args.end(), {"-i", cover_file.path.string(), "-map", "0:a", "-map", "1:v"});
  else
    args.insert(args.end(), {"-map", "0"});
  args.insert(args.end(), {"-c", "copy"});
  // Marked as a picture: MP4 takes no picture stream otherwise and FLAC silently drops it.
  if (cover) args.insert(args.end(), {"-disposition:v", "attached_pic"});
  args.insert(args.end(), {"-id3v2_version", "3"});
  add_tag_pairs(args, pairs, false);
  if (cover) args.insert(args.end(), {"-metadata:s:v", "title=Album cover", "-metadata:s:v", "comment=Cover (front)"});
  args.push_back(target.string());
  return run_and_replace(args, target, path);
}

}  // namespace wc::library
