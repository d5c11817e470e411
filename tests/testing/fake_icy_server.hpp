#pragma once
// A fake radio server on 127.0.0.1 for tests. Each request of a path takes the next answer of
// that path's script (the last one repeats); an answer is sent byte for byte as scripted: a
// status line ("ICY 200 OK", "HTTP/1.0 200 OK", "HTTP/1.0 403 Forbidden"), the chosen header
// fields, a body (audio with ICY metadata blocks at exact offsets, a web page, a playlist), and
// then the connection ends cleanly, is dropped (reset) or stalls silently until the client
// leaves. Every request and its header fields are logged. Built on FakeHttpServer.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_http_server.hpp"

namespace wc::testing {

// Audio bytes with ICY metadata woven in every `metaint` bytes: an empty block (length byte 0)
// at every boundary unless a title was set for it.
class IcyBody {
 public:
  explicit IcyBody(std::size_t metaint) : metaint_(metaint), left_(metaint) {}
  IcyBody& audio(std::string_view bytes);
  IcyBody& audio(std::size_t count, char fill) { return audio(std::string(count, fill)); }
  // Carried by the next metadata block (the one at the boundary the audio has reached or
  // reaches next).
  IcyBody& title(std::string_view title);
  // The body so far; a title set for the boundary the audio ends on is included.
  std::string bytes() const;

 private:
  void flush_boundary();
  std::size_t metaint_;
  std::size_t left_;  // audio bytes until the next boundary; 0 right at one
  std::string out_;
  std::optional<std::string> title_;
};

// One metadata block: the length byte, then "StreamTitle='<title>';" padded with zero bytes to
// a multiple of 16.
std::string icy_metadata_block(std::string_view title);

struct IcyAnswer {
  using Ending = FakeResponse::Ending;

  std::string status_line = "ICY 200 OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Ending ending = Ending::close;  // after the body: close, reset (a dropped stream) or hold
  bool stall_before_head = false;  // read the request, then send nothing at all

  // A stream: "icy-metaint" when `metaint` is above 0, and the content type.
  static IcyAnswer stream(std::string body, std::size_t metaint, std::string content_type = "audio/mpeg",
                          std::string status_line = "ICY 200 OK");
  // "HTTP/1.0 <code> <reason>" with an empty body.
  static IcyAnswer status(int code, std::string reason);
  // "HTTP/1.0 200 OK" with a content type and a body: web pages, playlists.
  static IcyAnswer page(std::string content_type, std::string body);
};

class FakeIcyServer {
 public:
  FakeIcyServer();
  FakeIcyServer(const FakeIcyServer&) = delete;
  FakeIcyServer& operator=(const FakeIcyServer&) = delete;

  // Answers for the requests of `path`, in order; the last one answers every later request.
  // Unscripted paths answer 404.
  void script(std::string path, std::vector<IcyAnswer> answers);
  std::string url(std::string_view path) const { return http_.url(path); }

  std::vector<FakeRequest> requests() const { return http_.requests(); }
  std::size_t request_count() const { return http_.request_count(); }
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return http_.wait_for_requests(count, limit);
  }

 private:
  struct Script {
    std::vector<IcyAnswer> answers;
    std::size_t next = 0;
  };
  FakeResponse next_answer(const std::string& path);

  std::mutex lock_;
  std::map<std::string, Script> scripts_;
  FakeHttpServer http_;  // last: it stops before the scripts go
};

}  // namespace wc::testing
