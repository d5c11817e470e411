#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "automix/log1p.hpp"

namespace {

// Bit patterns, so that 0.0 and -0.0 or two NaNs count as different values.
std::uint32_t pattern(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every 251st float from 0 to infinity and from -0 to -infinity (251 is prime, so each stretch of
// the reduction is hit at many mantissas), in runs whose lengths are not multiples of four,
// against the library's one-value call.
TEST(AutomixLog1p, SameBitsAsTheLibrary) {
  std::vector<float> in, out;
  std::size_t compared = 0, mismatches = 0;
  auto check = [&] {
    out.assign(in.size(), 7.0f);
    wc::automix::log1p_values(in, out);
    for (std::size_t i = 0; i < in.size(); ++i) {
      ++compared;
      if (pattern(out[i]) != pattern(std::log1p(in[i])) && ++mismatches <= 10) {
        ADD_FAILURE() << "log1p(" << in[i] << " = 0x" << std::hex << pattern(in[i]) << ")";
      }
    }
    in.clear();
  };
  for (std::uint64_t sign : {0u, 0x80000000u}) {
    for (std::uint64_t bits = 0; bits <= 0x7f800000u; bits += 251) {
      in.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(sign | bits)));
      if (in.size() == 4099) check();
    }
    check();
  }
  // Values the reduction treats apart: zero, powers of two for 1 + x, the range limits and the
  // border between its two forms, NaN.
  for (std::uint32_t bits = 0x3ed41200; bits < 0x3ed41600; ++bits) in.push_back(std::bit_cast<float>(bits));
  for (float v : {0.0f, -0.0f, 1.0f, 3.0f, 7.0f, 0.41421f, 0.41422f, 0x1p-29f, 0x1.fffffep-30f, 0x1p53f, 0x1.fffffep52f,
                  -0.5f, -1.0f, -2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::denorm_min(), 1e-10f, 2.3e-3f}) {
    in.insert(in.end(), {v, 0.7f, v, v});
  }
  check();
  EXPECT_EQ(mismatches, 0u) << "of " << compared;
}

}  // namespace
