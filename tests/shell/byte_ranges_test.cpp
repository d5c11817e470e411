#include <gtest/gtest.h>

#include "shell/byte_ranges.hpp"

using wc::shell::ByteSpan;
using wc::shell::kMaxMultipartAnswer;
using wc::shell::plan_ranges;
using Kind = wc::shell::RangePlan::Kind;

TEST(ByteRanges, PlansTheAnswerForEachRangeForm) {
  constexpr std::uint64_t kTen = 10'000'000;
  struct Case {
    std::string header;
    std::uint64_t size;
    Kind kind;
    std::vector<ByteSpan> spans;
  };
  const std::vector<Case> cases = {
      {"", 1000, Kind::whole, {}},
      {"bytes=0-99", 1000, Kind::partial, {{0, 99}}},
      {"bytes=500-", 1000, Kind::partial, {{500, 999}}},
      {"bytes=-300", 1000, Kind::partial, {{700, 999}}},
      {"bytes=-5000", 1000, Kind::partial, {{0, 999}}},           // suffix longer than the file
      {"bytes=900-5000", 1000, Kind::partial, {{900, 999}}},      // end past the file: clamped
      {"bytes=999-999", 1000, Kind::partial, {{999, 999}}},
      {"BYTES = 1-2", 1000, Kind::partial, {{1, 2}}},
      // One range is answered in full, however long: a seeking media engine waits for its end.
      {"bytes=0-", kTen, Kind::partial, {{0, kTen - 1}}},
      {"bytes=5000000-", kTen, Kind::partial, {{5'000'000, kTen - 1}}},
      {"bytes=-2000000", kTen, Kind::partial, {{8'000'000, kTen - 1}}},
      {"bytes=0-9999999", kTen, Kind::partial, {{0, kTen - 1}}},
      {"bytes=20000000-, 1000-", kTen, Kind::partial, {{1000, kTen - 1}}},  // one satisfiable of two
      {"bytes=0-9, 20-29", 1000, Kind::partial, {{0, 9}, {20, 29}}},
      {"bytes=0-9,,2000-3000, 20-", 1000, Kind::partial, {{0, 9}, {20, 999}}},  // unsatisfiable part dropped
      {"bytes=0-999999,1000000-1999999", kTen, Kind::partial, {{0, 999'999}, {1'000'000, 1'023'999}}},  // multipart: capped
      {"bytes=1000-", 1000, Kind::unsatisfiable, {}},
      {"bytes=1000-2000", 1000, Kind::unsatisfiable, {}},
      {"bytes=50-10", 1000, Kind::unsatisfiable, {}},
      {"bytes=-0", 1000, Kind::unsatisfiable, {}},
      {"bytes=0-", 0, Kind::unsatisfiable, {}},
      {"bytes=2000-3000,4000-", 1000, Kind::unsatisfiable, {}},
      // Malformed headers are ignored: the whole file.
      {"items=0-10", 1000, Kind::whole, {}},
      {"bytes=abc", 1000, Kind::whole, {}},
      {"bytes=1-2-3", 1000, Kind::whole, {}},
      {"bytes=", 1000, Kind::whole, {}},
      {"bytes=99999999999999999999999-", 1000, Kind::whole, {}},
  };
  for (const auto& c : cases) {
    auto plan = plan_ranges(c.header, c.size);
    EXPECT_EQ(plan.kind, c.kind) << c.header;
    EXPECT_EQ(plan.spans, c.spans) << c.header;
  }
}

TEST(ByteRanges, ManyRangesShareOneCapAndTooManyAreIgnored) {
  std::string header = "bytes=";
  for (int i = 0; i < 40; ++i) header += std::to_string(i * 100'000) + "-" + std::to_string(i * 100'000 + 49'999) + ",";
  auto plan = plan_ranges(header, 10'000'000);
  std::uint64_t total = 0;
  for (const auto& s : plan.spans) total += s.length();
  EXPECT_EQ(total, kMaxMultipartAnswer);
  EXPECT_EQ(plan.spans.size(), 21u);

  std::string many = "bytes=";
  for (int i = 0; i < 65; ++i) many += std::to_string(i) + "-" + std::to_string(i) + ",";
  EXPECT_EQ(plan_ranges(many, 1000).kind, Kind::whole);
}
