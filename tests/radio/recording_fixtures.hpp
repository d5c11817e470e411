#pragma once
// Audio made by FFmpeg at test time, Ogg page surgery, and what FFmpeg, ffprobe and flac say
// about a built file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wc::radio::testing {

// FFmpeg's output written to its standard output: `args` name the input and the output
// options, "pipe:1" is added.
std::string ffmpeg_output(const std::vector<std::string>& args);
// A sine tone of `seconds` encoded with `codec_args` (for example {"-c:a", "libvorbis", "-f", "ogg"}).
std::string tone(double seconds, const std::vector<std::string>& codec_args);
// A small JPEG picture.
std::string jpeg_picture();

// Writes a part file into the radio "tmp" folder.
std::filesystem::path write_part(std::string_view name, std::string_view bytes);

// The pages of an Ogg stream in order.
std::vector<std::string> ogg_pages(std::string_view stream);
bool ogg_crc_valid(std::string_view page);

// ffprobe's "-show_format -show_streams" as JSON.
nlohmann::json probe(const std::filesystem::path& path);
// What FFmpeg reports while decoding the whole file ("-v error"); empty when all went well.
std::string decode_errors(const std::filesystem::path& path);
// Runs "flac -t"; empty when the file tests clean, else flac's complaint.
std::string flac_test_errors(const std::filesystem::path& path);

}  // namespace wc::radio::testing
