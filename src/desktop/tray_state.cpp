/*
 * Decides what a click on the icon leads to and prepares the size and JSON body for the panel. A
 * left click spans two calls: the press notes in the state whether the release may open the panel,
 * and the release uses that note up. The caller supplies the time and the visibility, carries out
 * the returned action and records last_hide, which is only read here.
 */
#include "desktop/tray_state.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace wc::desktop {

TrayClickAction tray_click(TrayState& state, TrayClick click, bool panel_visible, Clock::SteadyTime now,
                           std::optional<IconRect> where) {
  switch (click) {
    case TrayClick::left_press: {
      if (where) state.icon_rect = where;
      // A last hide that lies after now (the clock stepped) counts as recent too.
      const bool recent = state.last_hide && (*state.last_hide > now || now - *state.last_hide < kReopenAfterHide);
      // With the panel hidden 120 ms ago the press is not noted, so its release does not open the
      // panel again.
      state.open_pending = !(panel_visible || recent);
      return TrayClickAction::none;
    }
    case TrayClick::left_release: {
      if (where) state.icon_rect = where;
      const bool pending = std::exchange(state.open_pending, false);
      const bool allowed = !state.reopen_blocked_until || now >= *state.reopen_blocked_until;
      return pending && allowed ? TrayClickAction::show_panel : TrayClickAction::hide_panel;
    }
    case TrayClick::left_double:
      state.open_pending = false;
      // After a double click at 1000 ms, even a noted press released at 1400 ms hides the panel;
      // from 1500 ms it opens again.
      state.reopen_blocked_until = now + kReopenAfterDoubleClick;
      return TrayClickAction::show_main;
    case TrayClick::right_press:
      return TrayClickAction::hide_panel;
  }
  return TrayClickAction::none;
}

std::optional<std::pair<double, double>> clamp_panel_size(double width, double height) {
  // std::clamp would let not-a-number through.
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  return std::pair{std::clamp(width, 160.0, 1200.0), std::clamp(height, 60.0, 4000.0)};
}

nlohmann::ordered_json tray_state_payload(const std::optional<nlohmann::json>& published, std::uint64_t seq) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  // Going through text converts the sorted JSON type into the ordered one.
  if (published && published->is_object()) payload = nlohmann::ordered_json::parse(published->dump());
  auto now_playing = payload.find("nowPlaying");
  if (now_playing == payload.end() || !now_playing->is_object()) {
    payload["nowPlaying"] = {{"kind", "none"},       {"title", ""},        {"subtitle", ""},
                             {"isPlaying", false},   {"isLoading", false}, {"stationId", nullptr},
                             {"cover", {{"type", "none"}}}};
  }
  // Set last, so that a "seq" in the published object is overwritten.
  payload["seq"] = seq;
  return payload;
}

bool recordings_running(const nlohmann::ordered_json& payload) { return payload.is_array() && !payload.empty(); }

}  // namespace wc::desktop
