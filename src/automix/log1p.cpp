// The onset stage takes ln(1 + S) of 256 magnitudes per 5.8 ms of audio, so the library's
// one-value-per-call log1pf was a large part of an analysis. These are the same steps as its
// single-precision code, eight lanes at a time: x < 0.41422 is used as it is (k = 0);
// otherwise 1 + x is split into 2^k * u with u in [sqrt(2)/2, sqrt(2)), with a correction
// term for the rounding of 1 + x;
// then s = f / (2 + f) and a degree-7 polynomial in s². Every product and sum is the same
// float operation in the same order, so the results are identical (a test compares them).
// Lanes outside the common range (zero excepted: negative, below 2^-29, near 0.41422, 2^53
// and above, not finite, or u an exact power of two) go to the library one by one.
#include "automix/log1p.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wc::automix {
namespace {
namespace lanes_log1p {

// Eight lanes: two vector registers of SSE2, one of AVX2 in the clone made for it.
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
constexpr std::size_t kWidth = 8;

constexpr float kLn2Hi = 6.9313812256e-01f;
constexpr float kLn2Lo = 9.0580006145e-06f;
constexpr float kLp1 = 6.6666668653e-01f, kLp2 = 4.0000000596e-01f, kLp3 = 2.8571429849e-01f,
                kLp4 = 2.2222198546e-01f, kLp5 = 1.8183572590e-01f, kLp6 = 1.5313838422e-01f,
                kLp7 = 1.4798198640e-01f;

// Eight values; false (nothing written) when a lane needs the library.
[[gnu::always_inline]] inline bool log1p_lanes(const float* in, float* out) {
  Floats x;
  std::memcpy(&x, in, sizeof x);
  const Ints hx = __builtin_bit_cast(Ints, x);
  const Ints zero = hx == 0;
  // 2^-29 <= x < 0.41422 takes f = x (k = 0); 0.41422 <= x < 2^53 the reduction. A few values
  // at the border between them go to the library, whose border lies a few units apart.
  const Ints small = hx >= 0x31000000 && hx < 0x3ed41300;
  const Ints large = hx >= 0x3ed41500 && hx < 0x5a000000;

  // The reduction of the large lanes (in every lane; the small ones take f = x below).
  const Floats u = 1.0f + x;
  const Ints hu_full = __builtin_bit_cast(Ints, u);
  Ints k = (hu_full >> 23) - 127;
  Floats c = k > 0 ? 1.0f - (u - x) : x - (u - 1.0f);
  c /= u;
  Ints hu = hu_full & 0x007fffff;
  const Ints low = hu < 0x3504f7;
  const Floats normalised = __builtin_bit_cast(Floats, low ? (hu | 0x3f800000) : (hu | 0x3f000000));
  k = low ? k : k + 1;
  hu = low ? hu : (0x00800000 - hu) >> 2;

  const Ints usable = zero | small | (large & (hu != 0));
  for (std::size_t i = 0; i < kWidth; ++i) {
    if (!usable[i]) return false;
  }
  const Floats f = small ? x : normalised - 1.0f;
  const Floats hfsq = 0.5f * f * f;
  const Floats s = f / (2.0f + f);
  const Floats z = s * s;
  const Floats r = z * (kLp1 + z * (kLp2 + z * (kLp3 + z * (kLp4 + z * (kLp5 + z * (kLp6 + z * kLp7))))));
  const Floats kf = __builtin_convertvector(k, Floats);
  const Floats near_zero = f - (hfsq - s * (hfsq + r));
  const Floats general = kf * kLn2Hi - ((hfsq - (s * (hfsq + r) + (kf * kLn2Lo + c))) - f);
  const Floats result = zero ? x : (small ? near_zero : general);
  std::memcpy(out, &result, sizeof result);
  return true;
}

}  // namespace lanes_log1p
}  // namespace

// AVX2 doubles the lanes where the processor has it; the operations and their order are the
// same in both versions (no fused multiply-add), so are the values.
#if defined(__x86_64__) && !defined(WAVECASK_LOG1P_ONE_VERSION)
__attribute__((target_clones("avx2", "default")))
#endif
void log1p_values(std::span<const float> in, std::span<float> out) {
  using lanes_log1p::kWidth;
  if (out.size() < in.size()) std::abort();
  std::size_t i = 0;
  for (; i + kWidth <= in.size(); i += kWidth) {
    if (!lanes_log1p::log1p_lanes(in.data() + i, out.data() + i)) {
      for (std::size_t j = i; j < i + kWidth; ++j) out[j] = std::log1p(in[j]);
    }
  }
  for (; i < in.size(); ++i) out[i] = std::log1p(in[i]);
}

}  // namespace wc::automix
