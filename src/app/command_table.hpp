#pragma once
// The fixed table of front-end commands. It is made at build time from src/app/commands.json
// by scripts/gen_commands.py, which also makes the front end's api module, so the two
// always list the same names and keys.
#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>

#include "shell/router.hpp"

namespace wc::app {

struct Services;

enum class RunKind {
  inline_call,  // one after another, in arrival order, on the dispatcher's serial executor
  task,         // a coroutine on the shared runtime
  blocking,     // a closure on the runtime's blocking pool
};

enum class Readiness {
  built,  // bound to its handler
  stub,   // decodes its arguments, then answers "NOT_IMPLEMENTED: <name>"
  empty,  // a read-only start-up query that answers its empty value until its subsystem lands
};

struct ArgSpec {
  std::string_view key;   // camelCase JSON key
  std::string_view type;  // as the table writes it: "text", "array of int64", "Station", ...
  bool optional;          // a missing key or null gives none
};

struct CommandEntry {
  std::string_view name;
  int subsystem;
  RunKind kind;
  Readiness readiness;
  std::span<const ArgSpec> args;  // in reading order: the first failing key is the one named
  std::string_view empty_value;   // compact JSON answered by an empty-value stub
  // Reads the arguments and runs the handler to its end (inline and blocking commands).
  shell::Answer (*call)(const Services&, const shell::Invocation&);
  // The same as a coroutine (task commands).
  boost::asio::awaitable<shell::Answer> (*start)(const Services&, shell::Invocation);
};

std::span<const CommandEntry> command_table();

// Exact, case-sensitive match of the whole name; nullptr for any other name.
const CommandEntry* find_command(std::string_view name);

}  // namespace wc::app
