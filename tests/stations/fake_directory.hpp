#pragma once
// A fake radio directory on 127.0.0.1: the search path answers the JSON text it is given
// and the server logs each raw query string. While it lives, the process's directory base
// points at it.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/service_urls.hpp"
#include "stations/directory.hpp"
#include "testing/fake_http_server.hpp"

namespace wc::stations::testing {

class FakeDirectory {
 public:
  FakeDirectory() {
    server_.on(std::string(kDirectorySearchPath), [this](const wc::testing::FakeRequest&) {
      std::lock_guard lock(mutex_);
      auto response = wc::testing::FakeResponse::json(body_);
      response.status = status_;
      return response;
    });
    auto urls = service_urls();
    urls.radio_directory = server_.base_url();
    set_service_urls(urls);
  }
  ~FakeDirectory() { set_service_urls(wc::testing::unreachable_service_urls()); }

  void answer(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
  }

  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) out.push_back(request.query);
    return out;
  }

  wc::testing::FakeHttpServer& server() { return server_; }

 private:
  wc::testing::FakeHttpServer server_;
  std::mutex mutex_;
  std::string body_ = "[]";
  int status_ = 200;
};

// One directory element as the directory writes it.
inline std::string directory_element(const std::string& uuid, const std::string& name, double lat = 0,
                                     double lon = 0, bool with_position = false) {
  std::string element = R"({"stationuuid":")" + uuid + R"(","name":")" + name +
                        R"(","url_resolved":"http://stream/)" + uuid + R"(","country":"DE","bitrate":128,"codec":"MP3")";
  if (with_position) element += R"(,"geo_lat":)" + std::to_string(lat) + R"(,"geo_long":)" + std::to_string(lon);
  return element + "}";
}

}  // namespace wc::stations::testing
