#pragma once
// A sound server for tests: the streams and input devices it is told of, and captures that
// deliver a constant sample value (0: silence) for the time each pump waits.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.hpp"

namespace wc::platform {

class FakeAudioCaptureLayer final : public AudioCaptureLayer {
 public:
  std::vector<std::uint32_t> pids;
  std::vector<std::string> devices;
  std::string refusal;  // not empty: every open fails with it
  std::int16_t level = 0;

  Result<std::unique_ptr<AudioCapture>> open_system() override { return open(); }
  Result<std::unique_ptr<AudioCapture>> open_application(std::uint32_t) override { return open(); }
  std::vector<std::uint32_t> playing_pids() override { return pids; }
  std::vector<std::string> input_devices() override { return devices; }

 private:
  class Capture final : public AudioCapture {
   public:
    explicit Capture(std::int16_t level) : level_(level) {}
    AudioFormat format() const override { return AudioFormat{48000, 2, true}; }
    Status pump(std::string& out, std::chrono::milliseconds wait) override {
      std::this_thread::sleep_for(wait);  // as a server would deliver: in time
      const auto frames = static_cast<std::size_t>(wait.count()) * 48;
      for (std::size_t i = 0; i < frames * 2; ++i) out.append(reinterpret_cast<const char*>(&level_), 2);
      return {};
    }

   private:
    std::int16_t level_;
  };

  Result<std::unique_ptr<AudioCapture>> open() {
    if (!refusal.empty()) return fail("AUDIO_CAPTURE_FAILED", refusal);
    return std::make_unique<Capture>(level);
  }
};

}  // namespace wc::platform
