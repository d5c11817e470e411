#pragma once
// The slot that lets one background decode run at a time, and the stop flag that ends every
// background analysis at exit. Foreground decodes never pass the gate.
#include <functional>

namespace wc::playback {

// Waits for the slot, running `give_up` (under the gate's lock; it must not block) at least
// every 250 ms and after every release or notify. True when the slot was taken; false when
// `give_up` answered true.
bool analysis_gate_acquire(const std::function<bool()>& give_up);
void analysis_gate_release();
// Wakes every waiter so that it runs its check at once.
void analysis_gate_notify();

// Set once by the exit sequence; never cleared.
bool analysis_stop_requested();
void request_analysis_stop();

// Holds the slot from a successful acquire to the end of the scope.
class AnalysisGateHold {
 public:
  explicit AnalysisGateHold(const std::function<bool()>& give_up) : held_(analysis_gate_acquire(give_up)) {}
  ~AnalysisGateHold() {
    if (held_) analysis_gate_release();
  }
  AnalysisGateHold(const AnalysisGateHold&) = delete;
  AnalysisGateHold& operator=(const AnalysisGateHold&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace wc::playback
