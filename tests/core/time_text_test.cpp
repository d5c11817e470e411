/*
 * Checks the RFC 3339 parser against a table whose accepted texts name 12:00 UTC on one day, some
 * with a fraction. Offsets are subtracted: 13:30 at +01:30 gives 12:00.
 */
#include <gtest/gtest.h>

#include "core/time_text.hpp"

namespace {

TEST(Rfc3339, ReadsTheFormsServicesAndPlaylistsWrite) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"2024-03-05T12:00:00Z", 1709640000.0},
      {"2024-03-05t12:00:00.250z", 1709640000.25},
      {"2024-03-05 12:00:00.1234Z", 1709640000.123},
      {"2024-03-05T13:30:00+01:30", 1709640000.0},
      {"2024-03-05T10:00:00-0200", 1709640000.0},
      {"2024-03-05T12:00:00", std::nullopt},
      {"2024-02-30T12:00:00Z", std::nullopt},
      {"2024-03-05T24:00:00Z", std::nullopt},
      {"2024-03-05T12:00:00Z trailing", std::nullopt},
      {"2024-03-05T12:00:00.Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = wc::parse_rfc3339_seconds(c.text);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      // The tolerance is far below 0.0004, so `.1234` has to come back as `.123` and not as the
      // full fraction.
      EXPECT_NEAR(*got, *c.seconds, 1e-6) << c.text;
    }
  }
}

}  // namespace
