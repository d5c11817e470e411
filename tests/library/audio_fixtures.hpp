#pragma once
// Audio files and pictures made at test time with FFmpeg, and an independent look at what a
// file holds through Python's mutagen (not FFmpeg, which wrote it).
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace wc::library::testing {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// A one-second tone; the codec follows the extension (mp3, flac, m4a, ogg, opus).
std::filesystem::path make_tone(const std::filesystem::path& path, const Metadata& metadata = {});

// A small picture (bigger than 512 bytes); `extension` "jpg" or "png"; `variant` changes
// the content so that two pictures differ.
std::string make_picture(const std::string& extension, int variant = 0);

// A noisy 400x400 PNG of some hundred kilobytes: larger than one command-line argument may be
// once base64-encoded.
std::string make_large_picture();

// Adds a picture with mutagen (ID3 APIC, FLAC picture, MP4 covr, Ogg picture comment).
void embed_picture(const std::filesystem::path& audio, const std::string& bytes, int type = 3,
                   const std::string& description = "front");

// What mutagen reads: {"tags": {title, artist, album, albumartist, composer, genre, date,
// track, disc, comment, compilation} (absent tags left out), "pictures": [{"type", "mime",
// "desc", "sha256"}]}.
nlohmann::json inspect(const std::filesystem::path& audio);

std::string sha256_hex(const std::string& bytes);

std::string read_bytes(const std::filesystem::path& path);

}  // namespace wc::library::testing
