#pragma once
// A fake of the iTunes Search API on 127.0.0.1, with the service base pointed at it for the
// test's lifetime, and pictures served beside it.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/service_urls.hpp"
#include "library/artwork_cache.hpp"
#include "testing/fake_http_server.hpp"

namespace wc::library::testing {

inline nlohmann::json search_result(std::string track, std::string artist, std::string album, std::string art_url) {
  nlohmann::json result{{"trackName", std::move(track)}, {"artistName", std::move(artist)}, {"artworkUrl100", art_url}};
  if (!album.empty()) result["collectionName"] = std::move(album);
  return result;
}

// The raw "term" of a search request, as sent (percent-encoded).
inline std::string term_of(const wc::testing::FakeRequest& request) {
  auto at = request.query.find("term=");
  if (at == std::string::npos) return {};
  auto end = request.query.find('&', at);
  return request.query.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

class SearchService {
 public:
  SearchService() {
    previous_ = service_urls();
    auto urls = previous_;
    urls.itunes_search = server.base_url();
    set_service_urls(urls);
    artwork_miss_set().clear();
    server.on("/search", [this](const wc::testing::FakeRequest& request) {
      std::lock_guard lock(mutex_);
      auto term = term_of(request);
      auto found = by_term_.find(term);
      const auto& results = found != by_term_.end() ? found->second : results_;
      return wc::testing::FakeResponse::json(nlohmann::json{{"resultCount", results.size()}, {"results", results}}.dump());
    });
  }
  ~SearchService() { set_service_urls(previous_); }
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  // The results of every search whose term has no answer of its own.
  void answer(nlohmann::json results) {
    std::lock_guard lock(mutex_);
    results_ = std::move(results);
  }
  void answer_term(const std::string& encoded_term, nlohmann::json results) {
    std::lock_guard lock(mutex_);
    by_term_[encoded_term] = std::move(results);
  }

  // A picture at "/art/<name>100x100bb.jpg"; the search asks for other sizes of the same name.
  std::string picture_url(const std::string& name) const { return server.url("/art/" + name + "100x100bb.jpg"); }
  void serve_picture(const std::string& name, unsigned size, wc::testing::FakeResponse response) {
    const auto pixels = std::to_string(size);
    server.on("/art/" + name + pixels + "x" + pixels + "bb.jpg", std::move(response));
  }

  std::size_t searches() const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.path == "/search";
    return count;
  }
  std::vector<std::string> terms() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests())
      if (request.path == "/search") out.push_back(term_of(request));
    return out;
  }

  wc::testing::FakeHttpServer server;

 private:
  ServiceUrls previous_;
  std::mutex mutex_;
  nlohmann::json results_ = nlohmann::json::array();
  std::map<std::string, nlohmann::json> by_term_;
};

inline wc::testing::FakeResponse picture_response(std::string bytes) {
  return wc::testing::FakeResponse::text(std::move(bytes), "image/jpeg");
}

}  // namespace wc::library::testing
