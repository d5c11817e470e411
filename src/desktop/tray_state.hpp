#pragma once
// What the notification-area icon and the tray panel share, and the pure rules over it:
// the click rules, the panel size limits and the state payload the panel reads.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/clock.hpp"
#include "desktop/tray_panel_placement.hpp"

namespace wc::desktop {

enum class IconRecording { unknown, idle, recording };

struct TrayState {
  std::optional<Clock::SteadyTime> last_hide;             // when the panel was last hidden
  std::optional<Clock::SteadyTime> reopen_blocked_until;  // after a double click
  bool open_pending = false;                              // a press that will open on release
  std::optional<nlohmann::json> published;                // as the main window sent it
  double panel_width = 320.0;                             // logical, as the panel reports it
  double panel_height = 420.0;
  std::optional<IconRect> icon_rect;  // where the icon was last clicked
  bool show_when_created = false;     // a click came while no panel existed
  IconRecording icon_recording = IconRecording::unknown;
};

// A press this soon after the panel was hidden belongs to the click that hid it.
inline constexpr std::chrono::milliseconds kReopenAfterHide{300};
// After a double click no release opens the panel for this long.
inline constexpr std::chrono::milliseconds kReopenAfterDoubleClick{500};

enum class TrayClick { left_press, left_release, left_double, right_press };
enum class TrayClickAction { none, show_panel, hide_panel, show_main };

// Applies one click of the icon to `state` and says what follows. `panel_visible` matters
// for a press only; `where` (the icon's place, when known) is kept for the panel.
TrayClickAction tray_click(TrayState& state, TrayClick click, bool panel_visible, Clock::SteadyTime now,
                           std::optional<IconRect> where = std::nullopt);

// The panel's reported size within 160..1200 x 60..4000; none when either is not finite.
std::optional<std::pair<double, double>> clamp_panel_size(double width, double height);

// The body of "tray-state": the published object (an empty one when nothing or no object
// was published), "nowPlaying" replaced by the empty record when missing or not an
// object, and "seq" set.
nlohmann::ordered_json tray_state_payload(const std::optional<nlohmann::json>& published, std::uint64_t seq);

// Whether a "recording-update" payload lists any running recording; anything but an
// array counts as none.
bool recordings_running(const nlohmann::ordered_json& payload);

}  // namespace wc::desktop
