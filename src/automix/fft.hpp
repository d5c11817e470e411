#pragma once
// Magnitude spectra of real frames: twice |X_k| of the unscaled DFT for the bins 1 .. N/2-1,
// bin 0 reported as 0 and the Nyquist bin left out; and the analysis window.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace wc::automix {

class FftPlan {
 public:
  // `size` must be a power of two of at least 4 (anything else stops the program).
  explicit FftPlan(std::size_t size);
  ~FftPlan();
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

  std::size_t size() const { return size_; }
  // Reads the first size() values of `input` and writes output[0 .. size()/2 - 1]; shorter
  // spans stop the program. One caller at a time per plan.
  void forward(std::span<const float> input, std::span<float> output);
  // The same as forward() of input[i] * window[i] (float products), without a buffer between.
  void forward_windowed(std::span<const float> input, std::span<const float> window, std::span<float> output);

 private:
  struct State;
  void transform(std::span<float> output);
  std::size_t size_;
  std::unique_ptr<State> state_;
};

// w[i] = (1 - cos(2*pi*i/N)) * 0.8165: a periodic Hann window scaled to 1.633.
std::vector<float> analysis_window(std::size_t size);

}  // namespace wc::automix
