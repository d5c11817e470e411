#pragma once
// Retro recording: while the player has a station attached, a capture thread keeps its own
// connection to the station's stream and holds the last five minutes in a `RetroBuffer`. A
// save writes the buffered part of the playing title into a ".retro_" file in the radio
// "tmp" folder, follows the live stream to the title's end and hands the file to track
// finalisation (forced, origin retro). One state loop thread drains the queue of what the
// captures and commands report and is the only emitter of "retro-state" and "retro-toast".
// Lock order: the retro state's lock before a capture's lock, never the reverse.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "radio/context.hpp"
#include "stations/station.hpp"

namespace wc::radio {

class Retro {
 public:
  explicit Retro(ContextPtr ctx);
  // Stops every capture and the state loop.
  ~Retro();
  Retro(const Retro&) = delete;
  Retro& operator=(const Retro&) = delete;

  // The start-up step: the state loop begins (messages before it are dropped) and the
  // ".retro_" files of earlier runs are deleted on the blocking pool. Once; later calls do
  // nothing.
  void start();

  nlohmann::ordered_json state() const;  // `RetroState`
  void attach(const Station& station);
  void detach();
  // True when a save job was started.
  bool save(std::string_view station_id);
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Deletes every entry of `folder` whose name begins with ".retro_"; errors are ignored.
void cleanup_retro_temp_files(const std::filesystem::path& folder);

}  // namespace wc::radio
