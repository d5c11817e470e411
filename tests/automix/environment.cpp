// Every test of this program runs isolated: its own data folder, no way to the internet.
#include "testing/isolated_environment.hpp"

namespace {
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new wc::testing::IsolatedEnvironment);
}  // namespace
