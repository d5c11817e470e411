// Calls that reach the server before its commands are in place wait for them, in order; after
// the commands are gone at exit, calls are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/deferred_router.hpp"

namespace wc::app {
namespace {

// Answers each known call with its own name; "unknown" is not a command.
struct EchoRouter final : shell::CommandRouter {
  // Only the calls that were run; an unknown name returns before it is added.
  std::vector<std::string> seen;
  bool invoke(shell::Invocation invocation, shell::Responder respond) override {
    // Returns false without touching the responder. That is the contract the tests rest on: false
    // means the caller still owes the answer, true means the router has taken it over.
    if (invocation.command == "unknown") return false;
    seen.push_back(invocation.command);
    respond(shell::JsonText{"\"" + invocation.command + "\""});
    return true;
  }
};

std::string text_of(const shell::Answer& answer) {
  // Flattens an answer to one text so that whole lists can be compared. JSON keeps its quotes,
  // failures get a "failed:" prefix, and bytes are not looked into.
  if (auto* json = std::get_if<shell::JsonText>(&answer)) return json->text;
  if (auto* failure = std::get_if<shell::CommandFailure>(&answer)) return "failed:" + failure->text;
  return "bytes";
}

shell::Invocation call(std::string name) { return shell::Invocation{.command = std::move(name)}; }

TEST(DeferredRouter, CallsBeforeTheCommandsWaitAndRunInOrderThenCallsAfterExitAreRefused) {
  DeferredRouter router;
  EchoRouter commands;
  std::vector<std::string> answers;
  auto record = [&answers](shell::Answer answer) { answers.push_back(text_of(answer)); };

  // Even "unknown" is accepted with true, since nobody can say yet which names exist.
  for (const char* name : {"app_info", "unknown", "library_tracks"}) EXPECT_TRUE(router.invoke(call(name), record));
  EXPECT_TRUE(answers.empty()) << "nothing is answered before the commands are in place";

  router.open(commands);
  // open() runs the waiting calls before it returns, as the answers are read right after it. For
  // "unknown" the commands return false, but its caller was told true long ago, so the router has
  // to send the "not found" failure itself.
  EXPECT_EQ(answers, (std::vector<std::string>{"\"app_info\"", "failed:Command unknown not found", "\"library_tracks\""}));
  EXPECT_EQ(commands.seen, (std::vector<std::string>{"app_info", "library_tracks"}));

  answers.clear();
  EXPECT_TRUE(router.invoke(call("settings_get"), record));
  // Once open, the router passes the false on and leaves the responder alone; answering here too
  // would give the call two answers.
  EXPECT_FALSE(router.invoke(call("unknown"), record)) << "the transport answers an unknown name it just handed over";
  router.close();
  // After close() a call is taken and answered at once with NOT_READY. The commands are no longer
  // asked, so they may be destroyed from then on.
  EXPECT_TRUE(router.invoke(call("app_info"), record));
  EXPECT_EQ(answers, (std::vector<std::string>{"\"settings_get\"", "failed:NOT_READY"}));
}

TEST(DeferredRouter, AWaitingCallIsRefusedWhenTheRunEndsBeforeTheCommandsCame) {
  DeferredRouter router;
  std::vector<std::string> answers;
  router.invoke(call("app_info"), [&answers](shell::Answer answer) { answers.push_back(text_of(answer)); });
  // No open() came first, so close() has to answer what is still waiting; otherwise the caller
  // would wait forever.
  router.close();
  EXPECT_EQ(answers, (std::vector<std::string>{"failed:NOT_READY"}));
}

TEST(DeferredRouter, CallsFromOtherThreadsWhileTheCommandsArriveAreEachAnsweredOnceInTheirOrder) {
  // Calls come from the server's threads; the commands arrive on the main thread meanwhile.
  struct Numbered final : shell::CommandRouter {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;  // caller, call number
    bool invoke(shell::Invocation invocation, shell::Responder respond) override {
      {
        // Guards the list only. The lock ends before the response is sent, so no foreign code runs
        // while it is held.
        std::lock_guard lock(mutex);
        seen.emplace_back(invocation.args["caller"].get<int>(), invocation.args["n"].get<int>());
      }
      respond(shell::JsonText{"null"});
      return true;
    }
  } commands;
  DeferredRouter router;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  // The caller number is captured by value, because the loop variable changes while the threads
  // are already running.
  for (int caller = 0; caller < 4; ++caller)
    callers.emplace_back([&router, &answered, caller] {
      for (int n = 0; n < 300; ++n) {
        auto invocation = call("app_info");
        invocation.args = {{"caller", caller}, {"n", n}};
        router.invoke(std::move(invocation), [&answered](shell::Answer) { answered++; });
      }
    });
  // Runs while the threads are still sending, so some calls may have to wait and others may find
  // the commands in place. The switch between the two is what could lose, double or reorder a
  // call.
  router.open(commands);
  for (auto& caller : callers) caller.join();
  // 4 callers with 300 calls each. Nothing is waited for after the joins, so every answer must
  // have been given by then.
  EXPECT_EQ(answered.load(), 1200);
  std::vector<int> next(4, 0);
  // Each caller's numbers must come as 0, 1, 2 and so on; how the callers interleave is left open.
  // The list is read without the lock because all threads have been joined.
  for (auto [caller, n] : commands.seen) EXPECT_EQ(n, next[caller]++) << "caller " << caller;
}

}  // namespace
}  // namespace wc::app
