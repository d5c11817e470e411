/*
 * Looks a command up by name and runs it in one of three ways: posted to a strand, posted to the
 * blocking pool or spawned as a coroutine. Each way carries its own shared hold on the services
 * together with the moved invocation and responder, so a queued call does not refer back to the
 * dispatcher. Exceptions from a handler become a failure answer. An unknown name makes invoke
 * return false with the responder uncalled, so the caller has to answer it.
 */
#include "app/dispatcher.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <unordered_map>

#include "app/args.hpp"
#include "app/command_table.hpp"
#include "core/codes.hpp"
#include "core/memory.hpp"

namespace wc::app {
namespace {

// A handler that throws is a bug, but the page still gets its one answer.
shell::Answer failure_from(std::string_view command, const char* what) {
  spdlog::error("command {} failed: {}", command, what);
  return shell::CommandFailure{Error{codes::kUnknownError, what}.text()};
}

shell::Answer call_guarded(const CommandEntry& entry, const Services& services,
                           const shell::Invocation& invocation) {
  try {
    return entry.call(services, invocation);
  } catch (const std::exception& e) {
    return failure_from(entry.name, e.what());
  } catch (...) {
    return failure_from(entry.name, "unexpected exception");
  }
}

// The parameters are taken by value because the coroutine's frame outlives the invoke that started
// it; a reference to the caller's locals would dangle.
boost::asio::awaitable<void> run_task(std::shared_ptr<const Services> services, const CommandEntry* entry,
                                      shell::Invocation invocation, shell::Responder respond) {
  shell::Answer answer;
  try {
    answer = co_await entry->start(*services, std::move(invocation));
  } catch (const std::exception& e) {
    answer = failure_from(entry->name, e.what());
  } catch (...) {
    answer = failure_from(entry->name, "unexpected exception");
  }
  // Sent after the try block, so an exception from the responder itself is not mistaken for a
  // handler's failure and answered a second time.
  respond(std::move(answer));
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  // Built once on first use, which the language makes thread-safe for a local static. Keys and
  // pointers refer into the table's own storage, so that must outlast them. Should a name occur
  // twice, emplace keeps the first entry.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandEntry*> by_name;
    for (const auto& entry : command_table()) by_name.emplace(entry.name, &entry);
    return by_name;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

Dispatcher::Dispatcher(Services services, Runtime& runtime)
    : services_(std::make_shared<const Services>(std::move(services))),
      runtime_(runtime),
      inline_strand_(boost::asio::make_strand(runtime.executor())) {}

bool Dispatcher::invoke(shell::Invocation invocation, shell::Responder respond) {
  const CommandEntry* entry = find_command(invocation.command);
  if (!entry) return false;
  // Answered at once on the calling thread, without queueing; the result is still true because the
  // name is known.
  if (const auto& unreadable = invocation.unreadable_args) {
    respond(args::refuse(args::invalid_args_text(entry->name, unreadable->key, unreadable->reason)));
    return true;
  }
  // Reading, copying and freeing arguments grows with their size: a large call runs where it
  // holds up no other command, at the price of its place in the inline order.
  RunKind kind = entry->kind;
  // A message of exactly the limit stays inline. Task commands keep their kind whatever their
  // size.
  if (kind == RunKind::inline_call && invocation.message_bytes > kLargestInlineMessage) kind = RunKind::blocking;
  switch (kind) {
    case RunKind::inline_call:
      boost::asio::post(inline_strand_, [services = services_, entry, invocation = std::move(invocation),
                                         respond = std::move(respond)]() mutable {
        respond(call_guarded(*entry, *services, invocation));
      });
      break;
    case RunKind::blocking:
      runtime_.blocking_pool().post([services = services_, entry, invocation = std::move(invocation),
                                     respond = std::move(respond)]() mutable {
        const bool large = invocation.message_bytes > kLargestInlineMessage;
        respond(call_guarded(*entry, *services, invocation));
        if (!large) return;
        // The allocator would keep what a large call freed for later; give it back now.
        invocation = {};
        // The invocation had to be emptied first, as memory it still held could not be given back.
        release_free_memory();
      });
      break;
    case RunKind::task:
      runtime_.spawn(run_task(services_, entry, std::move(invocation), std::move(respond)),
                     std::string(entry->name));
      break;
  }
  return true;
}

}  // namespace wc::app
