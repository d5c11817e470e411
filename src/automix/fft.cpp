// The transform runs through FFTW's double-precision real-to-complex plans: one plan per size,
// made once under a lock (the planner is not thread-safe) and run through the new-array call,
// which is. Each FftPlan owns its aligned buffers, so plans may run on several threads at once.
#include "automix/fft.hpp"

#include <fftw3.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>

namespace wc::automix {
namespace {

std::mutex g_plan_mutex;
std::map<std::size_t, fftw_plan>& plans() {
  static auto* table = new std::map<std::size_t, fftw_plan>();  // kept for the process's life
  return *table;
}

fftw_plan shared_plan(std::size_t size, double* in, fftw_complex* out) {
  std::lock_guard lock(g_plan_mutex);
  auto& table = plans();
  auto found = table.find(size);
  if (found != table.end()) return found->second;
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
  table.emplace(size, plan);
  return plan;
}

#if defined(__x86_64__)
// Where the processor has AVX2, the windowing and the magnitudes take four or eight values per
// step instead of two or four: the same products, sums, roots and roundings (no fused steps).
bool wide_steps() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}

// in[i] = input[i] * window[i] (float products widened) for i < count, a multiple of 8.
__attribute__((target("avx2"))) void window_wide(const float* input, const float* window, double* in, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 8) {
    const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(input + i), _mm256_loadu_ps(window + i));
    _mm256_storeu_pd(in + i, _mm256_cvtps_pd(_mm256_castps256_ps128(product)));
    _mm256_storeu_pd(in + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(product, 1)));
  }
}

// output[k] = 2·sqrt(re² + im²) for k in [first, end), four bins per step; answers where it stopped.
__attribute__((target("avx2"))) std::size_t magnitudes_wide(const double* z, float* output, std::size_t first,
                                                           std::size_t end) {
  const __m256d two = _mm256_set1_pd(2.0);
  std::size_t k = first;
  for (; k + 4 <= end; k += 4) {
    const __m256d a = _mm256_loadu_pd(z + 2 * k), b = _mm256_loadu_pd(z + 2 * k + 4);
    // Within each half: (re, re) and (im, im) of bins k, k+2 and k+1, k+3; reordered after.
    const __m256d re = _mm256_unpacklo_pd(a, b), im = _mm256_unpackhi_pd(a, b);
    const __m256d magnitude = _mm256_mul_pd(two, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im))));
    _mm_storeu_ps(output + k, _mm256_cvtpd_ps(_mm256_permute4x64_pd(magnitude, 0xD8)));
  }
  return k;
}
#endif

}  // namespace

struct FftPlan::State {
  double* in = nullptr;
  fftw_complex* out = nullptr;
  fftw_plan plan = nullptr;
};

FftPlan::FftPlan(std::size_t size) : size_(size), state_(std::make_unique<State>()) {
  if (size < 4 || (size & (size - 1)) != 0) {
    std::fputs("FFT-Größe muss eine Zweierpotenz sein\n", stderr);
    std::abort();
  }
  state_->in = fftw_alloc_real(size);
  state_->out = fftw_alloc_complex(size / 2 + 1);
  state_->plan = shared_plan(size, state_->in, state_->out);
}

FftPlan::~FftPlan() {
  fftw_free(state_->in);
  fftw_free(state_->out);
}

void FftPlan::forward(std::span<const float> input, std::span<float> output) {
  if (input.size() < size_) std::abort();
  for (std::size_t i = 0; i < size_; ++i) state_->in[i] = input[i];
  transform(output);
}

void FftPlan::forward_windowed(std::span<const float> input, std::span<const float> window, std::span<float> output) {
  if (input.size() < size_ || window.size() < size_) std::abort();
  std::size_t i = 0;
#if defined(__x86_64__)
  if (wide_steps()) {
    window_wide(input.data(), window.data(), state_->in, size_ / 8 * 8);
    i = size_ / 8 * 8;
  }
#endif
#if defined(__SSE2__)
  for (; i + 4 <= size_; i += 4) {  // float products, widened: the same values as below
    const __m128 product = _mm_mul_ps(_mm_loadu_ps(input.data() + i), _mm_loadu_ps(window.data() + i));
    _mm_storeu_pd(state_->in + i, _mm_cvtps_pd(product));
    _mm_storeu_pd(state_->in + i + 2, _mm_cvtps_pd(_mm_movehl_ps(product, product)));
  }
#endif
  for (; i < size_; ++i) state_->in[i] = input[i] * window[i];
  transform(output);
}

void FftPlan::transform(std::span<float> output) {
  const std::size_t half = size_ / 2;
  if (output.size() < half) std::abort();
  fftw_execute_dft_r2c(state_->plan, state_->in, state_->out);
  output[0] = 0.0f;
  std::size_t k = 1;
  const double* z = &state_->out[0][0];  // re, im, re, im, ...
#if defined(__x86_64__)
  if (wide_steps()) k = magnitudes_wide(z, output.data(), k, half);
#endif
#if defined(__SSE2__)
  // Two bins at a time: the same products, sums, roots and roundings as the loop below.
  const __m128d two = _mm_set1_pd(2.0);
  for (; k + 2 <= half; k += 2) {
    const __m128d a = _mm_loadu_pd(z + 2 * k), b = _mm_loadu_pd(z + 2 * k + 2);
    const __m128d re = _mm_unpacklo_pd(a, b), im = _mm_unpackhi_pd(a, b);
    const __m128d magnitude = _mm_mul_pd(two, _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im))));
    _mm_storel_pi(reinterpret_cast<__m64*>(output.data() + k), _mm_cvtpd_ps(magnitude));
  }
#endif
  for (; k < half; ++k) {
    const double re = z[2 * k], im = z[2 * k + 1];
    output[k] = static_cast<float>(2.0 * std::sqrt(re * re + im * im));
  }
}

std::vector<float> analysis_window(std::size_t size) {
  std::vector<float> window(size);
  for (std::size_t i = 0; i < size; ++i) {
    double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size);
    window[i] = static_cast<float>((1.0 - std::cos(phase)) * 0.8165);
  }
  return window;
}

}  // namespace wc::automix
