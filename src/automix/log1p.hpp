#pragma once
// ln(1 + x) of many single-precision values at once, equal bit for bit to the C library's
// log1pf (the classic reduction and polynomial, run eight lanes at a time).
#include <span>

namespace wc::automix {

// out[i] = std::log1p(in[i]) for every i; `out` has at least in.size() entries.
void log1p_values(std::span<const float> in, std::span<float> out);

}  // namespace wc::automix
