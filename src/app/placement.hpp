#pragma once
// Putting the main window in place once at start-up, after its remembered state was
// restored: a window larger than its monitor allows is shrunk and centred, and one that
// lies off its monitor is brought back. The rules are pure geometry; the adapter asks the
// window host for the figures and carries the changes out.
#include <optional>

#include "shell/window_host.hpp"

namespace wc::app {

// Margins kept free around the largest window (logical pixels), and the smallest the
// largest window may be on a tiny monitor.
inline constexpr double kFitMarginWidth = 40;
inline constexpr double kFitMarginHeight = 110;
inline constexpr double kFitFloorWidth = 640;
inline constexpr double kFitFloorHeight = 480;
// How far (physical pixels) the frame may reach past the monitor's edge before the
// window counts as off the monitor, and where a rescued window goes first.
inline constexpr std::int32_t kRescueTolerance = 8;
inline constexpr std::int32_t kRescueOffset = 40;

// The largest size (logical) a window may have on `monitor`.
shell::LogicalSize largest_window_size(const shell::MonitorInfo& monitor);

// The size (logical) to give a window whose client area is `inner` (physical), or none
// when it fits in both directions. Only the direction that is too large shrinks.
std::optional<shell::LogicalSize> fitted_window_size(const shell::MonitorInfo& monitor, shell::Size inner);

// True when the frame at `position` with `size` (physical) reaches more than the
// tolerance past any edge of the monitor.
bool window_off_monitor(const shell::MonitorInfo& monitor, shell::Point position, shell::Size size);

// Where a window off the monitor goes before it is centred on it.
shell::Point rescue_position(const shell::MonitorInfo& monitor);

// Sets the application icon on "main", then fits and rescues it as above. Nothing happens
// without a window "main"; a failing query ends the procedure, failing changes are ignored.
void main_window_prepare(shell::WindowHost& host);

// main_window_prepare, then shows "main": the application creates it hidden, so that it is
// never seen, nor clicked, at a size or place it is about to leave.
void main_window_show_prepared(shell::WindowHost& host);

}  // namespace wc::app
