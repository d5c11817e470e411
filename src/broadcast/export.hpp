#pragma once
// The CSV export of the monitored stations' history over one range: the play log, the
// rotation, the availability intervals or the listener counts. UTF-8 with a byte-order
// mark, CRLF lines, "," or ";" between fields.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace wc::broadcast {

class BroadcastStore;

// The lines of `rows` after the header line: a field holding the delimiter, a quote or a
// line break is quoted, its quotes doubled; every line ends in CRLF.
std::string export_csv_text(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                            char delimiter);

// A text from a stream or a station entry as a spreadsheet shows it, never as a formula: a
// leading "=", "+", "-", "@", tab or carriage return gets an apostrophe in front.
std::string spreadsheet_text(std::string_view text);

// Writes the export of `kind` ("playlist", "rotation", "availability", "listeners") to
// `path` through a sibling file renamed into place, so a failed write leaves an earlier
// file. Fails with "store" (store unusable or a read failed, nothing written), "kind", or the
// write's own error ("FILE_SAVE_FAILED", also for a path holding NUL, which writes nothing).
Status broadcast_export_write(BroadcastStore& store, std::string_view kind, const std::filesystem::path& path,
                              std::string_view range, const std::vector<std::string>& header,
                              std::string_view delimiter, double now);

}  // namespace wc::broadcast
