/*
 * Finds out whether a newer version is published, and whether the running installation can be
 * replaced where it is. check_for_update fetches a JSON description from the configured host,
 * read_appcast validates it, and is_newer_version compares first the required system version and
 * then the program's own. update_check_answer turns the outcome into JSON. The installation check
 * at the end is independent of that: it uses only the local record and the file system.
 */
#include "desktop/update_check.hpp"

#include <gnu/libc-version.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_store.hpp"

namespace wc::desktop {
namespace {

// Characters other than digits are skipped, not treated as an end: "v1.10.0-beta2" gives 1, 10, 2.
// A piece without digits counts as 0, so even an empty text yields one component.
std::vector<std::uint64_t> version_components(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : piece) {
      if (c < '0' || c > '9') continue;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before the multiplication, as the wrapped value could look valid. The flag stays
      // set, and the whole component then counts as 0.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      value = value * 10 + digit;
    }
    out.push_back(overflow ? 0 : value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// A missing key and a value of another type look the same to the caller.
std::optional<std::string> text_of(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const UpdateInfo& info) {
  json = nlohmann::ordered_json::object();
  json["version"] = info.version;
  json["url"] = info.url;
  json["notes"] = info.notes;
  // The key is written even without a value, as null, so a reader can rely on its presence.
  json["sha256"] = info.sha256 ? nlohmann::ordered_json(*info.sha256) : nlohmann::ordered_json(nullptr);
  json["notesByLanguage"] = nlohmann::ordered_json::object();
  for (const auto& [language, notes] : info.notesByLanguage) json["notesByLanguage"][language] = notes;
  json["minimumSystemVersion"] =
      info.minimumSystemVersion ? nlohmann::ordered_json(*info.minimumSystemVersion) : nlohmann::ordered_json(nullptr);
}

// Components compare as numbers and missing ones count as 0: 1.10 is newer than 1.9, while 1.2 and
// 1.2.0 are equal, and equal gives false.
bool is_newer_version(std::string_view candidate, std::string_view reference) {
  const auto a = version_components(candidate);
  const auto b = version_components(reference);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const auto x = i < a.size() ? a[i] : 0;
    const auto y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string system_version_text() { return gnu_get_libc_version(); }

std::optional<UpdateInfo> read_appcast(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  UpdateInfo info;
  auto version = text_of(object, "version");
  auto url = text_of(object, "url");
  if (!version || !url) return std::nullopt;
  // Serves only as a test: an address without a scheme rejects the whole description. What is kept
  // is the text as it was received.
  auto address = boost::urls::parse_absolute_uri(*url);
  if (!address) return std::nullopt;
  info.version = std::move(*version);
  info.url = std::move(*url);
  info.notes = text_of(object, "notes").value_or("");
  info.sha256 = text_of(object, "sha256");
  info.minimumSystemVersion = text_of(object, "minimumSystemVersion");
  if (auto it = object.find("notesByLanguage"); it != object.end() && it->is_object()) {
    // Translations are taken all or not at all. One entry that is not a string discards those
    // already added, but the description stays valid with its plain notes.
    bool all_texts = true;
    for (const auto& [language, notes] : it->items()) {
      if (!notes.is_string()) {
        all_texts = false;
        break;
      }
      info.notesByLanguage.emplace(language, notes.get<std::string>());
    }
    if (!all_texts) info.notesByLanguage.clear();
  }
  return info;
}

HttpClientSettings appcast_client_settings() {
  HttpClientSettings settings;
  settings.user_agent = std::string(kSharedUserAgent);
  settings.connect_timeout = std::chrono::seconds(15);
  settings.total_timeout = std::chrono::seconds(30);
  settings.max_redirects = kMaxAppcastRedirects;
  settings.https_only = true;
  return settings;
}

UpdateCheck check_for_update(const UpdateCheckContext& context) {
  // Without a host the check ends before a client is built or a request is sent.
  if (context.update_host.empty()) return {UpdateStatus::not_configured, std::nullopt};
  auto client = build_http_client(context.client);
  if (!client) return {};
  HttpRequest request;
  // Trailing slashes are removed, so a host written with or without them leads to the same
  // address.
  std::string base = context.update_host;
  while (base.ends_with('/')) base.pop_back();
  request.url = base + "/appcast-linux.json";
  // Makes caches on the way ask the server again, so that an old copy does not hide a new version.
  request.headers.add("Cache-Control", "no-cache");
  request.max_body_bytes = kMaxAppcastBytes;
  auto response = client->perform(request);
  if (!response) return {};
  // The server answered but has no description there; that counts as nothing new instead of as a
  // failure.
  if (response->status == 404 || response->status == 410) return {UpdateStatus::up_to_date, std::nullopt};
  // A body cut off at the size limit is refused before any parsing.
  if (response->status < 200 || response->status > 299 || response->truncated) return {};
  auto info = read_appcast(response->body);
  if (!info) return {};
  // An update this system cannot run is not offered: with 2.38 required and 2.35 present the
  // answer is up to date, whatever the program's version.
  if (info->minimumSystemVersion && is_newer_version(*info->minimumSystemVersion, context.system_version))
    return {UpdateStatus::up_to_date, std::nullopt};
  if (!is_newer_version(info->version, context.app_version)) return {UpdateStatus::up_to_date, std::nullopt};
  return {UpdateStatus::available, std::move(info)};
}

nlohmann::ordered_json update_check_answer(const UpdateCheck& check) {
  nlohmann::ordered_json answer;
  switch (check.status) {
    case UpdateStatus::available:
      answer["status"] = "available";
      // Needs info to be set whenever the status is available, as check_for_update ensures.
      answer["info"] = *check.info;
      break;
    case UpdateStatus::up_to_date:
      answer["status"] = "upToDate";
      break;
    case UpdateStatus::failed:
      answer["status"] = "failed";
      break;
    case UpdateStatus::not_configured:
      answer["status"] = "notConfigured";
      break;
  }
  return answer;
}

}  // namespace wc::desktop

namespace wc::desktop {
namespace {

namespace fs = std::filesystem;

// Creates and removes a file of a unique name: true when the folder takes new files.
bool folder_writable(const fs::path& folder) {
  // mkstemp writes the chosen name over the X characters, so the string must be modifiable and
  // afterwards names the file to delete. Creating a real file also catches a read-only file
  // system, which permission bits alone do not show.
  std::string probe = (folder / ".wc-update-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace

// Gives the folder only when the record in install.json names the folder the program runs from; a
// copy started elsewhere gets none. Each failed step also means none, without saying which one it
// was.
std::optional<fs::path> in_place_install_folder(const fs::path& data_folder, const fs::path& program_folder) {
  auto text = read_text_file(data_folder / "install.json");
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto location = text_of(*parsed, "installLocation");
  if (!location || location->empty() || !fs::path(*location).is_absolute()) return std::nullopt;
  std::error_code ec;
  // Both paths are resolved through symbolic links, so two spellings of one folder compare equal.
  // A folder that no longer exists fails here.
  const auto installed = fs::canonical(*location, ec);
  if (ec) return std::nullopt;
  const auto running = fs::canonical(program_folder, ec);
  if (ec || installed != running) return std::nullopt;
  if (!fs::is_regular_file(installed / "uninstall.sh", ec)) return std::nullopt;
  // The parent is probed too, because renaming or replacing a folder changes entries in its
  // parent.
  if (!folder_writable(installed) || !folder_writable(installed.parent_path())) return std::nullopt;
  return installed;
}

// Runs the complete check on each call, including the short-lived probe files.
bool can_install_in_place(const fs::path& data_folder, const fs::path& program_folder) {
  return in_place_install_folder(data_folder, program_folder).has_value();
}

}  // namespace wc::desktop
