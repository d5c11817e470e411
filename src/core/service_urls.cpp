/*
 * Holds the process-wide set of service base addresses and converts it to and from JSON. One
 * table, kEntries, ties each JSON key to its member and drives both directions.
 * load_service_urls() starts from the built-in values and lays the file's entries over them, but
 * does not install the result; that takes a call to set_service_urls(). The installed set is read
 * and replaced under current_lock.
 */
#include "core/service_urls.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <sstream>
#include <utility>

#include "core/json_parse.hpp"

namespace wc {

namespace {

// A member without a row here is neither written nor read from the file. The size must match the
// rows: a larger one would leave entries with a null key.
constexpr std::array<std::pair<const char*, std::string ServiceUrls::*>, 19> kEntries{{
    {"radioDirectory", &ServiceUrls::radio_directory},
    {"itunesSearch", &ServiceUrls::itunes_search},
    {"githubApi", &ServiceUrls::github_api},
    {"githubWeb", &ServiceUrls::github_web},
    {"updateAppcast", &ServiceUrls::update_appcast},
    {"usagePings", &ServiceUrls::usage_pings},
    {"mediathekViewWeb", &ServiceUrls::mediathek_view_web},
    {"czechTvApi", &ServiceUrls::czech_tv_api},
    {"czechTvWeb", &ServiceUrls::czech_tv_web},
    {"polishTvApi", &ServiceUrls::polish_tv_api},
    {"polishTvWeb", &ServiceUrls::polish_tv_web},
    {"spanishTvApi", &ServiceUrls::spanish_tv_api},
    {"spanishTvSearch", &ServiceUrls::spanish_tv_search},
    {"spanishTvImages", &ServiceUrls::spanish_tv_images},
    {"nhkWorldApi", &ServiceUrls::nhk_world_api},
    {"nhkWorldWeb", &ServiceUrls::nhk_world_web},
    {"internetArchive", &ServiceUrls::internet_archive},
    {"creativeCommonsDomain", &ServiceUrls::creative_commons_domain},
    {"bbcNowPlaying", &ServiceUrls::bbc_now_playing},
}};

// Callers append paths that begin with "/".
std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::shared_mutex current_lock;
ServiceUrls& current() {
  static ServiceUrls urls;
  return urls;
}

}  // namespace

void to_json(nlohmann::json& j, const ServiceUrls& urls) {
  j = nlohmann::json::object();
  for (const auto& [key, member] : kEntries) j[key] = urls.*member;
}

void from_json(const nlohmann::json& j, ServiceUrls& urls) {
  if (!j.is_object()) return;
  for (const auto& [key, member] : kEntries) {
    auto it = j.find(key);
    // A value of the wrong type leaves the entry as it was. A text such as "a//" is stored as "a",
    // and one made only of slashes becomes empty, which switches the service off.
    if (it != j.end() && it->is_string()) urls.*member = without_trailing_slashes(it->get<std::string>());
  }
}

ServiceUrls load_service_urls(const std::filesystem::path& file) {
  ServiceUrls urls;
  std::ifstream in(file, std::ios::binary);
  if (!in) return urls;
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = std::move(text).str();
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);

  auto parsed = parse_json(content);
  if (!parsed || !parsed->is_object()) {
    spdlog::warn("{} is not a JSON object; using the built-in service addresses", file.string());
    return urls;
  }
  from_json(*parsed, urls);
  return urls;
}

// The copy is made while the shared lock is held, so a caller never sees a half-replaced set and
// keeps its own values when another thread installs new ones.
ServiceUrls service_urls() {
  std::shared_lock hold(current_lock);
  return current();
}

void set_service_urls(ServiceUrls urls) {
  std::unique_lock hold(current_lock);
  current() = std::move(urls);
}

}  // namespace wc
