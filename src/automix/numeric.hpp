#pragma once
// Private to the analyzer: float-to-integer conversions that saturate (NaN gives 0), the
// level of a mean square in dB and the small series helpers several stages share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace wc::automix::detail {

inline std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}
inline std::int64_t trunc_sat(double value) { return saturate(std::trunc(value)); }
inline std::int64_t ceil_sat(double value) { return saturate(std::ceil(value)); }
inline std::int64_t round_sat(double value) { return saturate(std::round(value)); }

// Two doubles the compiler keeps in one vector register: sums that run side by side in lanes,
// each in its own order, give the same values as one at a time.
using DoubleLanes = double __attribute__((vector_size(16)));

// 10*log10 of a mean square formed in f64, narrowed to f32 before the floor of 1e-12.
inline double level_db(double mean) {
  double narrowed = static_cast<float>(mean);
  return 10.0 * std::log10(std::max(narrowed, 1e-12));
}

}  // namespace wc::automix::detail
