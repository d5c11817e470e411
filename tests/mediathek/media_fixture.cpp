/*
 * Makes small media files with FFmpeg and hands them out over a fake HTTP server that can
 * misbehave on request. The files are built on the first call of test_media(), which the server's
 * handler makes while answering, and they are removed when the program exits. For each request the
 * handler looks up the file's mode, reads the file from disk and shapes the response to suit. The
 * table of modes is shared between set() and the handler, so both take lock_. probe() stands apart
 * and describes a finished file through ffprobe.
 */
#include "media_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/process.hpp"
#include "testing/ffmpeg_run.hpp"
#include "testing/temp_root.hpp"

namespace wc::mediathek::testing {

namespace fs = std::filesystem;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

const fs::path& test_media() {
  // A local static is set up once even if several threads arrive together; the others wait. The
  // process id in the folder's name keeps test programs that run side by side apart.
  static const fs::path folder = [] {
    fs::path dir = fs::temp_directory_path() / ("wc-mt-media-" + std::to_string(::getpid()));
    fs::create_directories(dir / "hls");
    // At 25 frames a second, -g 50 gives a key frame at least every 2 seconds. The HLS step below
    // copies the streams and can cut only at key frames, so its 2 second segments depend on this.
    wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac", "-b:a", "64k",
                             "-movflags", "+faststart", (dir / "clip.mp4").string()});
    wc::testing::run_ffmpeg({"-i", (dir / "clip.mp4").string(), "-c", "copy", "-f", "hls", "-hls_time", "2",
                             "-hls_playlist_type", "vod", "-hls_segment_filename", (dir / "hls" / "seg%d.ts").string(),
                             (dir / "hls" / "index.m3u8").string()});
    wc::testing::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=1000x800", "-frames:v", "1",
                             (dir / "cover.jpg").string()});
    // atexit takes a plain function, so the lambda can't capture `dir` and builds the path again.
    // The error_code overload keeps remove_all from reporting errors by exception, which would
    // terminate the program here.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("wc-mt-media-" + std::to_string(::getpid())), ignored);
    });
    return dir;
  }();
  return folder;
}

MediaServer::MediaServer() {
  server.on_prefix("/media/", [this](const FakeRequest& request) {
    // 7 is the length of "/media/".
    std::string name = request.path.substr(7);
    Serve mode = Serve::whole;
    {
      // The lock covers the lookup only and is free again before the file is read. A name without
      // an entry is served whole.
      std::lock_guard hold(lock_);
      if (auto found = modes_.find(name); found != modes_.end()) mode = found->second;
    }
    // "hls/playlist" is the HLS list under a name without ".m3u8".
    const fs::path file = test_media() / (name == "hls/playlist" ? "hls/index.m3u8" : name);
    if (mode == Serve::missing || !fs::is_regular_file(file)) return FakeResponse{.status = 404};
    std::string body = wc::testing::read_file(file);
    FakeResponse response;
    switch (mode) {
      case Serve::whole:
      case Serve::missing:
        response.body = std::move(body);
        break;
      case Serve::slow:
        // A file of 10000 bytes becomes five pieces, the last of 1808 bytes.
        for (std::size_t at = 0; at < body.size(); at += 2048) response.pieces.push_back(body.substr(at, 2048));
        response.pause = std::chrono::milliseconds(100);
        break;
      case Serve::cut:
        // The header promises the full size but the body holds 60% of it, 600 of 1000 bytes, so a
        // client can tell that the file is incomplete.
        response.headers.add("Content-Length", std::to_string(body.size()));
        response.body = body.substr(0, body.size() * 6 / 10);
        response.ending = FakeResponse::Ending::reset;
        break;
      case Serve::stall:
        // Again the full size is promised. After the first third the connection is held, so the
        // client gets neither more data nor an end.
        response.headers.add("Content-Length", std::to_string(body.size()));
        response.body = body.substr(0, body.size() / 3);
        response.ending = FakeResponse::Ending::hold;
        break;
    }
    return response;
  });
}

// `path` is the part after "/media/". "hls/playlist" has an entry of its own, apart from
// "hls/index.m3u8". A request already past its lookup keeps the old mode.
void MediaServer::set(const std::string& path, Serve mode) {
  std::lock_guard hold(lock_);
  modes_[path] = mode;
}

std::string probe(const fs::path& file) {
  auto command = hidden_command("ffprobe");
  for (const char* arg : {"-v", "error", "-print_format", "json", "-show_streams", "-show_format"}) command.arg(arg);
  command.arg(file.string());
  auto run = run_to_completion(command);
  // Empty when ffprobe didn't run or reported failure.
  return run && run->succeeded() ? run->stdout_bytes : std::string();
}

}  // namespace wc::mediathek::testing
