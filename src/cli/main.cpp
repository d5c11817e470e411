// wavecask-cmd: invokes one command of the running instance and prints its answer, or
// prints its events as they arrive, or hands out a page session for a browser test.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_client.hpp"
#include "shell/session_file.hpp"
#include "shell/socket_messages.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: wavecask-cmd [--session FILE] [--timeout SECONDS] <command> [json-args]\n"
    "       wavecask-cmd [--session FILE] --events\n"
    "       wavecask-cmd [--session FILE] --boot-url main|tray\n";

// Exit codes: 0 for success, 1 when the application answered with a failure, 2 when the command
// line was wrong or no answer could be had. Messages for 2 go to stderr, which keeps stdout to
// answers.
int usage_error(std::string_view what) {
  std::cerr << "wavecask-cmd: " << what << "\n" << kUsage;
  return 2;
}

int failed(const wc::Error& e) {
  std::cerr << "wavecask-cmd: " << e.text() << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::optional<std::filesystem::path> session_file;
  wc::shell::CommandClient::Timeout timeout;
  std::vector<std::string_view> rest;
  // Options are recognised at any position, also after the command; what is left over keeps its
  // order in `rest`.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Checked before either branch steps to the next argument, so `++i` below stays within range.
    if ((args[i] == "--session" || args[i] == "--timeout") && i + 1 >= args.size())
      return usage_error(std::string(args[i]) + " needs a value");
    if (args[i] == "--session") {
      session_file = std::filesystem::path(args[++i]);
    } else if (args[i] == "--timeout") {
      char* end = nullptr;
      std::string value(args[++i]);
      double seconds = std::strtod(value.c_str(), &end);
      // `end` at the start means no number was read, and a character left at `end` means trailing
      // text, as in "5s".
      if (end == value.c_str() || *end || seconds <= 0) return usage_error("bad --timeout");
      // Fractions of a second count: "1.5" gives 1500 ms. Only `invoke` receives the timeout; the
      // other two modes take no notice of it.
      timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty()) return usage_error("no command");

  auto client = wc::shell::CommandClient::connect(
      session_file.value_or(wc::shell::session_file_path()));
  if (!client) return failed(client.error());

  if (rest[0] == "--events") {
    if (rest.size() != 1) return usage_error("--events takes no arguments");
    // Runs until reading an event fails, so this mode ends with code 2 or by a signal.
    for (;;) {
      auto event = client->next_event();
      if (!event) return failed(event.error());
      using ordered = nlohmann::ordered_json;
      // The ordered type prints the keys in the order given here; an event without a target gets
      // null, so the key is present on every line.
      ordered line{{"event", event->name}, {"id", event->id}, {"payload", event->payload},
                   {"target", event->target ? ordered(*event->target) : ordered(nullptr)}};
      // `std::endl` flushes each line, so a program reading through a pipe sees an event at once
      // and not when the buffer fills.
      std::cout << wc::shell::dump_json(line) << std::endl;
    }
  }

  if (rest[0] == "--boot-url") {
    if (rest.size() != 2) return usage_error("--boot-url needs a window label");
    auto url = client->boot_url(rest[1]);
    if (!url) return failed(url.error());
    std::cout << *url << "\n";
    return 0;
  }

  // Unknown options were collected with the other arguments and are noticed only here, once the
  // connection stands.
  if (rest[0].starts_with("--")) return usage_error("unknown option " + std::string(rest[0]));
  if (rest.size() > 2) return usage_error("too many arguments");
  // A command given without arguments is sent an empty object.
  nlohmann::json command_args = nlohmann::json::object();
  if (rest.size() == 2) {
    // The last argument turns exceptions off: text that does not parse gives a discarded value,
    // tested below.
    command_args = nlohmann::json::parse(rest[1], nullptr, false);
    if (command_args.is_discarded()) return usage_error("the arguments are not JSON");
  }

  auto answer = client->invoke(rest[0], command_args, timeout);
  if (!answer) return failed(answer.error());
  if (const auto* value = std::get_if<wc::shell::JsonText>(&*answer)) {
    std::cout << value->text << "\n";
    return 0;
  }
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*answer)) {
    // Bytes go out unchanged and without a line end, so the output can be redirected into a file.
    std::fwrite(bytes->data(), 1, bytes->size(), stdout);
    return 0;
  }
  // The one remaining kind of answer: the command ran into a failure, whose text is still an
  // answer and so goes to stdout.
  std::cout << std::get<wc::shell::CommandFailure>(*answer).text << "\n";
  return 1;
}
