/*
 * Keeps the logos and groups of stations in memory, backed by one JSON file. The file is read on
 * first use; a form the reader refuses is set aside and an empty record takes its place, while
 * single unusable logos or groups are merely dropped. Every edit goes through
 * StationMetaStore::change, which runs a callback under the lock, saves when the callback reports
 * a change, and announces the new state after unlocking. The logo and group functions are such
 * callbacks, and they answer false for an edit without effect so that nothing is written or
 * announced.
 */
#include "stations/station_meta.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/white_space.hpp"
#include "stations/store_file.hpp"

namespace fs = std::filesystem;

namespace wc::stations {
namespace {

using nlohmann::json;

// The place is a path into the document, so a message reads like "groups[0].stationIds[2]:
// expected a string".
std::unexpected<Error> malformed(std::string where, std::string_view what) {
  return fail(wc::codes::kInvalidValue, fmt::format("{}: {}", where, what));
}

// Walks the code points of a UTF-8 text; a broken sequence counts as one non-space point.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c;
    // ICU's macro moves "at" past the whole sequence and gives a negative code point for a broken
    // one. The visitor still receives the original bytes, so nothing is replaced on the way.
    U8_NEXT(bytes, at, length, c);
    visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)),
          c >= 0 && u_isUWhiteSpace(c));
  }
}

bool has_white_space(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](std::string_view, bool space) { found = found || space; });
  return found;
}

// The prefix must be given in lower case, since only the text's letters are folded. Folding covers
// A to Z alone and does not depend on the locale.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
    return p == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
  });
}

Result<std::string> read_text(const json& value, const std::string& where) {
  if (!value.is_string()) return malformed(where, "expected a string");
  return value.get<std::string>();
}

Result<std::vector<std::string>> read_ids(const json& value, const std::string& where) {
  if (!value.is_array()) return malformed(where, "expected a list of ids");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto id = read_text(value[i], fmt::format("{}[{}]", where, i));
    if (!id) return std::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Uses the strict station reader, so one unreadable station fails the whole list, and through the
// callers the whole file.
Result<std::vector<Station>> read_stations(const json& value, const std::string& where) {
  if (!value.is_array()) return malformed(where, "expected a list of stations");
  std::vector<Station> stations;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto station = station_from_json_value(value[i]);
    if (!station) return malformed(fmt::format("{}[{}]", where, i), station.error());
    stations.push_back(std::move(*station));
  }
  return stations;
}

// Field `index` of a group (id, name, stationIds, stations).
Status read_group_field(std::size_t index, const json& value, StationGroup& group, const std::string& where) {
  switch (index) {
    case 0:
      if (auto id = read_text(value, where + ".id")) group.id = std::move(*id);
      else return std::unexpected(id.error());
      return {};
    case 1:
      if (auto name = read_text(value, where + ".name")) group.name = std::move(*name);
      else return std::unexpected(name.error());
      return {};
    case 2:
      if (auto ids = read_ids(value, where + ".stationIds")) group.stationIds = std::move(*ids);
      else return std::unexpected(ids.error());
      return {};
    default:
      if (auto stations = read_stations(value, where + ".stations")) group.stations = std::move(*stations);
      else return std::unexpected(stations.error());
      return {};
  }
}

// The order matches the switch in read_group_field and the positions of the array form, so the
// three must change together.
constexpr std::array<std::string_view, 4> kGroupKeys = {"id", "name", "stationIds", "stations"};

// Absent fields stay empty in both forms, and unknown object keys are ignored. A group without id
// or name therefore reads without error and is dropped later by load_station_meta.
Result<StationGroup> read_group(const json& value, const std::string& where) {
  StationGroup group;
  if (value.is_object()) {
    // Goes through the known keys rather than the object's members, so with several faults the
    // first in table order is reported.
    for (std::size_t i = 0; i < kGroupKeys.size(); ++i)
      if (auto it = value.find(kGroupKeys[i]); it != value.end())
        if (auto read = read_group_field(i, *it, group, where); !read) return std::unexpected(read.error());
    return group;
  }
  if (value.is_array()) {
    if (value.size() > kGroupKeys.size()) return malformed(where, "more than four fields");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_group_field(i, value[i], group, where); !read) return std::unexpected(read.error());
    return group;
  }
  return malformed(where, "expected a group");
}

// Field `index` of the meta (logos, groups).
Status read_meta_field(std::size_t index, const json& value, StationMeta& meta) {
  // Index 0 is the logos; any other index is read as the groups, and the callers pass only 0 and
  // 1.
  if (index == 0) {
    if (!value.is_object()) return malformed("logos", "expected an object");
    for (const auto& [id, logo] : value.items()) {
      auto text = read_text(logo, "logos." + id);
      if (!text) return std::unexpected(text.error());
      meta.logos[id] = std::move(*text);
    }
    return {};
  }
  if (!value.is_array()) return malformed("groups", "expected a list");
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto group = read_group(value[i], fmt::format("groups[{}]", i));
    if (!group) return std::unexpected(group.error());
    meta.groups.push_back(std::move(*group));
  }
  return {};
}

// The first group with this id, or the end of the list.
std::vector<StationGroup>::iterator find_group(StationMeta& meta, std::string_view id) {
  return std::ranges::find_if(meta.groups, [&](const StationGroup& g) { return g.id == id; });
}

}  // namespace

fs::path station_meta_path() { return data_dir() / "station-meta.json"; }

bool station_logo_is_valid(std::string_view text) {
  // Every accepted prefix is ASCII and shorter than the 32 bytes the rule looks at, so
  // comparing the text's start without case is the same test.
  if (starts_with_ignoring_case(text, "https://") || starts_with_ignoring_case(text, "http://"))
    return text.size() <= kMaxLogoUrlBytes && !has_white_space(text);
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,",
                                  "data:image/gif;base64,"})
    if (starts_with_ignoring_case(text, prefix)) return text.size() <= kMaxLogoDataBytes;
  return false;
}

// Runs of white space between words become one space, and leading or trailing runs are dropped: "
// Jazz \t Rock " gives "Jazz Rock". The length limit counts code points, inserted spaces included,
// so a multi-byte letter counts once and is never cut in half. Text with nothing but white space
// gives none.
std::optional<std::string> normalize_group_name(std::string_view text) {
  std::string name;
  std::size_t characters = 0;
  bool gap = false;
  for_each_code_point(text, [&](std::string_view point, bool space) {
    if (space) {
      // Only remembers that a space is due. It is written when the next visible character arrives,
      // so white space at the end of the text never is; before the first character the name is
      // still empty and no space becomes due.
      gap = !name.empty();
      return;
    }
    if (gap && characters < kMaxGroupNameLength) {
      name += ' ';
      ++characters;
    }
    gap = false;
    if (characters < kMaxGroupNameLength) {
      name += point;
      ++characters;
    }
  });
  if (name.empty()) return std::nullopt;
  return name;
}

// Accepts an object with either key missing, or an array of up to two values in the order logos,
// groups. Limits and logo rules are not applied here but in load_station_meta.
Result<StationMeta> station_meta_from_json(const json& value) {
  StationMeta meta;
  if (value.is_object()) {
    for (std::size_t i = 0; i < 2; ++i)
      if (auto it = value.find(i == 0 ? "logos" : "groups"); it != value.end())
        if (auto read = read_meta_field(i, *it, meta); !read) return std::unexpected(read.error());
    return meta;
  }
  if (value.is_array()) {
    if (value.size() > 2) return malformed("station meta", "more than two fields");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_meta_field(i, value[i], meta); !read) return std::unexpected(read.error());
    return meta;
  }
  return malformed("station meta", "expected an object");
}

void to_json(nlohmann::ordered_json& json, const StationGroup& group) {
  json = nlohmann::ordered_json::object();
  json["id"] = group.id;
  json["name"] = group.name;
  json["stationIds"] = group.stationIds;
  json["stations"] = group.stations;
}

void to_json(nlohmann::ordered_json& json, const StationMeta& meta) {
  json = nlohmann::ordered_json::object();
  // Set explicitly so that a record without logos is written as {} and not as null, which
  // read_meta_field would refuse.
  json["logos"] = nlohmann::ordered_json::object();
  for (const auto& [id, logo] : meta.logos) json["logos"][id] = logo;
  json["groups"] = meta.groups;
}

StationMeta load_station_meta(const fs::path& file) {
  // Without a value the store simply starts empty.
  auto value = read_store_file(file, true);
  if (!value) return {};
  auto meta = station_meta_from_json(*value);
  if (!meta) {
    set_store_file_aside(file, meta.error().detail);
    return {};
  }
  // These entries have the right form but unusable content, so they are removed one by one and the
  // rest of the file is kept. The removal is in memory; the file changes with the next saved edit.
  std::erase_if(meta->logos, [](const auto& entry) { return !station_logo_is_valid(entry.second); });
  std::erase_if(meta->groups, [](const StationGroup& g) { return g.id.empty() || is_blank(g.name); });
  return std::move(*meta);
}

void save_station_meta(const fs::path& file, const StationMeta& meta) {
  save_store_file(file, nlohmann::ordered_json(meta));
}

// Only remembers the path; the file is not touched until the first snapshot or change.
StationMetaStore::StationMetaStore(fs::path file) : file_(std::move(file)) {}

// Takes the lock itself, so callers must call it before locking. Threads that arrive during the
// first load wait in call_once and then see the loaded data.
void StationMetaStore::load_once() {
  std::call_once(loaded_, [this] {
    std::lock_guard lock(lock_);
    meta_ = load_station_meta(file_);
  });
}

// Hands out a copy made under the lock, so the caller can use it freely while others edit.
StationMeta StationMetaStore::snapshot() {
  load_once();
  std::lock_guard lock(lock_);
  return meta_;
}

// The callback runs with the lock held and must not call this store again. It must answer true
// whenever it altered the record: an alteration reported as false would stay in memory without
// being saved or announced.
void StationMetaStore::change(shell::EventHub* events, const std::function<bool(StationMeta&)>& edit) {
  load_once();
  StationMeta copy;
  bool changed = false;
  {
    std::lock_guard lock(lock_);
    changed = edit(meta_);
    if (changed) {
      save_station_meta(file_, meta_);
      // Copied while still locked, so the announcement shows the state this edit produced and not
      // a later one.
      copy = meta_;
    }
  }
  // Done after unlocking, so that whoever handles the announcement can call the store without
  // meeting a held lock.
  if (changed) announce(events, kStationMetaChanged, nlohmann::ordered_json(copy));
}

// Removes the entry as well as returning it. With an unknown id the record is left alone, which
// lets callers use the result as their "changed" answer.
std::optional<std::string> station_logo_take(StationMeta& meta, std::string_view station_id) {
  auto it = meta.logos.find(station_id);
  if (it == meta.logos.end()) return std::nullopt;
  auto logo = std::move(it->second);
  meta.logos.erase(it);
  return logo;
}

// No logo, or one of only white space, removes the stored one. False means the text was refused
// and the store left untouched; true is also the answer when nothing had to change.
bool station_logo_set(StationMetaStore& store, shell::EventHub* events, std::string_view station_id,
                      const std::optional<std::string>& logo) {
  const std::string trimmed(logo ? trim_white_space(*logo) : std::string_view());
  if (!trimmed.empty() && !station_logo_is_valid(trimmed)) return false;
  store.change(events, [&](StationMeta& meta) {
    if (trimmed.empty()) return station_logo_take(meta, station_id).has_value();
    // try_emplace leaves an existing entry as it is, so the code below can compare the old logo
    // with the new one and skip the write when they are equal.
    auto [it, inserted] = meta.logos.try_emplace(std::string(station_id), trimmed);
    if (inserted) return true;
    if (it->second == trimmed) return false;
    it->second = trimmed;
    return true;
  });
  return true;
}

// The id is set only inside the callback, so none comes back when the name is blank or the number
// of groups has reached its limit.
std::optional<std::string> station_group_create(StationMetaStore& store, shell::EventHub* events,
                                                std::string_view name, const std::optional<Station>& station) {
  std::optional<std::string> id;
  store.change(events, [&](StationMeta& meta) {
    auto normalized = normalize_group_name(name);
    if (!normalized || meta.groups.size() >= kMaxStationGroups) return false;
    StationGroup group{boost::uuids::to_string(boost::uuids::random_generator()()), std::move(*normalized), {}, {}};
    if (station) {
      group.stationIds.push_back(station->id);
      group.stations.push_back(*station);
    }
    // Copied out before the group is moved into the list, which may leave its strings empty.
    id = group.id;
    meta.groups.push_back(std::move(group));
    return true;
  });
  return id;
}

void station_group_rename(StationMetaStore& store, shell::EventHub* events, std::string_view id,
                          std::string_view name) {
  store.change(events, [&](StationMeta& meta) {
    auto normalized = normalize_group_name(name);
    auto group = find_group(meta, id);
    // The name is compared after normalizing, so a rename that differs only in surplus white space
    // does not write the file.
    if (!normalized || group == meta.groups.end() || group->name == *normalized) return false;
    group->name = std::move(*normalized);
    return true;
  });
}

void station_group_delete(StationMetaStore& store, shell::EventHub* events, std::string_view id) {
  store.change(events, [&](StationMeta& meta) {
    return std::erase_if(meta.groups, [&](const StationGroup& g) { return g.id == id; }) > 0;
  });
}

// Answers true only when the station was added; false covers both a removal and an unknown group.
bool station_group_toggle(StationMetaStore& store, shell::EventHub* events, std::string_view group_id,
                          const Station& station) {
  bool added = false;
  store.change(events, [&](StationMeta& meta) {
    auto group = find_group(meta, group_id);
    if (group == meta.groups.end()) return false;
    // Stored copies go first in either case. Membership is decided by the id list alone, so a copy
    // left without a listed id is replaced by the current station and not doubled.
    std::erase_if(group->stations, [&](const Station& s) { return s.id == station.id; });
    if (auto member = std::ranges::find(group->stationIds, station.id); member != group->stationIds.end()) {
      group->stationIds.erase(member);
    } else {
      group->stationIds.push_back(station.id);
      group->stations.push_back(station);
      added = true;
    }
    return true;
  });
  return added;
}

// Shifts a group by delta places and stops at the ends of the list. An unknown id, or a group
// already at the end it is pushed towards, changes nothing.
void station_group_move(StationMetaStore& store, shell::EventHub* events, std::string_view id, std::int64_t delta) {
  store.change(events, [&](StationMeta& meta) {
    auto group = find_group(meta, id);
    if (group == meta.groups.end()) return false;
    const auto from = static_cast<std::int64_t>(group - meta.groups.begin());
    const auto last = static_cast<std::int64_t>(meta.groups.size()) - 1;
    // Compared before adding, so that a delta near the integer limits cannot overflow.
    const auto to = delta <= -from ? 0 : (delta >= last - from ? last : from + delta);
    if (to == from) return false;
    // Moved out before the erase, which destroys the element and invalidates the iterator. The
    // target counts places in the shortened list, which is also the final place: moving B by 1 in
    // A B C D leaves A C D, and inserting at 2 gives A C B D.
    auto moving = std::move(*group);
    meta.groups.erase(group);
    meta.groups.insert(meta.groups.begin() + to, std::move(moving));
    return true;
  });
}

}  // namespace wc::stations
