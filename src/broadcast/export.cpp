/*
 * Turns the stored history of the listed stations into CSV text and writes it to a file in one go.
 * The kind chooses a query, its rows become lists of strings, and these go through the quoting
 * helpers into one text that is complete before the write begins. Stream and station texts are
 * first made harmless as formulas and then quoted, while the column titles come from the caller
 * and must follow the column order built here.
 */
#include "broadcast/export.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "broadcast/analytics.hpp"
#include "broadcast/codes.hpp"
#include "broadcast/store.hpp"
#include "core/byte_order_mark.hpp"
#include "core/codes.hpp"
#include "core/json_store.hpp"

namespace wc::broadcast {
namespace {

// With ";" as delimiter, the field a"b becomes "a""b", while a,b stays bare because the comma
// separates nothing there.
void append_field(std::string& out, std::string_view field, char delimiter) {
  if (field.find_first_of(std::string{delimiter, '"', '\n', '\r'}) == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_line(std::string& out, const std::vector<std::string>& fields, char delimiter) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += delimiter;
    append_field(out, fields[i], delimiter);
  }
  out += "\r\n";
}

}  // namespace

// The header line is written even without rows, so an empty range still gives a file with its
// column titles.
std::string export_csv_text(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                            char delimiter) {
  std::string out;
  append_line(out, header, delimiter);
  for (const auto& row : rows) append_line(out, row, delimiter);
  return out;
}

std::string spreadsheet_text(std::string_view text) {
  // Only the first character decides: "=1+2" becomes "'=1+2", while "1+2" stays as it is. An empty
  // text is returned empty, which also keeps `front` from being called on it.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    return "'" + std::string(text);
  return std::string(text);
}

Status broadcast_export_write(BroadcastStore& store, std::string_view kind, const std::filesystem::path& path,
                              std::string_view range, const std::vector<std::string>& header,
                              std::string_view delimiter, double now) {
  // The system's calls end a path at a NUL and would write to the name before it.
  if (path.native().find('\0') != std::string::npos) return fail(wc::codes::kFileSaveFailed, std::strerror(EINVAL));
  // This is asked before any query, so an unusable store is reported as such even when the kind is
  // unknown as well.
  if (!store.available()) return fail(codes::kStore);
  const auto [from, to] = analytics_range_bounds(range, now);
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::string> names;
  for (const auto& station : store.load_stations()) {
    ids.push_back(station.id);
    names.emplace(station.id, station.name);
  }
  auto station_name = [&](const std::string& id) {
    auto found = names.find(id);
    // A row whose id has no stored name shows the id itself.
    return spreadsheet_text(found == names.end() ? id : found->second);
  };
  // Anything other than exactly ";" means a comma, including an empty text.
  const char separator = delimiter == ";" ? ';' : ',';

  std::vector<std::vector<std::string>> rows;
  if (kind == "availability") {
    // The last column is the duration in whole seconds: an interval of 10.6 s gives 11, and one
    // whose end lies before its start gives 0.
    auto read = query_availability_rows(store, ids, from, to);
    if (!read) return fail(codes::kStore);
    for (const auto& row : *read)
      rows.push_back({station_name(row.station_id), format_local_timestamp(row.from), format_local_timestamp(row.to),
                      std::string(stream_state_word(row.state)),
                      std::to_string(std::llround(std::max(row.to - row.from, 0.0)))});
  } else if (kind == "listeners") {
    auto read = query_listener_rows(store, ids, from, to);
    if (!read) return fail(codes::kStore);
    for (const auto& row : *read)
      rows.push_back({format_local_timestamp(row.at), station_name(row.station_id), std::to_string(row.count)});
  } else if (kind == "playlist" || kind == "rotation") {
    // Both kinds rest on the same plays: the playlist writes one line for each play, the rotation
    // one for each track after `aggregate_track_rows` has summed them up.
    auto read = query_play_rows(store, ids, from, to);
    if (!read) return fail(codes::kStore);
    if (kind == "playlist") {
      for (const auto& play : *read)
        rows.push_back({format_local_timestamp(play.started_at), station_name(play.station_id),
                        spreadsheet_text(play.artist), spreadsheet_text(play.title), spreadsheet_text(play.raw_title),
                        play.is_song ? "1" : "0"});
    } else {
      for (const auto& track : aggregate_track_rows(*read))
        rows.push_back({spreadsheet_text(track.artist), spreadsheet_text(track.title), std::to_string(track.plays),
                        std::to_string(track.stations)});
    }
  } else {
    return fail(codes::kKind);
  }
  return write_text_atomic(path, std::string(kByteOrderMark) + export_csv_text(header, rows, separator));
}

}  // namespace wc::broadcast
