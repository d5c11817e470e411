#pragma once
// What radio recording reaches beyond itself: the event hub, the clock every wait runs on,
// the blocking pool of finalisations and the services a finished track passes through.
// The composition root fills one and hands the same one to every session; tests replace
// the members that would reach the network or the library.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "library/artwork_search.hpp"
#include "library/library.hpp"
#include "shell/events.hpp"

namespace wc::radio {

struct FinishedTrack;
enum class FinalizeOutcome : std::uint8_t;

struct RadioContext {
  std::shared_ptr<shell::EventHub> events;  // none: nothing is announced
  Clock* clock = nullptr;                   // none: the system clock
  BlockingPool* blocking = nullptr;         // none: the runtime's pool

  // The client of the status-page and now-playing pollers, the media playlist and the
  // playlist text; none: the shared client.
  const HttpClient* shared_client = nullptr;
  // Base address of the now-playing service, ending in "/v2"; empty: no timed titles.
  std::string bbc_base_url;

  // Online album and cover lookups of finalisation; the library's by default.
  std::function<std::optional<library::ArtworkWithMetadata>(std::string_view title, std::string_view artist)>
      artwork_with_metadata = [](std::string_view t, std::string_view a) {
        return library::artwork_fetch_with_metadata(t, a);
      };
  std::function<library::FirstResultArtwork(std::string_view artist, std::string_view title)> artwork_first_result =
      [](std::string_view a, std::string_view t) { return library::artwork_first_result_lookup(a, t); };
  // Stores a finished track; answers the row id (0: not stored).
  std::function<std::int64_t(const library::LibraryTrack&)> store_track = [](const library::LibraryTrack& track) {
    return library::library_add_or_update_track(track);
  };
  // Tests: takes every finished track in place of finalisation (no FFmpeg, no library, the
  // part files left in place), on the thread that hands the track over.
  std::function<FinalizeOutcome(const FinishedTrack&)> finalize_override;

  // Runs once after each start that registered a session (the wishlist's pass over its
  // watched stations); none: nothing.
  std::function<void()> after_registration;

  Clock& time() const { return clock ? *clock : system_clock(); }
  BlockingPool& blocking_pool() const { return blocking ? *blocking : runtime().blocking_pool(); }
  const HttpClient& http() const { return shared_client ? *shared_client : shared_http_client(); }
  void emit(const std::string& name, nlohmann::ordered_json payload) const {
    if (events) events->emit(name, std::move(payload));
  }
};

using ContextPtr = std::shared_ptr<const RadioContext>;

}  // namespace wc::radio
