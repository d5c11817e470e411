#pragma once
// The command dispatcher: finds a command in the fixed table by its exact name, reads its
// arguments by key and runs it the table's way. Inline commands run one after another in
// arrival order on one serial executor (never the GTK thread); task commands run as
// coroutines on the shared runtime, blocking commands on its blocking pool (and so do inline
// commands sent with a message above kLargestInlineMessage). Every
// invocation of a known name is answered exactly once.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <memory>

#include "app/services.hpp"
#include "core/runtime.hpp"
#include "shell/router.hpp"

namespace wc::app {

// An inline command whose message is larger runs on the blocking pool instead.
inline constexpr std::size_t kLargestInlineMessage = std::size_t{1} << 20;

class Dispatcher final : public shell::CommandRouter {
 public:
  // `runtime` must outlive the dispatcher and every command it started.
  Dispatcher(Services services, Runtime& runtime);

  bool invoke(shell::Invocation invocation, shell::Responder respond) override;

 private:
  // Shared with running commands, so that a late answer never reaches freed services.
  std::shared_ptr<const Services> services_;
  Runtime& runtime_;
  boost::asio::strand<boost::asio::any_io_executor> inline_strand_;
};

}  // namespace wc::app
