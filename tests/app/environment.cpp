// Every program of these tests runs below its own test root, so no command touches the
// user's real data folder.
#include <gtest/gtest.h>

#include <memory>

#include "testing/temp_root.hpp"

namespace {

class TestRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { root_ = std::make_unique<wc::testing::TempRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<wc::testing::TempRoot> root_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestRootEnvironment);

}  // namespace
