/*
 * Holds the lid lock while a recording runs or is due soon, and reports changes of that state. A
 * watcher thread calls sync at once and then after each period or poke; set_enabled calls it on
 * the caller's thread. sync gathers the facts, decides, takes or releases the lock and then
 * announces what changed. mutex_ guards the device and the state, wake_mutex_ the wake-up flag,
 * and events are emitted with neither held. After stop no sync takes the lock again.
 */
#include "desktop/lid.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/settings.hpp"

namespace wc::desktop {

// A running recording is enough by itself; otherwise the earliest schedule decides. With now =
// 1,000,000 a start at 1,086,400 is exactly 86,400 s away and counts, one at 1,086,401 does not.
bool lid_override_wanted(const LidFacts& facts) {
  if (!facts.present || !facts.enabled || facts.managed) return false;
  if (facts.recording) return true;
  // A start in the past counts as due.
  return facts.first_start && *facts.first_start - facts.now <= kLidLookAhead;
}

bool lid_power_sufficient(const platform::LidPower& power) {
  return !power.on_battery || !power.percent || *power.percent >= kLidMinBattery;
}

struct Lid::Status {
  bool available = false, managed = false, enabled = false, active = false, error = false;

  nlohmann::ordered_json json() const {
    return nlohmann::ordered_json{{"available", available}, {"managed", managed}, {"enabled", enabled},
                                  {"active", active},       {"modernStandby", false}, {"error", error}};
  }
};

Lid::Lid(LidContext context) : context_(std::move(context)) {}

Lid::~Lid() { stop(); }

// Asks the device once and keeps the answer. Call with mutex_ held, since present_ is written
// here. True implies that context_.device is set, which is why callers then use it without a null
// check.
bool Lid::present() {
  if (!present_) present_ = context_.device && context_.device->present();
  return *present_;
}

Lid::Status Lid::read_status_locked(bool lid_present) {
  Status status;
  status.available = lid_present;
  status.managed = lid_present && context_.device->managed();
  status.enabled = settings_read().lidEnabled;
  status.active = active_;
  status.error = error_;
  return status;
}

void Lid::start() {
  {
    std::lock_guard lock(mutex_);
    if (!present()) return;
  }
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void Lid::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Runs without wake_mutex_, so a poke during the sync is not blocked; it leaves wake_pending_
    // set and the next wait ends at once.
    sync();
    std::unique_lock lock(wake_mutex_);
    woken_.wait_for(lock, stop, context_.period, [this] { return wake_pending_; });
    wake_pending_ = false;  // a burst of wake-ups costs one sync
  }
}

void Lid::poke() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_pending_ = true;
  }
  woken_.notify_all();
}

void Lid::sync() {
  const bool recording = context_.recording_running && context_.recording_running();
  std::vector<LidSchedule> schedules = context_.schedules ? context_.schedules() : std::vector<LidSchedule>{};
  std::set<std::string> ids;
  for (const auto& entry : schedules) ids.insert(entry.id);
  bool new_schedule = false;
  {
    std::lock_guard lock(mutex_);
    // The first sync merely records the ids: schedules present at start-up are not new. Later {a,
    // b} turning into {a, b, c} is, while a removal is not.
    if (known_ids_)
      for (const auto& id : ids) new_schedule = new_schedule || !known_ids_->contains(id);
    known_ids_ = std::move(ids);
    if (!stopped_ && present()) {
      LidFacts facts;
      facts.present = true;
      facts.enabled = settings_read().lidEnabled;
      facts.managed = context_.device->managed();
      facts.recording = recording;
      if (!schedules.empty()) facts.first_start = schedules.front().start;
      facts.now = context_.now ? context_.now() : 0;
      const bool wanted = lid_override_wanted(facts);
      // Power is read again on each sync that wants the lock, so a battery falling from 15 to 14
      // percent gives up a lock already held.
      if (!wanted || !lid_power_sufficient(context_.device->power())) {
        if (active_) {
          context_.device->release();
          active_ = false;
          error_ = false;
        }
      } else if (!active_) {
        active_ = context_.device->hold("Recording radio: a recording runs or is due within a day");
        error_ = !active_;
      }
      // Called on unchanged syncs too and with mutex_ held, so the callback must bear repeats and
      // must not call back into this Lid.
      if (context_.keep_awake) context_.keep_awake(active_);
    }
  }
  if (new_schedule) offer_check();
  emit_if_changed();
}

void Lid::offer_check() {
  Settings settings = settings_read();
  if (settings.lidEnabled || settings.lidOffered) return;
  {
    std::lock_guard lock(mutex_);
    if (!present() || context_.device->managed()) return;
  }
  // Marked as offered before the event goes out, so a later new schedule does not offer again.
  settings_update([](Settings& s) { s.lidOffered = true; });
  if (auto saved = save_settings(); !saved) spdlog::warn("lid: offer not saved: {}", saved.error().text());
  if (context_.emit_offer) context_.emit_offer();
}

void Lid::emit_if_changed() {
  nlohmann::ordered_json payload;
  {
    std::lock_guard lock(mutex_);
    payload = read_status_locked(present()).json();
    std::string text = payload.dump();
    if (last_status_ == text) return;
    last_status_ = std::move(text);
  }
  if (context_.emit_changed) context_.emit_changed(payload);
}

nlohmann::ordered_json Lid::status() {
  std::lock_guard lock(mutex_);
  return read_status_locked(present()).json();
}

nlohmann::ordered_json Lid::set_enabled(bool enabled) {
  settings_update([enabled](Settings& s) { s.lidEnabled = enabled; });
  // A failed save keeps the switch in memory; the answer still tells the state.
  if (auto saved = save_settings(); !saved) spdlog::warn("lid: switch not saved: {}", saved.error().text());
  bool lid_present;
  {
    std::lock_guard lock(mutex_);
    lid_present = present();
  }
  if (lid_present)
    sync();
  else
    emit_if_changed();
  return status();
}

void Lid::stop() {
  // Joined before mutex_ is taken: the watcher's sync needs that mutex, and holding it here could
  // block both forever. A second call, as from the destructor, finds no thread to join and no lock
  // to release.
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (active_ && context_.device) context_.device->release();
  active_ = false;
  if (context_.keep_awake) context_.keep_awake(false);
}

namespace {
std::mutex process_lid_mutex;
std::shared_ptr<Lid> process_lid_slot;
}  // namespace

void set_process_lid(std::shared_ptr<Lid> lid) {
  std::lock_guard lock(process_lid_mutex);
  process_lid_slot = std::move(lid);
}

// Hands out a shared owner, so the Lid stays alive for the caller even if the slot is replaced
// meanwhile.
std::shared_ptr<Lid> process_lid() {
  std::lock_guard lock(process_lid_mutex);
  return process_lid_slot;
}

}  // namespace wc::desktop
