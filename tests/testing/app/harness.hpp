#pragma once
// A dispatcher on a private runtime with fake providers, and a way to call it and wait.
// Compiled once into wc_app_testing, so that each command test compiles only its own cases.
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "shell/router.hpp"

namespace wc::app {
class Dispatcher;
}

namespace wc::app::testing {

// What the fake launchers were asked to do.
struct Launches {
  std::mutex mutex;
  std::vector<std::string> revealed;
  int sound_settings = 0;
};

// A tray on a fake window host, with no icon on any bus.
std::shared_ptr<desktop::Tray> fake_tray();

// Services with fake launchers and tools, the station stores in the test root's data folder
// (as the composition root makes them) and a fake tray.
Services fake_services(std::shared_ptr<Launches> launches = std::make_shared<Launches>());

// "ok:<json>", "err:<text>" or "bytes:<count>", so that tables compare one string.
std::string show(const shell::Answer& answer);

class Harness {
 public:
  explicit Harness(Services services = fake_services());
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  Dispatcher& dispatcher();

  // Invokes and hands back the future answer; `found` is what invoke returned.
  std::future<shell::Answer> send(shell::Invocation invocation, bool* found = nullptr);
  // The same for a command the table knows (a test failure otherwise).
  std::future<shell::Answer> send(std::string command, nlohmann::json args);

  // The answer as `show` writes it, or "no answer" after 30 s (a guard, not a timed rule).
  static std::string wait(std::future<shell::Answer>& future);

  std::string call(std::string command, nlohmann::json args = nlohmann::json::object());

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wc::app::testing
