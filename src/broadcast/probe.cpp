/*
 * Checks one stream over HTTP and sorts the answer into offline, no titles, or online with the
 * current title. `probe_station` builds two HTTP clients and a watchdog thread, all tied to one
 * stop source, and hands over to `Probe::stream`. That method decides from the response head what
 * it is facing: a playlist, whose first entry it probes by calling itself, a stream with in-band
 * titles, which it reads up to a byte budget, or something else, for which `status_page` is asked.
 * The handlers only note their findings in local variables; the outcome is chosen after the
 * transfer has ended.
 */
#include "broadcast/probe.hpp"

#include <charconv>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "radio/containers.hpp"
#include "stations/icecast_status.hpp"

namespace wc::broadcast {
namespace {

constexpr std::string_view kUserAgents[] = {"Mozilla/5.0 Wavecask/1.0", "WinampMPEG/5.0"};
// The station's own address is level 0 and each playlist entry followed adds one. Playlists are
// read at levels 0, 1 and 2; an address at level 3 may still be a stream, but a playlist there
// ends the probe as offline.
constexpr int kDeepestPlaylistLevel = 2;
// The piece that crosses this limit is still kept whole, so the collected text can be somewhat
// longer.
constexpr std::size_t kPlaylistReadLimit = 16384;
// The status document is small; a larger answer is not one.
constexpr std::uint64_t kStatusDocumentLimit = 262144;

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::string url_extension(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return "";
  return ascii_lower(segment.substr(dot + 1));
}

// A header with other bytes counts as missing, which leaves the decision to the address's
// extension and the metadata interval.
std::string content_type(const HttpHeaders& headers) {
  const std::string value = headers.value("content-type");
  return visible_ascii(value) ? ascii_lower(value) : "";
}

struct Probe {
  std::stop_token stop;
  HttpClient stream_client;
  HttpClient status_client;

  ProbeOutcome stream(std::string_view url, int level) const;
  ProbeOutcome status_page(std::string_view url) const;
};

std::optional<std::string> playlist_entry(std::string_view body) {
  const std::string text = valid_utf8(body);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = trim_white_space(rest.substr(0, end));
    // Without the npos case, npos + 1 would wrap to 0 and the last line would be read forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string lower = unicode_lower(line);
    if (lower.starts_with("file")) {
      auto equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      std::string_view value = trim_white_space(line.substr(equals + 1));
      if (unicode_lower(value).starts_with("http")) return std::string(value);
    } else if (lower.starts_with("http")) {
      return std::string(line);
    }
  }
  return std::nullopt;
}

ProbeOutcome Probe::stream(std::string_view url, int level) const {
  // Playlist entries pass through here as well as the station's address; "https" shares the
  // prefix.
  if (!unicode_lower(url).starts_with("http")) return {};
  // One request per user agent; the second only after a send failure or an HTML answer.
  for (std::size_t attempt = 0; attempt < std::size(kUserAgents); ++attempt) {
    // Stays `next_agent` when no response head arrives at all, so a send failure needs no flag of
    // its own.
    enum class Step { next_agent, done } step = Step::next_agent;
    ProbeOutcome outcome;
    radio::IcyDemuxState icy(0);
    std::string collected;
    std::uint64_t budget = 0, read = 0, interval = 0;
    bool arrived = false, playlist = false, in_band = false, refused = false, too_deep = false;
    HttpStreamHandlers handlers;
    handlers.on_headers = [&](const HttpResponseHead& head) {
      if (head.status < 200 || head.status > 299) {
        step = Step::done;
        refused = true;
        return false;
      }
      const std::string type = content_type(head.headers);
      const std::string extension = url_extension(url);
      // Only the first agent's HTML leads to a retry. HTML sent to the second agent is judged like
      // any other answer and normally ends at the status page.
      if (attempt == 0 && type.starts_with("text/html")) return false;
      step = Step::done;
      interval = icy_metadata_interval(head.headers);
      // Must come before the playlist test: "application/vnd.apple.mpegurl" also contains
      // "mpegurl" and would be collected as a plain playlist.
      if (type.find("application/vnd.apple.mpegurl") != std::string::npos || extension == "m3u8") {
        outcome = {StreamState::no_titles, ""};
        return false;
      }
      if (type.find("mpegurl") != std::string::npos || type.find("scpls") != std::string::npos ||
          type.find("pls+xml") != std::string::npos || extension == "pls" || extension == "m3u") {
        too_deep = level > kDeepestPlaylistLevel;
        if (too_deep) return false;
        playlist = true;
        return true;
      }
      if (interval >= 1 && interval <= kLargestMetadataInterval) {
        in_band = true;
        icy = radio::IcyDemuxState(interval);
        // Room for three stretches of audio and the metadata blocks after them, so an empty first
        // block does not settle the matter. An interval of 16000 gives 60288 bytes; the largest
        // allowed interval keeps the budget near 3 MB.
        budget = 3 * interval + 12288;
        return true;
      }
      return false;  // the status page answers below
    };
    handlers.on_data = [&](std::string_view piece) {
      if (playlist) {
        collected.append(piece);
        return collected.size() <= kPlaylistReadLimit;
      }
      arrived = true;
      read += piece.size();
      // The demux state lives outside the handler because pieces arrive at arbitrary sizes,
      // unrelated to the metadata interval. A blank title is skipped and reading goes on.
      for (auto& chunk : radio::parse_icy_metadata(icy, piece)) {
        if (auto* title = std::get_if<radio::IcyTitle>(&chunk)) {
          std::string_view text = trim_white_space(title->text);
          if (!text.empty()) {
            outcome = {StreamState::online, std::string(text)};
            return false;
          }
        }
      }
      if (read >= budget) {
        outcome = {StreamState::online, ""};
        return false;
      }
      return true;
    };
    (void)stream_client.perform_streaming(monitor_stream_request(url, kUserAgents[attempt]), handlers, stop);
    // Tested before the flags are read: a transfer cut short can leave half a playlist or a few
    // audio bytes, which would pass for a real answer.
    if (stop.stop_requested()) return {};
    if (step == Step::next_agent) continue;  // a send failure, or HTML to the first agent
    if (refused || too_deep) return {};
    if (outcome.state == StreamState::no_titles) return outcome;  // HLS
    if (playlist) {
      // Only the first entry is tried, starting again with the first user agent; later entries are
      // no fallback.
      auto entry = playlist_entry(collected);
      return entry ? stream(*entry, level + 1) : ProbeOutcome{};
    }
    if (in_band) {
      if (outcome.state == StreamState::online) return outcome;
      // The stream ended before a title or the full budget. Any body bytes prove it plays; a head
      // with no body counts as offline.
      return arrived ? ProbeOutcome{StreamState::online, ""} : ProbeOutcome{};
    }
    return status_page(url);
  }
  // Reached when the second agent got no response head either, as any head it receives sets
  // `done`.
  return {};
}

// Called after the stream itself answered with a 2xx status, so each failure here means "no
// titles" and not "offline".
ProbeOutcome Probe::status_page(std::string_view url) const {
  auto address = stations::icecast_status_address(url);
  if (!address) return {StreamState::no_titles, ""};
  HttpRequest request;
  request.url = address->url;
  request.headers.add("User-Agent", std::string(kUserAgents[0]));
  request.max_body_bytes = kStatusDocumentLimit + 1;
  auto response = status_client.perform(request, stop);
  if (!response || response->truncated || response->status < 200 || response->status > 299)
    return {StreamState::no_titles, ""};
  auto document = nlohmann::json::parse(response->body, nullptr, false);
  if (document.is_discarded()) return {StreamState::no_titles, ""};
  auto title = stations::icecast_status_title(document, address->stream_path);
  if (!title) return {StreamState::no_titles, ""};
  return {StreamState::online, *title};
}

}  // namespace

HttpRequest monitor_stream_request(std::string_view url, std::string_view agent) {
  HttpRequest request;
  request.url = std::string(url);
  request.headers.add("User-Agent", std::string(agent));
  request.headers.add("Icy-MetaData", "1");
  request.headers.add("Accept", "*/*");
  // Metadata sits at fixed byte distances in the plain body; compression would shift them.
  request.headers.add("Accept-Encoding", "identity");
  request.accept_icy_status = true;
  return request;
}

std::uint64_t icy_metadata_interval(const HttpHeaders& headers) {
  const std::string value = headers.value("icy-metaint");
  if (!visible_ascii(value)) return 0;
  std::string_view text = trim_white_space(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t interval = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), interval);
  // The whole text must be digits: "+8192" gives 8192, while "8192 bytes", "-1" and a number too
  // large for 64 bits give 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return interval;
}

ProbeOutcome probe_station(std::string_view stream_url, Clock& clock, Clock::Duration limit, std::stop_token stop) {
  HttpClientSettings stream_settings;
  stream_settings.connect_timeout = std::chrono::seconds(10);
  stream_settings.max_redirects = 10;
  HttpClientSettings status_settings;
  status_settings.user_agent = std::string(kSharedUserAgent);
  status_settings.connect_timeout = std::chrono::seconds(6);
  status_settings.read_timeout = std::chrono::seconds(8);
  std::stop_source cancel;
  // Runs at once if `stop` was already requested, so such a probe starts out cancelled.
  std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
  // The limit on the clock: the watchdog ends every transfer of the probe when it passes.
  std::stop_source probe_done;
  // Declared after the stop sources it uses, so it is joined before they are destroyed.
  std::jthread watchdog([&clock, limit, &cancel, done = probe_done.get_token()] {
    if (clock.sleep_for(limit, done)) cancel.request_stop();
  });
  Probe probe{cancel.get_token(), HttpClient(stream_settings), HttpClient(status_settings)};
  ProbeOutcome outcome = probe.stream(stream_url, 0);
  // The watchdog sleeps on this token, not on the thread's own. Without the request, the join on
  // return would wait out the rest of the limit.
  probe_done.request_stop();
  // A limit that passes just as the probe finishes still wins, and the outcome is dropped.
  if (cancel.stop_requested()) return {};
  return outcome;
}

}  // namespace wc::broadcast
