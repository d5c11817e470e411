#pragma once
// A real Icecast for recording tests and benchmarks: Debian's icecast2 on a free 127.0.0.1
// port, with its configuration, logs and pid file in a private folder and source and admin
// passwords made for this run. Mounts are fed by FFmpeg from MP3 files in a loop; titles go
// through the server's admin metadata request, as a station's playout would send them.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "testing/own_server.hpp"

namespace wc::testing {

struct PeerSong {
  std::string artist;
  std::string title;
  int frequency = 440;  // Hz of its tone

  std::string stream_title() const { return artist + " - " + title; }
};

// A tagged tone of `seconds` as MP3 at 128 kbit/s, made with FFmpeg.
bool make_peer_song(const std::filesystem::path& file, const PeerSong& song, double seconds);

class IcecastPeer {
 public:
  // Starts icecast2 and waits until it answers; `running()` tells whether that worked. Until
  // `url` hands its address out, a server that dies of a signal starts again (own_server.hpp).
  IcecastPeer();
  ~IcecastPeer();
  IcecastPeer(const IcecastPeer&) = delete;
  IcecastPeer& operator=(const IcecastPeer&) = delete;

  bool running() const { return server_.has_value(); }
  const std::string& failure() const { return failure_; }  // why it is not running
  const std::filesystem::path& folder() const { return folder_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port><mount>", for the program under test.
  std::string url(std::string_view mount);

  // Feeds `mount` with `files` one after the other, in a loop, at `readrate` times real speed,
  // and waits until listeners can tune in. Replaces a source already feeding that mount.
  // `name` is the station name the source announces.
  bool start_source(const std::string& mount, const std::vector<std::filesystem::path>& files, double readrate = 1,
                    const std::string& name = {});
  // Kills the source of `mount` at once, as a dropped connection does.
  void kill_source(const std::string& mount);
  // Whether the server lists `mount` as live.
  bool mount_live(std::string_view mount) const;
  // The title listeners of `mount` get from now on; false when the server refused it.
  bool set_title(std::string_view mount, std::string_view title) const;

 private:
  // What a source was started with, to start it again on a server started again.
  struct Feed {
    std::vector<std::filesystem::path> files;
    double readrate = 1;
    std::string name;
  };

  bool start_server();
  std::expected<ChildProcess, FailedStart> launch_server();
  std::string config() const;
  std::string address(std::string_view mount) const;
  bool feed(const std::string& mount, const std::vector<std::filesystem::path>& files, double readrate,
            const std::string& name);
  void stop_source(const std::string& mount);

  std::filesystem::path folder_;
  int port_ = 0;
  std::string source_password_;
  std::string admin_password_;
  std::string failure_;
  std::optional<ChildProcess> server_;
  std::map<std::string, ChildProcess, std::less<>> sources_;
  std::map<std::string, Feed, std::less<>> feeds_;
  ServerStarts starts_{"icecast2"};
};

}  // namespace wc::testing
