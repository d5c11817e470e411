#pragma once
// The precise watcher: one open connection per precise station whose in-band titles are
// recorded the moment they arrive. A stream without them (no "icy-metaint", HLS, a
// playlist) is probed about every 22 s instead. The watcher ends by itself once the monitor
// no longer holds its entry (station removed, paused, switched to economy, moved, monitor
// stopped); removing the entry also ends its current wait at once.
#include <stop_token>

#include "broadcast/records.hpp"

namespace wc::broadcast {

class Monitor;

// Blocks until the watcher is no longer current (its entry's `wake` stopped, the monitor
// stopped); run it on the blocking pool. Waits and limits run on the monitor's clock; the
// fallback probe is the monitor's own probe.
void run_precise_watcher(Monitor& monitor, const MonitoredStation& station, std::stop_token wake);

// The pause before the next attempt when `failures` attempts in a row failed before the one
// that just ended (0 after a successful one): 2 s, 4 s, then 5 s; 30 s from the 14th on.
double watcher_reconnect_delay(unsigned failures);

}  // namespace wc::broadcast
