#pragma once
// Keeping a closed laptop lid from suspending the machine while a recording runs or one is
// due within a day, when the user allows it (lidEnabled). The lock is logind's: it ends with
// the process, so a crash leaves nothing to put back.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/lid_switch.hpp"

namespace wc::desktop {

inline constexpr const char* kLidChangedEvent = "lid-changed";
inline constexpr const char* kLidOfferEvent = "lid-offer";
inline constexpr std::int64_t kLidLookAhead = 86'400;  // seconds before a schedule's start
inline constexpr int kLidMinBattery = 15;                // percent

// What one sync decides from.
struct LidFacts {
  bool present = false;
  bool enabled = false;
  bool managed = false;
  bool recording = false;
  std::optional<std::int64_t> first_start;  // Unix seconds of the earliest schedule
  std::int64_t now = 0;                     // Unix seconds
};

bool lid_override_wanted(const LidFacts& facts);
// Mains or unknown supply, unknown charge, or at least kLidMinBattery percent.
bool lid_power_sufficient(const platform::LidPower& power);

struct LidSchedule {
  std::string id;
  std::int64_t start = 0;  // Unix seconds
};

struct LidContext {
  std::shared_ptr<platform::LidSwitch> device;
  std::function<bool()> recording_running;
  std::function<std::vector<LidSchedule>()> schedules;  // in order of start
  std::function<std::int64_t()> now;                    // Unix seconds
  std::function<void(const nlohmann::ordered_json&)> emit_changed;
  std::function<void()> emit_offer;
  std::function<void(bool)> keep_awake;  // the keep-awake reason "lid"
  std::chrono::milliseconds period{20'000};
};

class Lid {
 public:
  explicit Lid(LidContext context);
  ~Lid();
  Lid(const Lid&) = delete;
  Lid& operator=(const Lid&) = delete;

  // Start-up: the watcher thread, only on a machine with a lid.
  void start();
  // One step of the rule: take or give back the lock, then announce a changed status.
  void sync();
  // {available, managed, enabled, active, modernStandby, error}
  nlohmann::ordered_json status();
  // Stores the switch, syncs (so switching off gives the lid back before answering).
  nlohmann::ordered_json set_enabled(bool enabled);
  // Wakes the watcher; several wake-ups before it runs cost one sync.
  void poke();
  // Exit: no more syncs, the lid given back, the watcher ended.
  void stop();

 private:
  struct Status;
  Status read_status_locked(bool present);
  void emit_if_changed();
  void offer_check();
  void watch(std::stop_token stop);
  bool present();

  LidContext context_;
  std::mutex mutex_;  // the lid lock
  std::optional<bool> present_;
  std::optional<std::set<std::string>> known_ids_;
  std::optional<std::string> last_status_;
  bool active_ = false;
  bool error_ = false;
  bool stopped_ = false;
  std::mutex wake_mutex_;
  std::condition_variable_any woken_;
  bool wake_pending_ = false;
  std::jthread watcher_;
};

// The process's lid handling, for the exit sequence; none before start-up made one.
void set_process_lid(std::shared_ptr<Lid> lid);
std::shared_ptr<Lid> process_lid();

}  // namespace wc::desktop
