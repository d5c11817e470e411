// Key estimation: the pitch histogram's tuning offset, folded into 12 semitones and
// correlated with the Krumhansl-Kessler major and minor profiles in all transpositions.
#include <algorithm>
#include <cmath>
#include <compare>

#include "automix/analyzer.hpp"

namespace wc::automix {
namespace {

constexpr std::array<double, 12> kMajorProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Pearson correlation with the profile rotated so that its first entry falls on the tonic: for
// tonic 7, q[7] is profile[0]. A flat input has no variance and scores 0.
double correlation(const std::array<double, 12>& c, const std::array<double, 12>& profile, std::size_t tonic) {
  std::array<double, 12> q{};
  for (std::size_t i = 0; i < 12; ++i) q[i] = profile[(i + 12 - tonic) % 12];
  double mc = 0, mq = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    mc += c[i];
    mq += q[i];
  }
  mc /= 12;
  mq /= 12;
  double num = 0, sc = 0, sq = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    num += (c[i] - mc) * (q[i] - mq);
    sc += (c[i] - mc) * (c[i] - mc);
    sq += (q[i] - mq) * (q[i] - mq);
  }
  if (!(sc > 0) || !(sq > 0)) return 0;
  return num / std::sqrt(sc * sq);
}

}  // namespace

KeyEstimate estimate_key(const PitchHistogram& bins) {
  double total = 0;
  for (double b : bins) total += b;
  if (!(total > 0)) return {};
  std::size_t offset = 0;
  double best = -1;
  // Three bins make a semitone, and 35 stands for one bin below 0. The offset whose twelve bins
  // hold the most energy wins; a tie keeps the earlier one.
  for (std::size_t o : {0u, 1u, 35u}) {
    double t = 0;
    for (std::size_t s = 0; s < 12; ++s) t += bins[(o + 3 * s) % 36];
    if (t > best) {
      best = t;
      offset = o;
    }
  }
  std::array<double, 12> chroma{};
  for (std::size_t s = 0; s < 12; ++s) {
    std::size_t centre = offset + 3 * s;
    // Neighbouring bins count half; adding 35 modulo 36 steps one bin down without going negative.
    chroma[s] = bins[centre % 36] + 0.5 * (bins[(centre + 35) % 36] + bins[(centre + 1) % 36]);
  }
  struct Candidate {
    std::int64_t key;
    double r;
  };
  std::vector<Candidate> candidates;
  for (std::size_t t = 0; t < 12; ++t) {
    candidates.push_back({static_cast<std::int64_t>(t), correlation(chroma, kMajorProfile, t)});
    // Keys 0 to 11 are major and 12 to 23 minor, so 21 is minor on tonic 9.
    candidates.push_back({static_cast<std::int64_t>(t + 12), correlation(chroma, kMinorProfile, t)});
  }
  // The strong order stays valid for sorting even with NaN, and stability keeps equal scores in
  // insertion order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return std::strong_order(b.r, a.r) < 0; });
  if (!std::isfinite(candidates[0].r) || !(candidates[0].r > 0.3)) return {};
  // The second value is the lead over the runner-up, small when two keys fit almost equally well.
  return {candidates[0].key, candidates[0].r - candidates[1].r};
}

}  // namespace wc::automix
