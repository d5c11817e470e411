#pragma once
// Where a Mediathek download lands, what it is called and the FFmpeg command lines that make
// it: the video copied into MP4, the sound encoded to MP3 with tags, a cover picture attached.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

// The user's Videos folder joined with "Wavecask Mediatheken" (not created here).
std::filesystem::path mediathek_download_folder();
// "Mediatheken" inside the music output folder (not created here).
std::filesystem::path mediathek_audio_folder();

// True when the address, ASCII letters lower-cased, contains ".m3u8".
bool url_is_m3u8(std::string_view url);

// "Topic – Title (Label) [Channel YYYY-MM-DD]" (topic left out when the title holds it, the
// date in the computer's time zone), forbidden characters as blanks, blanks folded, at most
// 180 characters.
std::string build_download_filename(const MtItem& item, std::string_view label);

// The name as it goes on disk: cut to the folder's room and to a byte length that leaves space
// for " (999)" and the extension, device names guarded, "Mediathek" when nothing is left.
std::string download_name_stem(const std::filesystem::path& folder, std::string_view name, std::string_view extension);

// Moves the finished temporary file to the first free "<name>.<ext>" / "<name> (n).<ext>" of
// the folder. Never replaces a file: a name taken meanwhile moves on to the next number.
// MT_FAILED when no name is free or the file cannot be moved.
Result<std::filesystem::path> place_download_file(const std::filesystem::path& temporary,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view extension);

// The input part every download shares. FFmpeg stops at the first input error (-xerror)
// rather than saving a cut programme as complete, and opens web protocols only.
std::vector<std::string> ffmpeg_input_args(const std::string& url, bool force_hls);
std::vector<std::string> ffmpeg_metadata_args(const MtItem& item);
std::vector<std::string> ffmpeg_remux_args(const std::string& url, bool force_hls, const MtItem& item,
                                           const std::filesystem::path& output);
std::vector<std::string> ffmpeg_mp3_args(const std::string& url, bool force_hls, const MtItem& item,
                                         const std::filesystem::path& output);
// The sound copied, the picture scaled into 560 x 560 (never up) as an attached JPEG.
std::vector<std::string> ffmpeg_cover_args(const std::filesystem::path& sound, const std::filesystem::path& image,
                                           const std::filesystem::path& output);

}  // namespace wc::mediathek
