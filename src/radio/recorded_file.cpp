#include "radio/recorded_file.hpp"

#include <spdlog/spdlog.h>

#include "library/decoded_duration.hpp"
#include "core/tools.hpp"
#include "library/ffmpeg_run.hpp"
#include "radio/flac_tags.hpp"
#include "radio/id3_tag.hpp"
#include "radio/ogg_flac.hpp"
#include "radio/ogg_join.hpp"
#include "radio/part_io.hpp"

namespace wc::radio {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kSyncSearchBytes = 65536;
constexpr std::size_t kLargestAdtsFrame = 8191;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Where the audio of a FLAC part starts, read header by header so that the audio itself is
// never loaded; none unless all of the header lies within the part.
std::optional<std::uint64_t> flac_audio_offset_in(const PartReader& part) {
  if (part.read_at(0, 4) != std::optional<std::string>("fLaC")) return std::nullopt;
  std::uint64_t pos = 4;
  for (;;) {
    const auto header = part.read_at(pos, 4);
    if (!header || header->size() < 4) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>((*header)[i])); };
    const bool last = (byte(0) & 0x80) != 0;
    pos += 4 + ((byte(1) << 16) | (byte(2) << 8) | byte(3));
    if (pos > part.size()) return std::nullopt;
    if (last) return pos;
  }
}

// The first offset within the first 64 KiB where three whole ADTS frames follow one another,
// or a shorter run of frames ends exactly at the part's end; 0 when there is none.
std::uint64_t adts_sync_offset(const PartReader& part) {
  const auto prefix = part.read_at(0, kSyncSearchBytes + 3 * (kLargestAdtsFrame + 1));
  if (!prefix) return 0;
  const auto limit = std::min<std::uint64_t>(part.size(), kSyncSearchBytes);
  for (std::uint64_t start = 0; start < limit; ++start) {
    std::uint64_t pos = start;
    for (int frames = 0; frames < 3; ++frames) {
      if (frames > 0 && pos == part.size()) return start;
      const auto length = adts_frame_length(*prefix, static_cast<std::size_t>(pos));
      if (!length || pos + *length > part.size()) break;
      pos += *length;
      if (frames == 2 || pos == part.size()) return start;
    }
  }
  return 0;
}

// The end of the last whole frame of the chain that starts at `start`; the part's end when the
// chain runs into something that is not a frame header.
std::uint64_t adts_chain_end(const PartReader& part, std::uint64_t start) {
  PartCursor cursor(part);
  std::uint64_t pos = start;
  while (pos < part.size()) {
    const auto header = cursor.view(pos, 7);
    if (!header) return part.size();
    const auto length = adts_frame_length(*header, 0);
    if (!length) return part.size();
    if (pos + *length > part.size()) return pos;
    pos += *length;
  }
  return pos;
}

// The MP3 and AAC writer that needs no FFmpeg: MP3 gets our tag in front of the joined parts,
// AAC is cut to whole frames at both ends and gets no tag.
std::optional<fs::path> write_native_mp3_aac(const AssembleInput& input, bool aac) {
  const auto target = radio_temp_file(".out_", aac ? "aac" : "mp3");
  auto out = OutputFile::create(target);
  if (!out) return std::nullopt;
  std::uint64_t audio = 0;
  bool ok = true;
  if (!aac) ok = out->write(id3v24_tag({input.title, input.artist, input.album, input.cover}));
  for (std::size_t i = 0; ok && i < input.finishedFiles.size(); ++i) {
    auto part = PartReader::open(input.finishedFiles[i]);
    if (!part) continue;
    std::uint64_t from = 0;
    std::uint64_t to = part->size();
    if (aac) {
      const auto sync = adts_sync_offset(*part);
      if (i == 0) from = sync;
      if (i + 1 == input.finishedFiles.size()) to = std::max(from, adts_chain_end(*part, sync));
    }
    ok = out->copy_range(*part, from, to);
    audio += to - from;
  }
  ok = out->close() && ok;
  if (!ok || audio == 0) {
    if (!ok) spdlog::warn("Recording {} could not be written", target.string());
    remove_quietly(target);
    return std::nullopt;
  }
  return target;
}

// FLAC with our own stream header in front of the frames of every part (whose own headers are
// dropped): the stream's STREAMINFO, the tags and the cover. None when the first part that
// holds bytes does not start with a stream header, or nothing could be written.
std::optional<fs::path> write_native_flac(const AssembleInput& input) {
  const auto target = radio_temp_file(".out_", "flac");
  std::optional<OutputFile> out;
  std::uint64_t audio = 0;
  bool ok = true;
  for (const auto& path : input.finishedFiles) {
    auto part = PartReader::open(path);
    if (!part || part->size() == 0) continue;
    if (!out) {
      const auto start = part->read_at(0, 8 + kStreamInfoBytes);
      const auto info = start ? flac_streaminfo(*start) : std::nullopt;
      if (!info) return std::nullopt;
      out = OutputFile::create(target);
      if (!out) return std::nullopt;
      ok = out->write(flac_header_with_tags(*info, {input.title, input.artist, input.album, input.cover}));
    }
    const auto from = flac_audio_offset_in(*part).value_or(0);
    ok = ok && out->copy_range(*part, from, part->size());
    audio += part->size() - from;
    if (!ok) break;
  }
  if (!out) return std::nullopt;
  ok = out->close() && ok;
  if (!ok || audio == 0) {
    if (!ok) spdlog::warn("Recording {} could not be written", target.string());
    remove_quietly(target);
    return std::nullopt;
  }
  return target;
}

// Ogg FLAC parts unwrapped into a FLAC file: our header with the tags, then the stream's frames.
// None when the parts are not one FLAC stream (FFmpeg then re-encodes them) or nothing was taken.
std::optional<fs::path> write_native_ogg_flac(const AssembleInput& input) {
  const auto target = radio_temp_file(".out_", "flac");
  std::optional<OutputFile> out;
  OggFlacUnwrap unwrap;
  std::uint64_t audio = 0;
  bool ok = true;
  for (const auto& path : input.finishedFiles) {
    auto part = PartReader::open(path);
    if (!part) continue;
    unwrap.begin_part();
    for (std::uint64_t pos = 0; ok && pos < part->size();) {
      const auto block = part->read_at(pos, kPartBlockBytes);
      if (!block || block->empty()) break;  // unreadable from here on: the rest is skipped
      pos += block->size();
      unwrap.feed(*block);
      if (unwrap.failed()) break;
      auto frames = unwrap.take_frames();
      if (frames.empty()) continue;
      if (!out) {
        out = OutputFile::create(target);
        if (!out) return std::nullopt;
        ok = out->write(flac_header_with_tags(*unwrap.streaminfo(), {input.title, input.artist, input.album, input.cover}));
      }
      ok = ok && out->write(frames);
      audio += frames.size();
    }
    if (!ok || unwrap.failed()) break;
  }
  if (!out) return std::nullopt;
  ok = out->close() && ok;
  if (!ok || unwrap.failed() || audio == 0) {
    if (!ok) spdlog::warn("Recording {} could not be written", target.string());
    remove_quietly(target);
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::optional<std::uint64_t> join_recording_parts(const std::vector<fs::path>& parts, AudioKind kind,
                                                  std::string_view contentType, const fs::path& target) {
  auto out = OutputFile::create(target);
  if (!out) return std::nullopt;
  const bool ogg_mode = kind == AudioKind::ogg && !contains(contentType, "flac");
  OggJoin ogg;
  std::uint64_t taken = 0;
  bool first_read = true;
  bool ok = true;
  for (const auto& path : parts) {
    if (!ok) break;
    auto part = PartReader::open(path);
    if (!part) continue;
    if (ogg_mode) {
      ogg.begin_part();
      for (std::uint64_t pos = 0; ok && pos < part->size();) {
        const auto block = part->read_at(pos, kPartBlockBytes);
        if (!block || block->empty()) break;  // unreadable from here on: the rest is skipped
        pos += block->size();
        taken += block->size();
        ogg.feed(*block);
        ok = out->write(ogg.take_output());
      }
      continue;
    }
    std::uint64_t from = 0;
    // Every FLAC part starts with the stream header; the file keeps only the first one.
    if (kind == AudioKind::flac && !first_read) from = flac_audio_offset_in(*part).value_or(0);
    first_read = false;
    ok = out->copy_range(*part, from, part->size());
    taken += part->size();
  }
  if (ogg_mode && ok) {
    ogg.finish();
    ok = out->write(ogg.take_output());
  }
  ok = out->close() && ok;
  if (!ok) return std::nullopt;
  return taken;
}

std::optional<BuiltFile> embed_cover_ffmpeg(const AssembleInput& input, std::string_view output_kind) {
  const auto kind = audio_kind_from_codec(input.contentType);
  const auto format = std::string(audio_kind_extension(kind));
  const auto merged = radio_temp_file(".merged_", format);
  if (!join_recording_parts(input.finishedFiles, kind, input.contentType, merged)) {
    remove_quietly(merged);
    return std::nullopt;
  }
  std::optional<fs::path> cover;
  if (input.cover) {
    auto path = radio_temp_file(".cover_", "jpg");
    auto file = OutputFile::create(path);
    const bool written = file && file->write(*input.cover) && file->close();
    if (written)
      cover = path;
    else
      remove_quietly(path);
  }
  const bool flac = output_kind == "flac";
  const auto target = radio_temp_file(".out_", flac ? "flac" : "mp3");
  std::vector<std::string> args = {"-y", "-f", format, "-i", merged.string()};
  if (cover) args.insert(args.end(), {"-i", cover->string()});
  args.insert(args.end(), {"-map", "0:a"});
  if (cover) args.insert(args.end(), {"-map", "1:v"});
  if (flac)
    args.insert(args.end(), {"-acodec", "flac"});
  else
    args.insert(args.end(), {"-acodec", "libmp3lame", "-q:a", "2"});
  if (cover) {
    args.insert(args.end(), {"-c:v", "copy"});
    if (flac)
      args.insert(args.end(), {"-disposition:v", "attached_pic"});
    else
      args.insert(args.end(), {"-id3v2_version", "3"});
    args.insert(args.end(), {"-metadata:s:v", "title=Album cover", "-metadata:s:v", "comment=Cover (front)"});
  }
  args.insert(args.end(), {"-metadata", "title=" + input.title, "-metadata", "artist=" + input.artist, "-metadata",
                           "album=" + input.album, target.string()});
  const bool ok = library::ffmpeg_run_ok(args);
  remove_quietly(merged);
  if (cover) remove_quietly(*cover);
  if (!ok) {
    remove_quietly(target);
    return std::nullopt;
  }
  return BuiltFile{target, flac ? "flac" : "mp3", 0};
}

std::optional<BuiltFile> assemble_recording_file(const AssembleInput& input) {
  const bool have_ffmpeg = ffmpeg_path().has_value();
  std::optional<BuiltFile> built;
  if (!input.lossless && have_ffmpeg) {
    built = embed_cover_ffmpeg(input, "mp3");
  } else {
    const auto kind = audio_kind_from_codec(input.contentType);
    const auto& type = input.contentType;
    if (kind == AudioKind::ogg || kind == AudioKind::flac) {
      // A FLAC stream already is what the file should hold and only needs its tags, which our
      // own header carries; Ogg FLAC is unwrapped into the same. FFmpeg re-encodes a stream
      // without a header, and Ogg FLAC that is not one plain FLAC stream.
      if (contains(type, "flac") && have_ffmpeg) {
        if (auto path = kind == AudioKind::flac ? write_native_flac(input) : write_native_ogg_flac(input))
          built = BuiltFile{*path, "flac", 0};
        if (!built) built = embed_cover_ffmpeg(input, "flac");
      } else {
        std::string extension = kind == AudioKind::flac ? "flac"
                                : contains(type, "opus") ? "opus"
                                : contains(type, "flac") ? "oga"
                                                         : "ogg";
        const auto target = radio_temp_file(".out_", extension);
        const auto taken = join_recording_parts(input.finishedFiles, kind, type, target);
        if (taken && *taken > 0)
          built = BuiltFile{target, extension, 0};
        else
          remove_quietly(target);
      }
    } else {
      const bool aac = contains(type, "aac");
      if (auto path = write_native_mp3_aac(input, aac)) built = BuiltFile{*path, aac ? "aac" : "mp3", 0};
    }
  }
  if (built) built->duration = library::measure_decoded_duration(built->path);
  return built;
}

}  // namespace wc::radio
