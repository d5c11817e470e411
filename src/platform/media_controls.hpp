#pragma once
// The desktop's media controls: an MPRIS2 player on the session bus
// ("org.mpris.MediaPlayer2.wavecask"), so that media keys, panel widgets and playerctl see
// what plays and can steer it. Its methods come back as keys ("play", "pause", "next",
// "previous", "stop"); PlayPause is "pause" while playing, else "play". Raise shows the window.
//
// Threads: the player answers the bus on a thread of its own, where `on_key` and `on_raise`
// run. The setters may be called from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace wc::platform {

struct NowPlaying {
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  std::optional<std::string> artwork_path;  // a readable file becomes mpris:artUrl (file://)
};

struct MediaControlsSpec {
  std::function<void(const std::string& key)> on_key;
  std::function<void()> on_raise;
  std::string bus_address;  // empty: the session bus
  std::string bus_name = "org.mpris.MediaPlayer2.wavecask";
};

class MediaControls {
 public:
  static Result<std::unique_ptr<MediaControls>> create(MediaControlsSpec spec);
  ~MediaControls();
  MediaControls(const MediaControls&) = delete;
  MediaControls& operator=(const MediaControls&) = delete;

  // Replaces the metadata whole and the playback status.
  void update(const NowPlaying& now);
  // Nothing plays: empty metadata, "Stopped".
  void clear();

  struct Impl;

 private:
  explicit MediaControls(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wc::platform
