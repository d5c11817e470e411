// Seeded mutations of real page messages through the socket message reader and the
// dispatcher's argument decoders: every message whose head names an invoke gets exactly one
// answer, whatever its arguments hold, and nothing crashes. WAVECASK_FUZZ_MESSAGES and
// WAVECASK_FUZZ_SEED make a longer run by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "testing/app/harness.hpp"
#include "shell/socket_messages.hpp"

namespace wc::app {
namespace {

using nlohmann::json;

// Commands whose effects stay inside the test's own folders, with arguments of every kind.
const std::vector<std::pair<std::string, std::string>> kSeeds = {
    {"app_info", "{}"},
    {"track_by_id", R"({"id":5})"},
    {"set_favorite", R"({"id":5,"favorite":true})"},
    {"bump_play_count", R"({"id":7})"},
    {"reorder_entries", R"({"playlistId":1,"orderedIds":[3,2,1]})"},
    {"set_native_texts", R"({"texts":{"menubar.quit":"Quit","cancel":"Cancel"}})"},
    {"set_ui_language", R"({"lang":"de"})"},
    {"create_playlist", R"({"name":"Mix"})"},
    {"remove_entry", R"({"entryId":9})"},
    {"get_settings", "{}"},
    {"no_such_command", R"({"x":1})"},
};

std::size_t setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string mutate(std::string text) {
    const std::size_t rounds = 1 + below(3);
    for (std::size_t i = 0; i < rounds; ++i) text = once(std::move(text));
    return text;
  }

 private:
  // A place just before a value: after a ':' or a '[' or ','.
  std::size_t value_place(const std::string& text) {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == ':' || text[i] == '[' || text[i] == ',') places.push_back(i + 1);
    return places.empty() ? 0 : places[below(places.size())];
  }

  std::string once(std::string text) {
    static const std::vector<std::string> kValues = {
        "1e400", "-1e400", "99999999999999999999999", "-0", "1.5", "-1", "18446744073709551616",
        "\"x\"", "null", "[]", "{}", "true", "\"\\udcff\\ud800\"", "\"\\ud800\"", "\"a\\u0000b\"",
        "\"\xF0\x9F\x98\x80\""};
    switch (below(8)) {
      case 0: {  // nesting, now and then far beyond any limit
        const std::size_t depth = below(4) == 0 ? 20000 + below(80000) : below(400);
        const bool arrays = below(2) == 0;
        std::string open, close;
        for (std::size_t i = 0; i < depth; ++i) open += arrays ? "[" : "{\"a\":";
        close.assign(depth, arrays ? ']' : '}');
        const auto at = value_place(text);
        return text.substr(0, at) + open + "1" + close + "," + text.substr(at);
      }
      case 1: {  // a lone surrogate inside a string
        const auto quote = text.find('"', below(text.size()));
        if (quote == std::string::npos) return text;
        return text.substr(0, quote + 1) + (below(2) ? "\\udcff\\ud800" : "\\ud83d") + text.substr(quote + 1);
      }
      case 2:
      case 3: {  // a value of another kind or size
        const auto at = value_place(text);
        return text.substr(0, at) + kValues[below(kValues.size())] + "," + text.substr(at);
      }
      case 4:  // truncated
        return text.substr(0, below(text.size() + 1));
      case 5: {  // a byte changed to another printable one
        if (text.empty()) return text;
        text[below(text.size())] = static_cast<char>(' ' + below(95));
        return text;
      }
      case 6: {  // a repeated member
        const auto brace = text.find('{');
        if (brace == std::string::npos) return text;
        return text.substr(0, brace + 1) + R"("id":"again","id":)" + kValues[below(kValues.size())] + "," +
               text.substr(brace + 1);
      }
      default: {  // a long text
        const auto at = value_place(text);
        return text.substr(0, at) + "\"" + std::string(1000 + below(100000), 'x') + "\"," + text.substr(at);
      }
    }
  }

  std::mt19937_64 random_;
};

// One slot per message: how often it was answered.
struct Answers {
  explicit Answers(std::size_t n) : counts(n) {}
  std::vector<std::atomic<int>> counts;
  std::atomic<std::size_t> total{0};
};

// Hands a message on as the server does: a parsed invoke to the dispatcher, an unknown name
// answered by the transport. False when the reader made no invoke of it.
bool deliver(Dispatcher& dispatcher, const Result<shell::PageMessage>& message, Answers& answers, std::size_t slot) {
  if (!message) return false;
  const auto* invoke = std::get_if<shell::InvokeMessage>(&*message);
  if (!invoke) return false;
  shell::Invocation invocation{invoke->command, invoke->args, invoke->bytes_payload, "main"};
  invocation.unreadable_args = invoke->unreadable_args;
  invocation.message_bytes = invoke->message_bytes;
  auto answered = [&answers, slot](shell::Answer) {
    ++answers.counts[slot];
    ++answers.total;
  };
  if (!dispatcher.invoke(std::move(invocation), answered)) answered(shell::Answer{});
  return true;
}

TEST(MessageFuzz, EveryInvokeWithAnIdIsAnsweredOnce) {
  testing::Harness harness;
  const std::size_t count = setting("WAVECASK_FUZZ_MESSAGES", 1500);
  Mutator mutator(setting("WAVECASK_FUZZ_SEED", 20261214));
  Answers answers(count);
  std::size_t expected = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& [command, args] = kSeeds[mutator.below(kSeeds.size())];
    // The head stays whole, so the reader always knows who waits for the answer.
    const std::string text = R"({"t":"invoke","id":)" + std::to_string(i) + R"(,"cmd":")" + command +
                             R"(","args":)" + mutator.mutate(args) + "}";
    auto message = shell::parse_page_text(text);
    ASSERT_TRUE(message) << message.error().text() << "\n" << text.substr(0, 300);
    ASSERT_TRUE(deliver(harness.dispatcher(), message, answers, i)) << text.substr(0, 300);
    ++expected;
  }
  // A guard against a lost answer, not a timed rule.
  for (int i = 0; i < 3000 && answers.total < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(answers.counts[i].load(), 1) << "message " << i;
}

TEST(MessageFuzz, WholeMessagesAndBinaryFramesNeverAnswerTwice) {
  testing::Harness harness;
  const std::size_t count = setting("WAVECASK_FUZZ_MESSAGES", 1500);
  Mutator mutator(setting("WAVECASK_FUZZ_SEED", 20261214) + 1);
  Answers answers(2 * count);
  std::size_t expected = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& [command, args] = kSeeds[mutator.below(kSeeds.size())];
    const std::string text = mutator.mutate(R"({"t":"invoke","id":)" + std::to_string(i) + R"(,"cmd":")" + command +
                                            R"(","args":)" + args + "}");
    if (deliver(harness.dispatcher(), shell::parse_page_text(text), answers, i)) ++expected;

    // [u32 id][u32 name length][name][bytes], with lengths that often do not fit.
    std::vector<std::uint8_t> frame(mutator.below(40));
    for (auto& byte : frame) byte = static_cast<std::uint8_t>(mutator.below(256));
    if (frame.size() >= 8 && mutator.below(2)) {
      frame[4] = static_cast<std::uint8_t>(frame.size() - 8 - mutator.below(3));
      frame[5] = frame[6] = frame[7] = 0;
    }
    if (deliver(harness.dispatcher(), shell::parse_page_binary(frame), answers, count + i)) ++expected;
  }
  for (int i = 0; i < 3000 && answers.total < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a second answer to show
  EXPECT_EQ(answers.total.load(), expected);
  for (std::size_t i = 0; i < 2 * count; ++i) EXPECT_LE(answers.counts[i].load(), 1) << "message " << i;
}

}  // namespace
}  // namespace wc::app
