/*
 * Runs one HTTP request at a time on the calling thread by driving a libcurl multi handle until
 * the transfer ends, fails or is cancelled. A public call builds a short-lived transfer object,
 * which checks the address, sets the options, borrows the thread's connection pool and loops.
 * libcurl's callbacks collect the header fields and pass the final head and the body pieces to the
 * caller's handlers. The whole-body form is the streaming form with a handler that appends to a
 * string. Callbacks and loop run on the same thread and share their state without locks; only a
 * cancel may come from another thread.
 */
#include "core/http_client.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "core/codes.hpp"
#include "core/curl.hpp"

namespace wc {

namespace {

// "test-ca.pem" in the test root: honoured only in test runs, so that fake HTTPS services on
// 127.0.0.1 can be trusted; empty otherwise (the system's authorities).
std::string test_certificate_authority() {
  const char* root = std::getenv("WAVECASK_TEST_ROOT");
  if (!root || !*root) return {};
  std::string file = std::string(root) + "/test-ca.pem";
  // A missing or unreadable file gives the empty text too, so configure leaves libcurl's own
  // authorities in place.
  return ::access(file.c_str(), R_OK) == 0 ? file : std::string();
}

using SteadyClock = std::chrono::steady_clock;

// The receive buffer of a transfer read in gathered pieces: a read that fills it is followed
// at once, so this much per gathering pause is the least such a transfer can take.
constexpr long kGatheredReadBytes = 64 * 1024;

// Only the letters A to Z are folded, so the result does not depend on the locale. Texts of
// different length are never equal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim_header_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The back also loses CR and LF, which the front keeps.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A header value may hold visible characters, blanks and tabs, but no line breaks
// or other control characters.
bool valid_header_value(std::string_view value) {
  // Without the unsigned cast, bytes from 0x80 up could be negative and fall below 0x20; as it is,
  // UTF-8 text such as 0xC3 0xA9 passes. CR and LF are refused, so a value cannot begin a further
  // header line.
  return std::ranges::none_of(value, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

// Accepts the token characters of HTTP and refuses an empty name, a blank or a colon, which would
// shift the border between name and value.
bool valid_header_name(std::string_view name) {
  static constexpr std::string_view kTokenExtras = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenExtras.find(c) != std::string_view::npos;
  });
}

Error setup_failure(const Error& cause) {
  return Error{codes::kNetworkFailed, "HTTP-Client konnte nicht erstellt werden: " + cause.text()};
}

// Each thread keeps one driver, and with it a pool of idle connections that its
// later requests reuse. A request started from inside another request's callback
// on the same thread gets a driver of its own.
struct ThreadDriver {
  ThreadDriver() {
    if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 8L);
  }
  CurlMulti multi;
  bool busy = false;
};

// Holds a driver for the length of one request and gives it back in the destructor, so early
// returns release it as well. The busy flag needs no lock because the driver belongs to one
// thread.
class DriverLease {
 public:
  DriverLease() {
    thread_local ThreadDriver driver;
    // The second test covers a thread whose multi handle could not be created: the request then
    // tries one of its own, and run checks that for null.
    if (!driver.busy && driver.multi) {
      shared_ = &driver;
      driver.busy = true;
    } else {
      own_ = std::make_unique<CurlMulti>();
    }
  }
  ~DriverLease() {
    if (shared_) shared_->busy = false;
  }
  // A copy would clear the busy flag while the other lease still uses the driver.
  DriverLease(const DriverLease&) = delete;
  DriverLease& operator=(const DriverLease&) = delete;

  CURLM* get() const { return shared_ ? shared_->multi.get() : own_->get(); }

 private:
  ThreadDriver* shared_ = nullptr;
  std::unique_ptr<CurlMulti> own_;
};

// One running request: its options, the callbacks' state and the drive loop.
class Transfer {
 public:
  // Keeps references only, so settings, request and handlers must live until run has returned. An
  // object serves a single run, since its flags are never reset.
  Transfer(const HttpClientSettings& settings, const HttpRequest& request, const HttpStreamHandlers& handlers)
      : settings_(settings), request_(request), handlers_(handlers) {}

  Result<HttpResponseHead> run(std::stop_token cancel) {
    if (auto ok = curl_global_setup(); !ok) return std::unexpected(setup_failure(ok.error()));
    if (auto ok = check_url(); !ok) return std::unexpected(ok.error());
    if (!easy_) return std::unexpected(setup_failure(Error{"curl_easy_init failed"}));
    if (auto ok = configure(); !ok) return std::unexpected(ok.error());
    // A cancel that is already requested ends here, before a driver is taken or a connection
    // opened.
    if (cancel.stop_requested()) return fail(codes::kCancelled);

    DriverLease driver;
    CURLM* multi = driver.get();
    if (!multi) return std::unexpected(setup_failure(Error{"curl_multi_init failed"}));
    if (curl_multi_add_handle(multi, easy_.get()) != CURLM_OK)
      return fail(codes::kNetworkFailed, "transfer could not be started");
    // Wakes curl_multi_poll, so a cancel need not wait for the poll to time out. It is declared
    // after the lease and therefore destroyed first: no wake-up can reach a driver that has been
    // given back.
    std::stop_callback wake(cancel, [multi] { curl_multi_wakeup(multi); });
    auto outcome = drive(multi, cancel);
    // Done on every outcome of drive, errors included. The driver outlives this transfer and must
    // not keep a handle that is about to be destroyed.
    curl_multi_remove_handle(multi, easy_.get());
    return outcome;
  }

 private:
  Status check_url() const {
    // Needs an absolute address: one without a scheme, such as "example/path", fails to parse and
    // is reported as an invalid address.
    auto parsed = boost::urls::parse_uri(request_.url);
    if (!parsed) return fail(codes::kInvalidUrl, request_.url);
    std::string_view scheme = parsed->scheme();
    bool allowed = equal_ignoring_case(scheme, "https") ||
                   (!settings_.https_only && equal_ignoring_case(scheme, "http"));
    if (!allowed) return fail(codes::kInvalidUrl, "scheme not allowed: " + std::string(scheme));
    if (!parsed->has_authority() || parsed->host().empty())
      return fail(codes::kInvalidUrl, "no host: " + request_.url);
    return {};
  }

  Status configure() {
    const char* protocols = settings_.https_only ? "https" : "http,https";
    easy_.set(CURLOPT_URL, request_.url.c_str());
    // Requests run on many threads, so libcurl must not use signals for its time-outs.
    easy_.set(CURLOPT_NOSIGNAL, 1L);
    easy_.set(CURLOPT_ERRORBUFFER, error_text_);
    if (CURLSH* share = curl_process_share()) easy_.set(CURLOPT_SHARE, share);
    easy_.set(CURLOPT_PROTOCOLS_STR, protocols);
    // Redirect targets obey the same list as the first address, which keeps https_only in force on
    // every hop.
    easy_.set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // With 0 neither option is set and a 3xx answer reaches the caller; will_follow tests the same
    // number and has to agree with this.
    if (settings_.max_redirects > 0) {
      easy_.set(CURLOPT_FOLLOWLOCATION, 1L);
      easy_.set(CURLOPT_MAXREDIRS, static_cast<long>(settings_.max_redirects));
    }
    if (!settings_.user_agent.empty()) easy_.set(CURLOPT_USERAGENT, settings_.user_agent.c_str());
    if (settings_.connect_timeout) easy_.set(CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*settings_.connect_timeout));
    // The request's own limit wins over the client's; with neither, the transfer has no total
    // limit.
    if (auto total = request_.timeout ? request_.timeout : settings_.total_timeout)
      easy_.set(CURLOPT_TIMEOUT_MS, clamp_ms(*total));
    if (settings_.idle_connection_lifetime)
      easy_.set(CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.idle_connection_lifetime->count()));
    // Test runs may trust their own certificate authority for fake HTTPS services.
    if (const auto& authority = test_certificate_authority(); !authority.empty())
      easy_.set(CURLOPT_CAINFO, authority.c_str());
    if (!settings_.verify_certificates || request_.allow_invalid_certs) {
      easy_.set(CURLOPT_SSL_VERIFYPEER, 0L);
      easy_.set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // Compressed answers are decoded unless the caller negotiates the encoding
    // itself (radio streams ask for "identity").
    if (!request_.headers.has("Accept-Encoding")) easy_.set(CURLOPT_ACCEPT_ENCODING, "");
    if (request_.read_gathering) easy_.set(CURLOPT_BUFFERSIZE, kGatheredReadBytes);
    if (request_.accept_icy_status) {
      if (!icy_alias_.append("ICY 200 OK")) return fail(codes::kNetworkFailed, "out of memory");
      easy_.set(CURLOPT_HTTP200ALIASES, icy_alias_.get());
    }

    for (const auto& [name, value] : request_.headers.fields) {
      if (!valid_header_name(name) || !valid_header_value(value))
        return fail(codes::kNetworkFailed, "invalid header field: " + name);
      // "Name;" is libcurl's way of sending a field with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (!header_lines_.append(line)) return fail(codes::kNetworkFailed, "out of memory");
    }

    if (request_.method == "HEAD") {
      easy_.set(CURLOPT_NOBODY, 1L);
    } else if (request_.method == "GET" && request_.body.empty()) {
      easy_.set(CURLOPT_HTTPGET, 1L);
    } else {
      // A custom method changes only the word in the request line. A DELETE without a body
      // therefore sends none, while a GET with a body takes this path and sends it.
      if (request_.method == "POST") {
        easy_.set(CURLOPT_POST, 1L);
      } else {
        easy_.set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
      }
      // POST states its size even when the body is empty; otherwise libcurl would look for the
      // data elsewhere.
      if (request_.method == "POST" || !request_.body.empty()) {
        // The explicit size lets a body contain NUL bytes. libcurl does not copy the data behind
        // CURLOPT_POSTFIELDS, so the request's body must stay unchanged until the transfer ends.
        easy_.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        easy_.set(CURLOPT_POSTFIELDS, request_.body.data());
        // No "Expect: 100-continue" round trip for request bodies.
        if (!header_lines_.append("Expect:")) return fail(codes::kNetworkFailed, "out of memory");
      }
    }
    if (header_lines_.get()) easy_.set(CURLOPT_HTTPHEADER, header_lines_.get());

    easy_.set(CURLOPT_HEADERFUNCTION, &Transfer::on_header_line);
    easy_.set(CURLOPT_HEADERDATA, this);
    easy_.set(CURLOPT_WRITEFUNCTION, &Transfer::on_body_piece);
    easy_.set(CURLOPT_WRITEDATA, this);
    // Called when a connection is ready and the request is about to be sent, on a reused
    // connection as well; from here the read time-out counts.
    easy_.set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
    easy_.set(CURLOPT_PREREQDATA, this);
    return {};
  }

  // libcurl takes 0 as "no limit of your own", so 0 or a negative time becomes 1 ms and still
  // expires almost at once.
  static long clamp_ms(Millis ms) { return static_cast<long>(std::max<Millis::rep>(ms.count(), 1)); }

  // Each round lets libcurl work, looks for the end of the transfer, then for a cancel, and
  // finally waits. Every return leaves the handle attached; run removes it.
  Result<HttpResponseHead> drive(CURLM* multi, const std::stop_token& cancel) {
    last_activity_ = SteadyClock::now();
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK)
        return fail(codes::kNetworkFailed, curl_multi_strerror(mc));
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        // Checked before the cancel, so a transfer that has just finished keeps its result even if
        // a cancel arrived in the same round.
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) return finish(msg->data.result);
      }
      if (cancel.stop_requested()) return fail(codes::kCancelled);
      if (callback_failure_) return std::unexpected(*callback_failure_);

      if (request_.read_gathering && received_ > 0) {
        // What arrives during the pause is read by the next round in one go; a full read
        // means more is waiting, and it is taken at once.
        const bool full = received_ >= static_cast<std::size_t>(kGatheredReadBytes);
        received_ = 0;
        if (!full) {
          std::unique_lock lock(pause_mutex_);
          // The predicate stays false, so only the elapsed time or a cancel ends the wait. After a
          // cancel the next round still calls libcurl once before it returns.
          pause_.wait_for(lock, cancel, *request_.read_gathering, [] { return false; });
        }
        continue;
      }

      int wait_ms = 1000;
      // Until a connection stands, silence is left to the connect time-out.
      if (settings_.read_timeout && connected_) {
        auto quiet = std::chrono::duration_cast<Millis>(SteadyClock::now() - last_activity_);
        if (quiet >= *settings_.read_timeout)
          return fail(codes::kTimeout, "no data received for " + std::to_string(quiet.count()) + " ms");
        // Sleeps no longer than the time left, and at most a second: with a limit of 60000 ms and
        // 59700 ms of silence it waits 300 ms, after 10000 ms of silence 1000 ms. Activity on the
        // connection ends the poll earlier.
        wait_ms = static_cast<int>(std::min<Millis::rep>((*settings_.read_timeout - quiet).count(), 1000));
      }
      if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, std::max(wait_ms, 1), nullptr); mc != CURLM_OK)
        return fail(codes::kNetworkFailed, curl_multi_strerror(mc));
    }
  }

  // Turns libcurl's result into the caller's. The handler flags come first, because a callback
  // that stops the transfer makes libcurl report a write error, which is no failure when the
  // caller asked for the stop.
  Result<HttpResponseHead> finish(CURLcode rc) {
    if (callback_failure_) return std::unexpected(*callback_failure_);
    if (stopped_by_caller_) return head_;
    if (rc == CURLE_OK) {
      // Covers an answer for which neither the header nor the body callback has delivered the
      // head.
      if (!head_delivered_) deliver_head();
      return head_;
    }
    std::string detail = error_text_[0] ? std::string(error_text_) : std::string(curl_easy_strerror(rc));
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return fail(codes::kTimeout, detail);
      case CURLE_TOO_MANY_REDIRECTS:
        return fail(codes::kTooManyRedirects, detail);
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The first address was checked before sending; after a redirect head
        // this is the redirect's target being refused.
        if (saw_redirect_)
          return fail(codes::kRedirectRefused, "redirect target not allowed: " + fields_.value("Location"));
        return fail(codes::kNetworkFailed, detail);
      case CURLE_URL_MALFORMAT:
        return fail(codes::kInvalidUrl, detail);
      default:
        return fail(codes::kNetworkFailed, detail);
    }
  }

  // Hands the answer's head to the caller once; false when the caller stops.
  bool deliver_head() {
    // Set before the handler runs, so the head is not offered again, whatever the handler answers.
    head_delivered_ = true;
    long status = 0;
    easy_.info(CURLINFO_RESPONSE_CODE, &status);
    char* url = nullptr;
    easy_.info(CURLINFO_EFFECTIVE_URL, &url);
    head_.status = status;
    head_.headers = fields_;
    head_.final_url = url ? url : request_.url;
    if (!handlers_.on_headers) return true;
    return guarded([&] { return handlers_.on_headers(head_); });
  }

  template <class F>
  bool guarded(F&& call) {
    // Exceptions must not pass through libcurl's C code. They are kept as an error for the drive
    // loop or finish, and the false result makes the callback abort the transfer.
    try {
      if (call()) return true;
      stopped_by_caller_ = true;
    } catch (const std::exception& e) {
      callback_failure_ = Error{codes::kNetworkFailed, std::string("response handler failed: ") + e.what()};
    } catch (...) {
      callback_failure_ = Error{codes::kNetworkFailed, "response handler failed"};
    }
    return false;
  }

  // Whether libcurl is about to follow the answer whose head just ended.
  bool will_follow(long status) const {
    return settings_.max_redirects > 0 && status >= 300 && status < 400 && fields_.has("Location");
  }

  // Receives one header line per call, for every answer on the way: interim 1xx answers, redirects
  // and the final one. Returning anything but n makes libcurl abort.
  static size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t n = size * count;
    self->last_activity_ = SteadyClock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/") || line.starts_with("ICY ")) {
      // A status line begins a new answer and drops the previous one's fields. Until then a
      // redirect's Location stays readable for the error text in finish.
      self->fields_ = {};
    } else if (line.empty()) {
      long status = 0;
      self->easy_.info(CURLINFO_RESPONSE_CODE, &status);
      // An interim answer is not the final head; the next status line clears its fields.
      if (status >= 100 && status < 200) return n;
      if (self->will_follow(status)) {
        // The next hop connects anew; its wait is the connect time-out's.
        self->connected_ = false;
        self->saw_redirect_ = true;
        return n;
      }
      if (!self->head_delivered_ && !self->deliver_head()) return 0;
    } else if (line.front() == ' ' || line.front() == '\t') {
      // A line that begins with a blank continues the previous value: "X-A: one" followed by "
      // two" gives "one two". Before the first field there is nothing to extend, and the line is
      // ignored.
      if (!self->fields_.fields.empty()) {
        auto& value = self->fields_.fields.back().second;
        value += ' ';
        value += trim_header_blanks(line);
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      self->fields_.add(std::string(trim_header_blanks(line.substr(0, colon))), std::string(trim_header_blanks(line.substr(colon + 1))));
    }
    return n;
  }

  static size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t n = size * count;
    self->last_activity_ = SteadyClock::now();
    // The head goes out before the first piece even if no blank line has delivered it.
    if (!self->head_delivered_ && !self->deliver_head()) return 0;
    if (n == 0 || !self->handlers_.on_data) return n;
    self->received_ += n;
    return self->guarded([&] { return self->handlers_.on_data(std::string_view(data, n)); }) ? n : 0;
  }

  static int on_connected(void* user, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(user);
    self->connected_ = true;
    self->last_activity_ = SteadyClock::now();
    return CURL_PREREQFUNC_OK;
  }

  const HttpClientSettings& settings_;
  const HttpRequest& request_;
  const HttpStreamHandlers& handlers_;
  CurlEasy easy_;
  CurlHeaderList header_lines_;
  CurlHeaderList icy_alias_;
  char error_text_[CURL_ERROR_SIZE] = {};

  HttpHeaders fields_;  // of the answer being received
  HttpResponseHead head_;
  bool head_delivered_ = false;
  bool stopped_by_caller_ = false;
  std::optional<Error> callback_failure_;
  // False while connecting, also on the way to a redirect target; the read time-out is checked
  // only while it is true.
  bool connected_ = false;
  bool saw_redirect_ = false;
  SteadyClock::time_point last_activity_ = SteadyClock::now();
  // Body bytes handed on since the drive loop last looked (transfers read in gathered pieces).
  std::size_t received_ = 0;
  // Guards no data; the timed wait on pause_ merely needs a lock.
  std::mutex pause_mutex_;
  std::condition_variable_any pause_;
};

}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
  fields.emplace_back(std::move(name), std::move(value));
}

// The pointer leads into the list and is invalid once a field is added or removed.
const std::string* HttpHeaders::find(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (equal_ignoring_case(n, name)) return &v;
  }
  return nullptr;
}

std::string HttpHeaders::value(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

std::optional<std::uint64_t> HttpResponseHead::content_length() const {
  const std::string* text = headers.find("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
  // The whole text must be one number that fits 64 bits. "12, 12", "-5" and a value too large all
  // count as no announced length.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

Result<HttpResponseHead> HttpClient::perform_streaming(const HttpRequest& request,
                                                       const HttpStreamHandlers& handlers,
                                                       std::stop_token cancel) const {
  Transfer transfer(settings_, request, handlers);
  return transfer.run(std::move(cancel));
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request, std::stop_token cancel) const {
  HttpResponse response;
  HttpStreamHandlers handlers;
  handlers.on_data = [&](std::string_view piece) {
    if (request.max_body_bytes) {
      // The stored body never exceeds the limit, so this cannot wrap. With a limit of 10 and 8
      // bytes stored, a piece of 5 adds 2, marks the body truncated and stops the transfer; a
      // piece of 2 fits and does not.
      std::uint64_t room = *request.max_body_bytes - response.body.size();
      if (piece.size() > room) {
        response.body.append(piece.substr(0, room));
        response.truncated = true;
        return false;
      }
    }
    response.body.append(piece);
    return true;
  };
  auto head = perform_streaming(request, handlers, std::move(cancel));
  if (!head) return std::unexpected(head.error());
  response.status = head->status;
  response.headers = std::move(head->headers);
  response.final_url = std::move(head->final_url);
  return response;
}

Result<HttpResponse> HttpClient::get(std::string url) const {
  HttpRequest request;
  request.url = std::move(url);
  return perform(request);
}

bool is_web_address(std::string_view address) {
  std::string start(address.substr(0, 8));
  for (auto& c : start)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return start.starts_with("http://") || start.starts_with("https://");
}

Result<HttpClient> build_http_client(HttpClientSettings settings) {
  if (!valid_header_value(settings.user_agent))
    return fail(codes::kNetworkFailed, "user agent is not a valid header value");
  if (auto ok = curl_global_setup(); !ok) return std::unexpected(setup_failure(ok.error()));
  return HttpClient(std::move(settings));
}

HttpClientSettings shared_client_settings() {
  HttpClientSettings s;
  s.user_agent = std::string(kSharedUserAgent);
  s.total_timeout = std::chrono::seconds(20);
  s.max_redirects = 10;
  return s;
}

// Without a total limit a long download may run on as long as no gap between pieces reaches 60 s.
HttpClientSettings podcast_client_settings(std::string user_agent) {
  HttpClientSettings s;
  s.user_agent = std::move(user_agent);
  s.connect_timeout = std::chrono::seconds(15);
  s.read_timeout = std::chrono::seconds(60);
  s.max_redirects = 20;
  return s;
}

const HttpClient& shared_http_client() {
  // Its settings are fixed and valid; a network set-up failure surfaces on each request.
  static const HttpClient client(shared_client_settings());
  return client;
}

HttpClient build_podcast_http_client(std::string_view user_agent) {
  auto built = build_http_client(podcast_client_settings(std::string(user_agent)));
  // The fallback is also taken when the network library's set-up fails, and it brings the shared
  // limits with it: 20 s in total in place of the 60 s gap.
  return built ? *std::move(built) : shared_http_client();
}

// Built on the first call and kept for the process, so a fallback chosen then stays.
// Initialisation of a local static is thread-safe.
const HttpClient& podcast_app_client_init() {
  static const HttpClient client = build_podcast_http_client(kPodcastAppUserAgent);
  return client;
}

const HttpClient& podcast_browser_client_init() {
  static const HttpClient client = build_podcast_http_client(kPodcastBrowserUserAgent);
  return client;
}

}  // namespace wc
