#pragma once
// A fake web service on 127.0.0.1 for tests: handlers registered by path answer
// with a status, fields and a body; bodies can come slowly in timed pieces, as an
// endless stream, gzip-encoded or as raw bytes (an "ICY 200 OK" head); a request
// can also be left unanswered, and an answer can end in a reset or in silence. Every
// request is logged. Each connection carries one exchange and is then closed. The
// destructor stops everything cleanly.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.hpp"
#include "core/service_urls.hpp"

namespace wc::testing {

struct FakeRequest {
  std::string request_line;  // "GET /a?b=c HTTP/1.1"
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without the "?"
  wc::HttpHeaders headers;
  std::string body;
};

struct FakeResponse {
  int status = 200;
  std::string reason;  // a standard phrase when empty
  wc::HttpHeaders headers;
  std::string body;
  bool gzip = false;  // send `body` gzip-encoded with "Content-Encoding: gzip"
  // Sent after the head in place of `body`, each after `pause`; without
  // Content-Length when `next_piece` is set.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
  // An endless body: asked for each next piece until it answers nothing or the
  // client goes away.
  std::function<std::optional<std::string>()> next_piece;
  // When set, sent verbatim in place of the status line, fields and `body`
  // (pieces still follow).
  std::optional<std::string> raw;
  // Read the request and answer nothing until the client leaves.
  bool stall = false;
  // What follows the last byte of the answer: a clean close, a reset (after everything sent
  // has reached the client), or silence with the connection held open until the client leaves.
  enum class Ending { close, reset, hold };
  Ending ending = Ending::close;

  static FakeResponse text(std::string body, std::string content_type = "text/plain");
  static FakeResponse json(std::string body);
  static FakeResponse redirect(std::string location, int status = 302);
  static FakeResponse slow(std::vector<std::string> pieces, std::chrono::milliseconds pause);
  static FakeResponse raw_bytes(std::string bytes);
  static FakeResponse stalled();
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // An exact path wins over a prefix; the longest prefix wins among prefixes.
  // Unmatched paths answer 404.
  void on(std::string path, FakeHandler handler);
  void on(std::string path, FakeResponse response);
  void on_prefix(std::string prefix, FakeHandler handler);
  // prefix + n redirects to prefix + (n - 1); prefix + "0" answers "end of chain".
  void add_redirect_chain(std::string prefix);

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string url(std::string_view path_and_query) const;

  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  // Requests read and not yet fully answered: now, and the most there ever were at once.
  std::size_t in_flight() const;
  std::size_t most_in_flight() const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Connection {
    int fd = -1;
    std::thread worker;
    std::atomic<bool> done{false};
  };

  void accept_loop();
  void serve(Connection& connection);
  std::optional<FakeRequest> read_request(int fd);
  FakeResponse answer(const FakeRequest& request);
  // True when the connection is to be reset rather than closed.
  bool send_response(int fd, const FakeRequest& request, FakeResponse response);
  // False when the client went away or the server is stopping.
  bool send_body(int fd, const FakeRequest& request, const FakeResponse& response);
  bool pause_for(std::chrono::milliseconds pause);
  void wait_until_client_leaves(int fd);
  void reap_finished();

  int listener_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<std::string, FakeHandler> exact_;
  std::map<std::string, FakeHandler> prefixes_;
  std::vector<FakeRequest> log_;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
  std::list<Connection> connections_;
};

// The same text gzip-encoded (stored blocks, which every decoder must accept).
std::string gzip_encode(std::string_view text);

// An address on 127.0.0.1 where nothing listens: connections are refused.
std::string refused_url();

// Every web service's base pointed at refused_url(), so that a test can never reach the
// internet by way of a default base.
wc::ServiceUrls unreachable_service_urls();

}  // namespace wc::testing
