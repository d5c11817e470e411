/*
 * Gathers the stores, the settings and the front end's values into one JSON document, and merges
 * such a document back. Export builds the whole text first and then puts it in place through a
 * temporary file. Inspect and import both start at read_bundle, which checks file type, size,
 * syntax and header before a part is looked at. Import applies the chosen parts in a fixed order,
 * each under its own checks, so an unusable part does not stop the others, and nothing already
 * applied is rolled back. The front end's values are filtered and handed back in the result.
 */
#include "desktop/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>

#include "core/folders.hpp"
#include "core/json_parse.hpp"
#include "core/json_store.hpp"
#include "core/settings.hpp"
#include "shell/events.hpp"
#include "stations/favorites.hpp"
#include "stations/station_meta.hpp"

namespace wc::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::unexpected<Error> not_a_backup() { return fail(kNotABackup); }
std::unexpected<Error> os_failure(int error) { return fail(std::strerror(error)); }

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice, perhaps after it had been reused.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The file's text: a regular file of at most 64 MiB (a FIFO or a device is never read).
Result<std::string> read_bundle_text(const fs::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of waiting. The
  // checks below use fstat on this descriptor, so the file that is checked is the file that is
  // read, even if the path changes meanwhile.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return os_failure(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return os_failure(errno);
  // A directory can be opened for reading, so it is told apart here to give the system's own
  // message.
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxBundleBytes) return not_a_backup();
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < text.size()) {
    const auto got = ::read(file.fd, text.data() + have, text.size() - have);
    // A signal arrived before data did; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_failure(errno);
    // The file became shorter after fstat; the resize below cuts the text to what was read.
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  char extra = 0;
  if (::read(file.fd, &extra, 1) > 0) return not_a_backup();  // grew while read: past the cap
  return text;
}

// An integer that fits 32 bits, else none: 1 passes, while -1, 1.0 and the text "1" do not.
std::optional<std::uint32_t> format_of(const json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) return value.get<std::uint32_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= UINT32_MAX)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// A missing or scalar value counts as 0, so a summary can be made from parts of an unexpected
// shape.
std::size_t size_of(const json* value) {
  if (!value) return 0;
  if (value->is_array() || value->is_object()) return value->size();
  return 0;
}

// Null for a missing key and for a value that is not an object, so callers need no type test
// first. The pointer leads into `object` and is valid only as long as that value lives unchanged.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The known parts the caller asked for, in one pass over what it sent: a list of any length
// costs one look at each name, whatever is done with the parts afterwards.
class RequestedParts {
 public:
  explicit RequestedParts(const std::vector<std::string>& parts) {
    for (const auto& name : parts) {
      if (auto at = index_of(name)) chosen_[*at] = true;
      // With every flag set, further names cannot change the answer.
      if (std::ranges::all_of(chosen_, std::identity{})) break;
    }
  }
  bool contains(std::string_view name) const {
    auto at = index_of(name);
    return at && chosen_[*at];
  }

 private:
  static std::optional<std::size_t> index_of(std::string_view name) {
    for (std::size_t i = 0; i < kBackupParts.size(); ++i)
      if (name == kBackupParts[i]) return i;
    return std::nullopt;
  }
  std::array<bool, kBackupParts.size()> chosen_{};
};

// The station is written as ordered_json and then converted; plain json keeps its keys sorted, so
// the member order in the file does not depend on the order in which they were written.
json station_object(const Station& station) { return json(ordered_json(station)); }

json stations_array(const std::vector<Station>& list) {
  json out = json::array();
  for (const auto& s : list) out.push_back(station_object(s));
  return out;
}

// Settings without what a backup never carries.
json settings_app_object(const Settings& settings) {
  json app = json(ordered_json(settings));
  // The engine options travel as the part "stationSettings". For all three fields import_backup
  // keeps the values of the running installation.
  app.erase("engineStations");
  app.erase("telemetryEnabled");
  app.erase("lidOffered");
  return app;
}

// Recent stations only as readable stations, at most 30.
std::optional<json> usable_recent(const json& recent) {
  if (!recent.is_array()) return std::nullopt;
  json out = json::array();
  for (const auto& entry : recent) {
    // The limit counts kept entries, so unreadable ones use up no place. An accepted entry is
    // passed on as it stood in the file, not rewritten from the parsed station.
    if (out.size() >= kMaxRecentStations) break;
    if (auto station = station_from_json_value(entry); station && stations::station_is_storable(*station))
      out.push_back(entry);
  }
  return out;
}

// Preferences only as "wc." keys with text values; the recent list travels on its own.
std::optional<json> usable_prefs(const json& prefs) {
  if (!prefs.is_object()) return std::nullopt;
  json out = json::object();
  for (const auto& [key, value] : prefs.items())
    if (key.starts_with("wc.") && key != "wc.recentStations" && value.is_string()) out[key] = value;
  return out;
}

// Folds A-Z only: "Jazz" equals "JAZZ", but "É" and "é" stay different.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Reads the complete list before the store is touched, so a list with an unusable entry adds
// nothing. The result is the number of stations that were new.
std::size_t import_favorites(const BackupStores& stores, const json& part) {
  const json* favorites = member(part, "favorites");
  if (!favorites || !favorites->is_array() || !stores.favorites) return 0;
  std::vector<Station> imported;
  for (const auto& entry : *favorites) {
    auto station = station_from_json_value(entry);
    if (!station || !stations::station_is_storable(*station)) return 0;  // one bad entry spoils the list
    imported.push_back(std::move(*station));
  }
  std::size_t added = 0;
  // One change sequence for the whole list: saved and announced once.
  stores.favorites->change(stores.events, [&](std::vector<Station>& list) {
    for (auto& station : imported) {
      // The list grows during this loop, so an id that occurs twice in the file is added once. A
      // station already present keeps its own data.
      if (std::ranges::any_of(list, [&](const Station& s) { return s.id == station.id; })) continue;
      list.push_back(station);
      ++added;
    }
    return added > 0;
  });
  return added;
}

// Merges logos and groups and returns the number of groups created. Logos and additions to
// existing groups change the store without being counted.
std::size_t import_meta(const BackupStores& stores, const json& part) {
  const json* value = member(part, "meta");
  if (!value || !stores.meta) return 0;
  auto meta = stations::station_meta_from_json(*value);
  if (!meta) return 0;
  std::size_t created = 0;
  stores.meta->change(stores.events, [&](stations::StationMeta& current) {
    bool changed = false;
    for (const auto& [id, logo] : meta->logos) {
      if (!stations::station_logo_is_valid(logo)) continue;
      auto it = current.logos.find(id);
      // An equal logo is no change; a different one replaces the present logo.
      if (it != current.logos.end() && it->second == logo) continue;
      current.logos[id] = logo;
      changed = true;
    }
    for (const auto& group : meta->groups) {
      auto name = stations::normalize_group_name(group.name);
      if (!name) continue;
      // The search includes groups added earlier in this loop, so "Jazz" and "jazz" from one file
      // end up as one group, under the name that came first.
      auto same = std::ranges::find_if(current.groups, [&](const auto& g) { return ascii_iequal(g.name, *name); });
      if (same != current.groups.end()) {
        for (const auto& id : group.stationIds)
          if (std::ranges::find(same->stationIds, id) == same->stationIds.end()) {
            same->stationIds.push_back(id);
            changed = true;
          }
        for (const auto& station : group.stations)
          if (std::ranges::none_of(same->stations, [&](const Station& s) { return s.id == station.id; })) {
            same->stations.push_back(station);
            changed = true;
          }
        continue;
      }
      // Skips this group rather than ending the loop: with the list full, a later group can still
      // be merged into one of the same name.
      if (current.groups.size() >= stations::kMaxStationGroups) continue;
      // The group's id is kept when it is not empty and not in use; otherwise a random UUID takes
      // its place, so two groups do not share an id.
      const bool id_free = !group.id.empty() &&
                           std::ranges::none_of(current.groups, [&](const auto& g) { return g.id == group.id; });
      current.groups.push_back({id_free ? group.id : boost::uuids::to_string(boost::uuids::random_generator()()),
                                *name, group.stationIds, group.stations});
      changed = true;
      ++created;
    }
    return changed;
  });
  return created;
}

}  // namespace

Result<Bundle> read_bundle(const fs::path& path) {
  auto text = read_bundle_text(path);
  if (!text) return std::unexpected(text.error());
  // A view, so dropping one or several byte order marks copies nothing.
  std::string_view body = *text;
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto parsed = parse_json(body, {.depth_limit = kMaxBundleDepth, .refuse_duplicate_keys = true});
  if (!parsed) return not_a_backup();

  // The header may be an object with named members or an array of three or four values in the
  // order app, format, created, parts. These pointers lead into `parsed`, so what the bundle keeps
  // is copied out below.
  const json* app = nullptr;
  const json* format = nullptr;
  const json* created = nullptr;
  const json* parts = nullptr;
  if (parsed->is_object()) {
    app = member(*parsed, "app");
    format = member(*parsed, "format");
    created = member(*parsed, "created");
    parts = member(*parsed, "parts");
  } else if (parsed->is_array() && (parsed->size() == 3 || parsed->size() == 4)) {
    app = &(*parsed)[0];
    format = &(*parsed)[1];
    created = &(*parsed)[2];
    if (parsed->size() == 4) parts = &(*parsed)[3];
  } else {
    return not_a_backup();
  }
  // The first three values are required. Without "parts" the bundle is still valid and holds no
  // parts, but a "parts" that is null or a list is refused.
  if (!app || !format || !created || !app->is_string() || !created->is_string()) return not_a_backup();
  if (parts && !parts->is_object()) return not_a_backup();
  auto number = format_of(*format);
  if (!number) return not_a_backup();

  Bundle bundle{app->get<std::string>(), *number, created->get<std::string>(), {}};
  // Formats 0 and 1 are accepted; a higher number is refused before its parts are interpreted.
  if (bundle.app != kBackupApp || bundle.format > 1) return not_a_backup();
  if (parts)
    for (const auto& [name, value] : parts->items()) bundle.parts.emplace(name, value);
  return bundle;
}

std::string backup_created_text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Floor, not truncation: for a time before 1970 the remainder stays between 0 and 999,999,999
  // instead of turning negative.
  const auto seconds = floor<std::chrono::seconds>(at);
  const auto nanos = duration_cast<nanoseconds>(at - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos != 0) {
    // The shortest form that loses nothing: 250,000,000 ns gives ".250" and 250,001,000 ns gives
    // ".250001".
    if (nanos % 1'000'000 == 0)
      text += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      text += fmt::format(".{:06}", nanos / 1'000);
    else
      text += fmt::format(".{:09}", nanos);
  }
  // The sign is written apart so that the divisions work on a positive number: -12600 s gives
  // "-03:30", and 0 gives "+00:00".
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return text;
}

// A missing favourites or meta store is written as empty lists, and absent front end values as
// null, which import_backup treats as not there.
std::string backup_text(const BackupStores& stores, const std::vector<std::string>& asked, const json& frontend) {
  const RequestedParts parts(asked);
  json chosen = json::object();
  const json* recent = member(frontend, "recentStations");
  const json* prefs = member(frontend, "prefs");
  if (parts.contains("stations")) {
    const auto meta = stores.meta ? stores.meta->snapshot() : stations::StationMeta{};
    json groups = json::array();
    for (const auto& g : meta.groups)
      groups.push_back({{"id", g.id}, {"name", g.name}, {"stationIds", g.stationIds}, {"stations", stations_array(g.stations)}});
    json logos = json::object();
    for (const auto& [id, logo] : meta.logos) logos[id] = logo;
    chosen["stations"] = {
        {"favorites", stations_array(stores.favorites ? stores.favorites->snapshot() : std::vector<Station>{})},
        {"meta", {{"groups", std::move(groups)}, {"logos", std::move(logos)}}},
        {"recent", recent ? *recent : json(nullptr)},
    };
  }
  if (parts.contains("stationSettings")) {
    json options = json::object();
    for (const auto& [id, engine] : settings_read().engineStations) options[id] = json(ordered_json(engine));
    chosen["stationSettings"] = std::move(options);
  }
  // Without the hook the key is left out altogether, so inspect_backup does not list the part.
  if (parts.contains("schedules") && stores.schedules) chosen["schedules"] = stores.schedules();
  if (parts.contains("settings"))
    chosen["settings"] = {{"app", settings_app_object(settings_read())}, {"prefs", prefs ? *prefs : json(nullptr)}};

  ordered_json top;
  top["app"] = kBackupApp;
  top["format"] = 1;
  top["created"] = backup_created_text(stores.now ? stores.now() : std::chrono::system_clock::now());
  top["parts"] = ordered_json(chosen);  // sorted keys all the way down
  return pretty_json(top);
}

Status export_backup(const BackupStores& stores, const fs::path& path, const std::vector<std::string>& parts,
                     const json& frontend) {
  const std::string text = backup_text(stores, parts, frontend);
  // An exclusive temporary with a random name: a planted link or file is never written through.
  std::string temp = path.string() + ".XXXXXX";
  // mkstemp replaces the X's in `temp`, which the later calls rely on. The file lies in the
  // target's folder because rename cannot move it to another file system.
  Fd file(::mkstemp(temp.data()));
  if (file.fd < 0) return os_failure(errno);
  // The error is passed by value, read from errno before unlink can overwrite it.
  auto failed = [&](int error) {
    ::unlink(temp.c_str());
    return os_failure(error);
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto written = ::write(file.fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return failed(errno);
    // A write may take fewer bytes than asked; the loop goes on with the remainder.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ::fchmod(file.fd, 0644);
  // The data is flushed before the rename, so the target's name does not come to stand for
  // contents still waiting to be written. Until the rename, an older backup at the path stays
  // whole. The chmod before it is needed because mkstemp creates the file readable by its owner
  // alone.
  if (::fsync(file.fd) != 0) return failed(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

// The counts are the plain sizes of the lists in the file. An import can add fewer, since it skips
// duplicates and unusable entries.
Result<ordered_json> inspect_backup(const fs::path& path) {
  auto bundle = read_bundle(path);
  if (!bundle) return std::unexpected(bundle.error());
  auto part = [&](const char* name) -> const json* {
    auto it = bundle->parts.find(name);
    return it == bundle->parts.end() ? nullptr : &it->second;
  };
  ordered_json names = ordered_json::array();
  // Follows kBackupParts because the map is sorted by name and would put "schedules" first.
  // Unknown part names in the file are not listed.
  for (const char* name : kBackupParts)
    if (part(name)) names.push_back(name);
  const json* stations = part("stations");
  const json* meta = stations ? member(*stations, "meta") : nullptr;
  ordered_json summary;
  summary["created"] = bundle->created;
  summary["parts"] = std::move(names);
  summary["stations"] = size_of(stations ? member(*stations, "favorites") : nullptr);
  summary["groups"] = size_of(meta ? member(*meta, "groups") : nullptr);
  summary["stationSettings"] = size_of(part("stationSettings"));
  summary["schedules"] = size_of(part("schedules"));
  return summary;
}

bool radio_folder_importable(const std::string& folder) {
  if (!folder_text_usable(folder)) return false;
  const fs::path path(folder);
  std::error_code ec;
  // Canonical resolves links and fails for a missing folder. The hidden-folder test below
  // therefore sees the real location: a link named "radio" that leads to /home/u/.cache/radio is
  // refused because of ".cache".
  const auto real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec)) return false;
  for (const auto& piece : real)
    if (piece.string().starts_with(".")) return false;
  return true;
}

Result<ordered_json> import_backup(const BackupStores& stores, const fs::path& path,
                                   const std::vector<std::string>& asked) {
  auto bundle = read_bundle(path);
  if (!bundle) return std::unexpected(bundle.error());
  const RequestedParts parts(asked);
  // Null both for a part that was not asked for and for one the file lacks, so each step below
  // needs one test.
  auto part = [&](const char* name) -> const json* {
    if (!parts.contains(name)) return nullptr;
    auto it = bundle->parts.find(name);
    return it == bundle->parts.end() ? nullptr : &it->second;
  };
  std::size_t stations_added = 0, groups_added = 0, options_read = 0, schedules_added = 0;
  bool settings_taken = false;
  ordered_json frontend = ordered_json::object();
  std::vector<std::string> not_saved;

  if (const json* p = part("stations"); p && p->is_object()) {
    stations_added = import_favorites(stores, *p);
    groups_added = import_meta(stores, *p);
    if (const json* recent = member(*p, "recent"); recent && !recent->is_null())
      if (auto kept = usable_recent(*recent)) frontend["recentStations"] = ordered_json(*kept);
  }
  if (const json* p = part("stationSettings")) {
    // Collected first and applied together: a single unreadable entry clears the map, and no
    // option changes.
    std::map<std::string, EngineSettings> options;
    if (p->is_object()) {
      for (const auto& [id, value] : p->items()) {
        auto engine = engine_settings_from_json(value);
        if (!engine) {
          options.clear();
          break;
        }
        options.emplace(id, std::move(*engine));
      }
    }
    options_read = options.size();
    // Options for an id in the file replace the present ones; those for other ids stay.
    settings_update([&](Settings& s) {
      for (auto& [id, engine] : options) s.engineStations.insert_or_assign(id, engine);
    });
    // The change is already in effect in memory at this point; a failed save is reported under
    // "notSaved" and does not end the import.
    if (!save_settings()) not_saved.push_back("settings");
  }
  if (const json* p = part("schedules"); p && stores.import_schedules) {
    schedules_added = stores.import_schedules(*p);
  }
  if (const json* p = part("settings"); p && p->is_object()) {
    if (const json* app = member(*p, "app")) {
      if (auto imported = settings_from_json(*app)) {
        settings_update([&](Settings& s) {
          // The new settings are built beside the current ones, so the values to keep can still be
          // read from `s` until the assignment at the end.
          Settings next = std::move(*imported);
          // Carries over the engine options, including those the "stationSettings" step has just
          // merged in; without this line the assignment would drop them.
          next.engineStations = std::move(s.engineStations);
          next.lidOffered = s.lidOffered;
          next.telemetryEnabled = s.telemetryEnabled;
          // A folder that cannot be taken here falls back to the current one, and the other
          // imported settings still apply.
          if (next.radioSaveDir && !radio_folder_importable(*next.radioSaveDir)) next.radioSaveDir = s.radioSaveDir;
          s = std::move(next);
        });
        settings_taken = true;
        // The save runs first and the search only after it has failed, so "settings" is named once
        // even if both saves fail.
        if (!save_settings() && std::ranges::find(not_saved, "settings") == not_saved.end())
          not_saved.push_back("settings");
      }
    }
    if (const json* prefs = member(*p, "prefs"); prefs && !prefs->is_null())
      if (auto kept = usable_prefs(*prefs)) frontend["prefs"] = ordered_json(*kept);
  }

  ordered_json result;
  // "stations", "groups" and "schedules" count additions, while "stationSettings" counts the
  // entries read, including those that replaced existing options.
  result["stations"] = stations_added;
  result["groups"] = groups_added;
  result["stationSettings"] = options_read;
  result["schedules"] = schedules_added;
  result["settings"] = settings_taken;
  result["frontend"] = std::move(frontend);
  if (!not_saved.empty()) result["notSaved"] = not_saved;
  return result;
}

}  // namespace wc::desktop
