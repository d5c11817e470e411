#pragma once
// Base addresses of the outside web services. Callers append the fixed paths;
// tests point every entry at a fake service on 127.0.0.1. An empty base means the
// service is switched off.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace wc {

struct ServiceUrls {
  std::string radio_directory = "https://de1.api.radio-browser.info";
  std::string itunes_search = "https://itunes.apple.com";
  std::string github_api = "https://api.github.com";
  std::string github_web = "https://github.com";
  std::string update_appcast;  // off unless configured
  std::string usage_pings;     // off unless configured
  std::string mediathek_view_web = "https://mediathekviewweb.de";
  std::string czech_tv_api = "https://api.ceskatelevize.cz";
  std::string czech_tv_web = "https://www.ceskatelevize.cz";
  std::string polish_tv_api = "https://vod.tvp.pl";
  std::string polish_tv_web = "https://vod.tvp.pl";
  std::string spanish_tv_api = "https://www.rtve.es";
  std::string spanish_tv_search = "https://www.rtve.es";
  std::string spanish_tv_images = "https://img2.rtve.es";
  std::string nhk_world_api = "https://api.nhkworld.jp";
  std::string nhk_world_web = "https://www3.nhk.or.jp";
  std::string internet_archive = "https://archive.org";
  // Not a base URL: the bare domain under which the archive's admitted licences live.
  std::string creative_commons_domain = "creativecommons.org";
  std::string bbc_now_playing = "https://rms.api.bbc.co.uk/v2";

  bool operator==(const ServiceUrls&) const = default;
};

// The JSON form: an object of camelCase key -> base URL ("radioDirectory", ...).
void to_json(nlohmann::json& j, const ServiceUrls& urls);
// Known keys with a text value replace the entry; anything else is ignored.
void from_json(const nlohmann::json& j, ServiceUrls& urls);

inline constexpr const char* kServiceUrlsFile = "services.json";

// The built-in bases with the overrides of `file` (normally services.json in the
// data folder). A missing file gives the built-in bases; a file that cannot be
// read as a JSON object is ignored with a log line.
ServiceUrls load_service_urls(const std::filesystem::path& file);

// The process-wide bases: the built-in ones until set_service_urls is called.
ServiceUrls service_urls();
void set_service_urls(ServiceUrls urls);

}  // namespace wc
