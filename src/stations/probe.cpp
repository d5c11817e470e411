#include "stations/probe.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "stations/stream_request.hpp"

namespace wc::stations {
namespace {

using SteadyTime = Clock::SteadyTime;

struct ProbeAnswer {
  std::optional<HttpResponseHead> head;  // none: the request failed before any answer
  std::string body;
};

// The transfer hands over data only when some arrives, so a stream that goes quiet could
// hold the probe until the client's own time-out. A watchdog on the probe's clock ends the
// transfer once the body time or the wait for the next chunk has run out.
class BodyWatch {
 public:
  explicit BodyWatch(Clock& clock) : clock_(clock) {}
  ~BodyWatch() { stop_watching(); }

  std::stop_token cancel_token() const { return cancel_.get_token(); }

  void start() {
    const SteadyTime now = clock_.steady_now();
    body_due_ = now + kProbeBodyTime;
    chunk_due_ = (now + kProbeChunkWait).time_since_epoch().count();
    watchdog_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  }

  // False once the body has had its time.
  bool chunk_arrived() {
    const SteadyTime now = clock_.steady_now();
    chunk_due_ = (now + kProbeChunkWait).time_since_epoch().count();
    return now < body_due_;
  }

  void stop_watching() { watchdog_ = std::jthread(); }

 private:
  void watch(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const SteadyTime due = std::min(body_due_, SteadyTime(SteadyTime::duration(chunk_due_.load())));
      const SteadyTime now = clock_.steady_now();
      if (now >= due) {
        cancel_.request_stop();
        return;
      }
      clock_.sleep_for(due - now, stop);
    }
  }

  Clock& clock_;
  std::stop_source cancel_;
  SteadyTime body_due_{};
  std::atomic<SteadyTime::rep> chunk_due_{0};
  std::jthread watchdog_;  // last: joined before the deadlines it reads go away
};

ProbeAnswer read_probe(std::string_view url, Clock& clock) {
  ProbeAnswer answer;
  BodyWatch watch(clock);
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](const HttpResponseHead& head) {
    answer.head = head;
    watch.start();
    return true;
  };
  handlers.on_data = [&](std::string_view piece) {
    answer.body.append(piece);
    bool in_time = watch.chunk_arrived();
    return in_time && answer.body.size() < kProbeBodyBytes;
  };
  // A failure after the headers (time-out, cut connection, the watchdog) keeps what came.
  (void)probe_http_client().perform_streaming(probe_request(url), handlers, watch.cancel_token());
  watch.stop_watching();
  return answer;
}

}  // namespace

HttpClientSettings probe_client_settings() {
  HttpClientSettings settings;
  settings.user_agent = std::string(kSharedUserAgent);
  settings.connect_timeout = std::chrono::seconds(6);
  settings.total_timeout = std::chrono::seconds(8);
  settings.max_redirects = 10;
  return settings;
}

HttpClient probe_http_client() {
  auto built = build_http_client(probe_client_settings());
  return built ? *std::move(built) : shared_http_client();
}

HttpRequest probe_request(std::string_view url) {
  HttpRequest request;
  request.url = std::string(url);
  request.headers.add("Icy-MetaData", "1");
  request.headers.add("Accept-Encoding", "identity");
  request.accept_icy_status = true;
  return request;
}

bool station_check_icy(std::string_view url) {
  HttpStreamHandlers handlers;
  handlers.on_headers = [](const HttpResponseHead&) { return false; };  // drop the answer at once
  auto head = probe_http_client().perform_streaming(probe_request(url), handlers);
  return head && head->headers.has("icy-metaint");
}

ProbeResult probe_stream(std::string_view url, int depth, Clock& clock) {
  ProbeAnswer answer = read_probe(url, clock);
  if (!answer.head) return {};
  auto [result, content_type] = read_stream_head(answer.head->headers);
  if (!is_playlist(content_type, answer.body)) {
    apply_audio_body(result, answer.body);
    return result;
  }
  const std::string text = utf8_lossy(answer.body);
  if (apply_hls_playlist(result, text) || depth >= 1) return result;
  auto entry = first_playlist_stream(text);
  if (!entry) return result;
  ProbeResult inner = probe_stream(*entry, 1, clock);
  if (inner.name.empty()) inner.name = result.name;
  return inner;
}

}  // namespace wc::stations
