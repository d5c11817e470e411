#pragma once
// A recording context for tests: a manual clock it owns (so that detached session threads
// never outlive it), an event hub whose "recording-update" payloads land in an inbox, and no
// way to the library or the internet. Stations point at a port where nothing listens.
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "radio/context.hpp"
#include "radio/registry.hpp"
#include "shell/events.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/inbox.hpp"

namespace wc::radio::testing {

struct TestRadio : RadioContext {
  ManualClock manual;
  wc::testing::Inbox updates;  // each "recording-update" payload, dumped

  TestRadio() {
    clock = &manual;
    events = std::make_shared<shell::EventHub>();
    events->listen("recording-update", [this](const shell::EventMessage& m) { updates.put(m.payload.dump()); });
    store_track = [](const library::LibraryTrack&) { return std::int64_t{0}; };
    artwork_with_metadata = [](std::string_view, std::string_view) {
      return std::optional<library::ArtworkWithMetadata>();
    };
    artwork_first_result = [](std::string_view, std::string_view) { return library::FirstResultArtwork{}; };
  }
};

inline std::shared_ptr<TestRadio> test_radio() { return std::make_shared<TestRadio>(); }

inline Station unreachable_station(std::string id, std::int64_t bitrate = 128) {
  return Station{.id = id, .name = "Radio " + id, .streamUrl = wc::testing::refused_url() + "/" + id,
                 .bitrate = bitrate};
}

}  // namespace wc::radio::testing
