#pragma once
// Test media made once per program with FFmpeg (a 6 s H.264/AAC MP4, the same as HLS in 2 s
// segments, a 1000 x 800 JPEG) and a fake server that hands them out whole, slowly, cut
// short, with a segment missing, or stalled after a first piece.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "testing/fake_http_server.hpp"

namespace wc::mediathek::testing {

// The folder with clip.mp4, hls/index.m3u8 + hls/seg*.ts and cover.jpg.
const std::filesystem::path& test_media();

enum class Serve { whole, slow, cut, missing, stall };

// Serves test_media() below "/media/"; each file as its mode says (whole by default).
class MediaServer {
 public:
  MediaServer();
  void set(const std::string& path, Serve mode);
  std::string url(const std::string& path) const { return server.url("/media/" + path); }
  wc::testing::FakeHttpServer server;

 private:
  std::mutex lock_;
  std::map<std::string, Serve> modes_;
};

// ffprobe's JSON of a file (-show_streams -show_format).
std::string probe(const std::filesystem::path& file);

}  // namespace wc::mediathek::testing
