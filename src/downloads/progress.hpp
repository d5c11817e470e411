#pragma once
// yt-dlp's output during a download: the progress lines the worker's template produces, the
// start of each part ("[download] Destination:") and the post-processors, folded into the
// queue item. Pure: the worker owns the sample and sends the events.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "downloads/items.hpp"

namespace wc::downloads {

struct DlProgress {
  std::uint64_t expected = 0;     // the item's size when the attempt began
  std::uint64_t done_parts = 0;   // bytes of the parts finished before the current one
  std::uint64_t downloaded = 0;   // bytes of the current part
  std::uint64_t part_total = 0;   // total of the current part, 0 until reported
  double speed = 0;
  double eta = -1;
  std::uint32_t parts = 0;
};

inline constexpr std::chrono::milliseconds kProgressInterval{250};

enum class LineEffect {
  none,        // nothing to send (also a progress line within the interval)
  push,        // send the sample
  processing,  // send the sample and set the phase "processing"
};

// Reads one output line (without its line end) into the sample. `last_push` is the time of
// the last push, moved to `now` when this line pushes.
LineEffect handle_output_line(std::string_view line, DlProgress& sample, std::chrono::steady_clock::time_point now,
                              std::chrono::steady_clock::time_point& last_push);

// A finite decimal number; none for "NA", empty or anything else.
std::optional<double> parse_progress_number(std::string_view text);

// progress (at most 0.995), bytes, size (not for clips), speed and eta from the sample.
void fold_progress(DlItem& item, const DlProgress& sample);

}  // namespace wc::downloads
