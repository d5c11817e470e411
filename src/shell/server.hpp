#pragma once
// The shell's HTTP + WebSocket server on 127.0.0.1: pages, bundled files and local media
// from the AssetService, commands and events over one WebSocket per page, guarded by an
// exact Host/Origin check and the per-launch secrets (docs/shell.md).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "shell/asset_service.hpp"
#include "shell/events.hpp"
#include "shell/router.hpp"

namespace wc::shell {

struct ShellServerOptions {
  std::filesystem::path port_file;     // keeps the port across launches ("shell-port")
  std::filesystem::path session_file;  // for the command client; removed on stop
  unsigned threads = 2;
  // Reading one request, headers and body, and each write step; also the idle time
  // allowed between requests of a kept-alive connection.
  std::chrono::milliseconds request_timeout{15'000};
  // A silent page's WebSocket is pinged, and closed when the ping goes unanswered.
  std::chrono::milliseconds websocket_idle_timeout{60'000};
  std::size_t body_limit = std::size_t{1} << 20;
  std::size_t message_limit = std::size_t{16} << 20;
  // Frames queued for one socket that does not read; beyond this it is closed.
  std::size_t outbox_limit = std::size_t{64} << 20;
  Clock::Duration ticket_lifetime = std::chrono::seconds(60);
  Clock* clock = nullptr;  // the system clock when null
};

class ShellServer {
 public:
  // The router, hub and assets must outlive the server.
  ShellServer(CommandRouter& router, EventHub& hub, AssetService& assets, ShellServerOptions options);
  ~ShellServer();  // stops
  ShellServer(const ShellServer&) = delete;
  ShellServer& operator=(const ShellServer&) = delete;

  // Binds 127.0.0.1 on the stored port (another one when it is taken, then stored),
  // writes the session file and starts serving.
  Status start();
  // Closes every connection, removes the session file and joins the server's threads.
  // Answers of commands still running are dropped.
  void stop();

  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"
  // A one-time path, "/__boot?ticket=…", that gives a window its cookie and leads it to
  // its page; labels "main" and "tray".
  Result<std::string> issue_boot_ticket(std::string_view label);
  // The same as a full URL for the window to open.
  Result<std::string> boot_url(std::string_view label);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace wc::shell
