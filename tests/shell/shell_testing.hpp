#pragma once
// Helpers of the shell tests: a fake command router, brotli-packed front-end tables,
// and small HTTP and WebSocket clients that send exactly the headers a test names.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "shell/asset_service.hpp"
#include "shell/events.hpp"
#include "shell/router.hpp"
#include "shell/server.hpp"
#include "testing/temp_root.hpp"

namespace wc::shell::testing {

std::string brotli_compress(std::string_view text);

// Front-end files packed as the build packs them; `files()` stays valid while this lives.
class PackedFiles {
 public:
  PackedFiles(std::initializer_list<std::tuple<std::string, std::string, std::string>> files);
  std::span<const EmbeddedFile> files() const { return table_; }

 private:
  std::deque<std::string> storage_;
  std::vector<EmbeddedFile> table_;
};

// The pages of a tiny front end: /index.html, /tray.html, /assets/main.js, /docs/index.html.
PackedFiles sample_front_end();

// Commands: "echo" answers {label, args, bytes}; "bytes" answers raw bytes; "fail" answers
// "TRACK_NOT_FOUND"; "hold" answers only when the test calls release(); others are unknown.
class FakeRouter : public CommandRouter {
 public:
  bool invoke(Invocation invocation, Responder respond) override;
  void release(nlohmann::json value);  // answers the oldest held command
  std::vector<std::string> arrivals() const;  // "label:command" in arrival order
  void wait_for_held(std::size_t n) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> arrivals_;
  std::deque<Responder> held_;
};

// A server (not started) with its own port and session files under a temporary root,
// the sample front end, and "<root>/Music" as its one asset folder.
struct TestServer {
  explicit TestServer(std::chrono::milliseconds request_timeout = std::chrono::seconds(10));
  std::uint16_t port() const { return server->port(); }

  wc::testing::TempRoot root;
  wc::ManualClock clock;
  FakeRouter router;
  EventHub hub;
  PackedFiles front;
  AssetService assets;
  ShellServerOptions options;
  std::unique_ptr<ShellServer> server;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  unsigned status = 0;  // 0: the connection closed without an answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lower_name) const;
};

// One request on a fresh connection. A "Host" entry in `headers` replaces the default
// "127.0.0.1:<port>"; an entry with an empty value removes it.
Reply http_request(std::uint16_t port, std::string method, std::string target, Headers headers = {},
                   std::string body = {});

// "wc_main=<secret>" from a redeemed boot path.
std::string boot_cookie(std::uint16_t port, const std::string& boot_path);

class PageSocket {
 public:
  // Opens a WebSocket; `refused_status` is the HTTP status when the server refused.
  static std::optional<PageSocket> open(std::uint16_t port, const std::string& path, Headers headers,
                                        unsigned* refused_status = nullptr);
  PageSocket(PageSocket&&) noexcept;
  ~PageSocket();

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  struct Message {
    bool text = true;
    std::string data;
    nlohmann::json json() const { return nlohmann::json::parse(data); }
  };
  Message read();  // fails the test when nothing arrives within 10 s

 private:
  PageSocket();
  struct Connection;  // Asio and Beast stay in the .cpp
  std::unique_ptr<Connection> connection_;
};

std::string page_origin(std::uint16_t port);

}  // namespace wc::shell::testing
