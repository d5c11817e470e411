/*
 * Finds out how many listeners a stream has by asking its server's status pages over HTTP. A poll
 * tries the Icecast document, then the SHOUTcast statistics page, then the short summary page, and
 * stops at the first count. If the stream's own server gives none, the stream is opened just far
 * enough to learn where it redirects, and the same pages are asked there. Failures along the way
 * give an empty result, which is distinct from a count of 0.
 */
#include "broadcast/listeners.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "broadcast/probe.hpp"
#include "core/http_client.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "stations/icecast_status.hpp"

namespace wc::broadcast {
namespace {

constexpr std::uint64_t kStatusPageLimit = 262144;
constexpr std::size_t kStatisticsScan = 65536;
constexpr std::size_t kSummaryScan = 4096;
constexpr auto kRedirectCheckLimit = std::chrono::seconds(8);
constexpr std::string_view kPollAgent = "Mozilla/5.0 Wavecask/1.0";

const RE2& stream_id_in_query() {
  // The parameter must stand alone: "sid=7" and "a=1&sid=7" match, while "xsid=7" and "sid=1234"
  // do not.
  static const RE2 pattern(R"((?:^|&)sid=(\d{1,3})(?:&|$))");
  return pattern;
}
const RE2& stream_id_in_path() {
  // Matches "/stream/3" and "/stream/3/live", but not a longer number such as "/stream/1234".
  static const RE2 pattern(R"(^/stream/(\d{1,3})(?:/|$))");
  return pattern;
}
const RE2& current_listeners_pattern() {
  // At most nine digits are taken, so the conversion to an integer cannot overflow; `plausible`
  // then applies the real limit.
  static const RE2 pattern(R"((?i)<CURRENTLISTENERS>\s*(\d{1,9})\s*</CURRENTLISTENERS>)");
  return pattern;
}
const RE2& stream_status_pattern() {
  static const RE2 pattern(R"((?i)<STREAMSTATUS>\s*(\d)\s*</STREAMSTATUS>)");
  return pattern;
}
const RE2& summary_pattern() {
  // In "<body>12,1,40,200,10,128,Title" the first group is the count 12 and the second the flag 1.
  // Four more numbers and a closing comma must follow, so ordinary pages that begin with a number
  // do not match.
  static const RE2 pattern(R"((?i)<body[^>]*>\s*(\d{1,9}),([01]),\d+,\d+,\d+,\d+,)");
  return pattern;
}

// The stream number 1..999 a SHOUTcast address names; 1 when it names none.
int stream_number(const boost::urls::url_view& url) {
  auto number_from = [](std::string_view text, const RE2& pattern) {
    int n = 0;
    // A text that does not match and the number 0 both come back as 0, so "sid=0" counts as naming
    // no stream.
    return RE2::PartialMatch(text, pattern, &n) ? n : 0;
  };
  // The query takes precedence over the path: "/stream/3?sid=2" gives 2.
  int n = url.has_query() ? number_from(url.encoded_query(), stream_id_in_query()) : 0;
  if (n == 0) n = number_from(url.encoded_path(), stream_id_in_path());
  return n == 0 ? 1 : n;
}

std::optional<std::int64_t> plausible(std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(kLargestListenerCount)) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

std::optional<std::string> fetch_status_page(const std::string& url) {
  HttpClientSettings settings;
  settings.user_agent = std::string(kSharedUserAgent);
  settings.connect_timeout = std::chrono::seconds(6);
  settings.read_timeout = std::chrono::seconds(8);
  HttpRequest request;
  request.url = url;
  request.headers.add("User-Agent", "Mozilla/5.0 Wavecask/1.0");
  request.max_body_bytes = kStatusPageLimit + 1;
  auto response = HttpClient(settings).perform(request);
  // A page cut off by the size limit is dropped rather than parsed. Only status 200 counts, so an
  // error page is not searched for numbers.
  if (!response || response->status != 200 || response->truncated) return std::nullopt;
  std::string type = response->headers.value("content-type");
  // Content types are compared without regard to case. The cast to unsigned char is needed because
  // `tolower` is undefined for negative values.
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An address that serves the stream or a playlist is no status page.
  if (type.starts_with("audio/") || type.find("ogg") != std::string::npos || type.find("mpegurl") != std::string::npos)
    return std::nullopt;
  return std::move(response->body);
}

}  // namespace

// The number 12.0 gives 12, 12.5 gives none, the text " +7 " gives 7 and "7 users" gives none.
std::optional<std::int64_t> read_listener_count(const nlohmann::json& value) {
  std::optional<std::int64_t> count;
  // This is asked before `is_number_integer`, which is true for unsigned values too. The limit is
  // checked on the unsigned value, so a huge one cannot wrap to a negative number.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargestListenerCount)) count = value.get<std::int64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0) count = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    // NaN fails the first comparison, and the upper limit is checked before the cast, which would
    // be undefined for a number out of range.
    const double number = value.get<double>();
    if (number >= 0 && std::floor(number) == number && number <= static_cast<double>(kLargestListenerCount))
      count = static_cast<std::int64_t>(number);
  } else if (value.is_string()) {
    std::string_view text = trim_white_space(value.get_ref<const std::string&>());
    // `from_chars` accepts no plus sign, so one is taken off. A minus sign makes the unsigned
    // parse fail, so negative texts give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() &&
        parsed <= static_cast<std::uint64_t>(kLargestListenerCount))
      count = static_cast<std::int64_t>(parsed);
  }
  // The signed integer branch checks only the sign, so the upper limit is applied here.
  if (count && *count > kLargestListenerCount) return std::nullopt;
  return count;
}

namespace {

// The SHOUTcast statistics page: a JSON object, else the XML form.
std::optional<std::int64_t> statistics_count(const std::string& page) {
  // With exceptions switched off, a page that is not JSON comes back as discarded and goes on to
  // the XML form.
  auto document = nlohmann::json::parse(page, nullptr, false);
  if (!document.is_discarded() && document.is_object()) {
    auto listeners = document.find("currentlisteners");
    // A JSON object is decisive: without this field the XML form is not tried.
    if (listeners == document.end()) return std::nullopt;
    auto count = read_listener_count(*listeners);
    auto status = document.find("streamstatus");
    // A status of 0, as a number or a text, voids the count. A missing or unreadable status leaves
    // it valid.
    if (status != document.end() && read_listener_count(*status) == 0) return std::nullopt;
    return count;
  }
  // The cut comes before the UTF-8 pass, so a character split at the cut goes through that pass as
  // well.
  const std::string text = valid_utf8(std::string_view(page).substr(0, kStatisticsScan));
  // The marker must be on the page before the listener tag is believed; comparing in upper case
  // finds it in any spelling.
  if (unicode_upper(text).find("<SHOUTCASTSERVER") == std::string::npos) return std::nullopt;
  std::uint64_t count = 0;
  if (!RE2::PartialMatch(text, current_listeners_pattern(), &count)) return std::nullopt;
  std::string status;
  if (RE2::PartialMatch(text, stream_status_pattern(), &status) && status == "0") return std::nullopt;
  return plausible(count);
}

std::optional<std::int64_t> summary_count(const std::string& page) {
  const std::string text = valid_utf8(std::string_view(page).substr(0, kSummaryScan));
  std::uint64_t count = 0;
  std::string up;
  // A count is taken only when the flag after it is 1.
  if (!RE2::PartialMatch(text, summary_pattern(), &count, &up) || up != "1") return std::nullopt;
  return plausible(count);
}

// The address a stream redirects to, when the server sends it elsewhere.
std::optional<std::string> redirect_target(std::string_view stream_url, Clock& clock) {
  HttpClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  HttpRequest request;
  request.url = std::string(stream_url);
  request.headers.add("User-Agent", std::string(kPollAgent));
  request.accept_icy_status = true;
  std::stop_source cancel;
  std::stop_source done;
  // Ends the request if the head does not come within the limit on `clock`. The thread is declared
  // after both stop sources, so it is joined before they are destroyed.
  std::jthread watchdog([&clock, &cancel, token = done.get_token()] {
    if (clock.sleep_for(kRedirectCheckLimit, token)) cancel.request_stop();
  });
  std::optional<std::string> final_url;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](const HttpResponseHead& head) {
    final_url = head.final_url;
    return false;  // the body is not wanted
  };
  (void)HttpClient(settings).perform_streaming(request, handlers, cancel.get_token());
  // The watchdog waits on this source, not on the thread's own token. Without this call the join
  // at the end of the function would last until the limit had run out.
  done.request_stop();
  if (!final_url || final_url->empty()) return std::nullopt;
  auto before = boost::urls::parse_uri(stream_url);
  auto after = boost::urls::parse_uri(*final_url);
  if (!before || !after) return std::nullopt;
  // Only host, port and path are compared, so a change in the query alone counts as no redirect
  // and the same server is not asked twice.
  if (before->encoded_host() == after->encoded_host() && before->port() == after->port() &&
      before->encoded_path() == after->encoded_path())
    return std::nullopt;
  return final_url;
}

}  // namespace

std::optional<std::int64_t> server_listener_count(std::string_view stream_url) {
  auto address = stations::icecast_status_address(stream_url);
  auto parsed = boost::urls::parse_uri(stream_url);
  if (!address || !parsed) return std::nullopt;
  if (auto count = icecast_listener_count(stream_url)) return count;
  // Cutting the status path off the end leaves the server's base address; this relies on the
  // Icecast address ending in exactly that path.
  const std::string base = address->url.substr(0, address->url.size() - stations::kIcecastStatusPath.size());
  const std::string n = std::to_string(stream_number(*parsed));
  // A page that arrives but holds no usable count falls through to the summary, just like a page
  // that could not be had.
  if (auto page = fetch_status_page(base + "/stats?sid=" + n + "&json=1"))
    if (auto count = statistics_count(*page)) return count;
  if (auto page = fetch_status_page(base + "/7.html?sid=" + n)) return summary_count(*page);
  return std::nullopt;
}

std::optional<std::int64_t> poll_listener_count(std::string_view stream_url, Clock& clock) {
  auto parsed = boost::urls::parse_uri(stream_url);
  // The prefix test lets both http and https through.
  if (!parsed || !unicode_lower(parsed->scheme()).starts_with("http") || parsed->encoded_host().empty())
    return std::nullopt;
  if (auto count = server_listener_count(stream_url)) return count;
  // The target is asked with `server_listener_count`, not with this function, so a poll looks for
  // a redirect at most once.
  if (auto target = redirect_target(stream_url, clock)) return server_listener_count(*target);
  return std::nullopt;
}

std::optional<std::int64_t> icecast_listener_count(std::string_view stream_url) {
  auto address = stations::icecast_status_address(stream_url);
  if (!address) return std::nullopt;
  auto page = fetch_status_page(address->url);
  if (!page) return std::nullopt;
  // Invalid JSON gives a discarded value instead of an exception.
  auto document = nlohmann::json::parse(*page, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  const nlohmann::json* source = stations::icecast_status_source(document, address->stream_path);
  if (!source || !source->is_object() || !source->contains("listeners")) return std::nullopt;
  return read_listener_count(source->at("listeners"));
}

}  // namespace wc::broadcast
