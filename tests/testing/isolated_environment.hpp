#pragma once
// A test program's whole run below its own test root, so no test touches the user's real
// data folder, and with every web service on a closed local port, so no test reaches the
// internet by way of a default base. Register it once per program:
//   ::testing::AddGlobalTestEnvironment(new wc::testing::IsolatedEnvironment);
#include <gtest/gtest.h>

#include <memory>

#include "core/service_urls.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::testing {

class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<TempRoot>();
    set_service_urls(unreachable_service_urls());
  }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<TempRoot> root_;
};

}  // namespace wc::testing
