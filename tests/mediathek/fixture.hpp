#pragma once
// One fake web service standing in for every Mediathek service, a manual clock, a private
// blocking pool and NHK cache: the sources' context as the tests hand it in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "mediathek/context.hpp"
#include "mediathek/nhk.hpp"
#include "testing/fake_http_server.hpp"

namespace wc::mediathek::testing {

// 2024-06-01 12:00:00 UTC.
inline constexpr std::int64_t kNow = 1717243200;

class SourceTest : public ::testing::Test {
 protected:
  SourceTest() : clock_(Clock::WallTime(std::chrono::seconds(kNow))) {
    context_.urls = wc::testing::unreachable_service_urls();
    const auto base = server_.base_url();
    for (auto* url : {&context_.urls.mediathek_view_web, &context_.urls.czech_tv_api, &context_.urls.czech_tv_web,
                      &context_.urls.polish_tv_api, &context_.urls.polish_tv_web, &context_.urls.spanish_tv_api,
                      &context_.urls.spanish_tv_search, &context_.urls.spanish_tv_images,
                      &context_.urls.nhk_world_api, &context_.urls.nhk_world_web, &context_.urls.internet_archive})
      *url = base;
    context_.clock = &clock_;
    context_.pool = &pool_;
    context_.nhk = &nhk_;
  }

  // The requests whose path is `path`, in arrival order.
  std::vector<wc::testing::FakeRequest> requests_to(std::string_view path) const {
    std::vector<wc::testing::FakeRequest> out;
    for (auto& r : server_.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  wc::testing::FakeHttpServer server_;
  ManualClock clock_;
  BlockingPool pool_{"mt-test"};
  NhkCache nhk_;
  SourceContext context_;
};

}  // namespace wc::mediathek::testing

namespace wc::mediathek {

inline wc::testing::FakeResponse json_answer(const nlohmann::json& body) {
  return wc::testing::FakeResponse::json(body.dump());
}

}  // namespace wc::mediathek
