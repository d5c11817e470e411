#pragma once
// Small helpers of the station store tests: stations, and a log of the events a hub sent.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"
#include "stations/station.hpp"
#include "testing/temp_root.hpp"

namespace wc::stations::testing {

inline Station station(std::string id, std::string name = "Name", std::string url = "http://radio.example/live") {
  Station s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.streamUrl = std::move(url);
  return s;
}

inline std::vector<std::string> ids_of(const std::vector<Station>& list) {
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  return ids;
}

// A store file "<stem>.json" with the given content in a fresh test root, and an older
// "<stem>.corrupt.json" beside it.
class StoreFileCase {
 public:
  StoreFileCase(const std::string& stem, std::string content)
      : file_(root_.path() / (stem + ".json")), aside_(root_.path() / (stem + ".corrupt.json")),
        content_(std::move(content)) {
    wc::testing::write_file(file_, content_);
    wc::testing::write_file(aside_, "older");
  }

  const std::filesystem::path& file() const { return file_; }

  // "aside": the file went aside, replacing the older copy; "kept": both are untouched.
  std::string outcome() const {
    const auto aside = wc::testing::read_file(aside_);
    if (!std::filesystem::exists(file_) && aside == content_) return "aside";
    if (wc::testing::read_file(file_) == content_ && aside == "older") return "kept";
    return "changed otherwise";
  }

 private:
  wc::testing::TempRoot root_;
  std::filesystem::path file_;
  std::filesystem::path aside_;
  std::string content_;
};

// Every event the hub sends, as "name payload" with the payload compact.
class EventLog {
 public:
  explicit EventLog(std::shared_ptr<shell::EventHub> hub) : hub_(std::move(hub)) {
    id_ = hub_->subscribe_window("main", [this](const shell::EventMessage& m) {
      std::lock_guard lock(mutex_);
      seen_.push_back(m.name + " " + m.payload.dump());
    });
  }
  ~EventLog() { hub_->unlisten(id_); }

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& line : take()) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }

  shell::EventHub* hub() { return hub_.get(); }

 private:
  std::shared_ptr<shell::EventHub> hub_;
  shell::EventHub::ListenerId id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

}  // namespace wc::stations::testing
