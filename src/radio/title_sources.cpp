#include "radio/title_sources.hpp"

#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/json_parse.hpp"
#include "core/runtime.hpp"
#include "core/time_text.hpp"
#include "core/white_space.hpp"
#include "core/unicode_text.hpp"
#include "radio/capture.hpp"
#include "radio/splitter.hpp"
#include "stations/icecast_status.hpp"
#include "stations/stream_request.hpp"

namespace wc::radio {

namespace {

using namespace std::chrono_literals;

constexpr auto kStatusFirstWait = 5s;
constexpr auto kStatusPeriod = 5s;
// A status title is not offered this soon after the stream's own title changed.
constexpr auto kOwnTitleFresh = 8s;
// Status documents list every mount of a server; even large servers stay far below this.
constexpr std::uint64_t kStatusPageMaxBytes = 4 << 20;

constexpr auto kBbcAfterSuccess = 10s;
constexpr auto kBbcAfterFailure = 15s;
constexpr auto kBbcNoBroadcast = 60s;
constexpr std::uint64_t kBbcAnswerMaxBytes = 1 << 20;
// Segment starts closer than this are the same song; end markers followed this soon by a
// song are dropped.
constexpr double kSameTime = 2;
constexpr double kNextSongFollows = 10;
// A segment more than this beyond the broadcast's progress has not begun yet.
constexpr double kSegmentAhead = 30;
constexpr std::size_t kMaxSeenStarts = 400;
constexpr std::size_t kMaxDelaySamples = 50;
constexpr std::size_t kMaxTimedTitles = 200;
constexpr double kDelayMargin = 5;
constexpr double kMaxDelay = 900;

// ---- ICY metadata blocks ----

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Ill-formed input becomes U+FFFD (the converters' default substitution).
std::string decode_with(std::string_view bytes, const char* encoding) {
  icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), encoding);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string decode_icy_block(std::string_view block) {
  if (is_valid_utf8(block)) return std::string(block);
  if (block.starts_with("\xEF\xBB\xBF")) return stations::utf8_lossy(block.substr(3));
  if (block.starts_with("\xFF\xFE")) return decode_with(block.substr(2), "UTF-16LE");
  if (block.starts_with("\xFE\xFF")) return decode_with(block.substr(2), "UTF-16BE");
  return decode_with(block, "windows-1252");
}

// ---- Status page ----

// The status page of one server, its wanted parts only; none for any failure.
std::optional<nlohmann::json> fetch_status_document(const RadioContext& ctx, const std::string& url,
                                                    std::stop_token stop) {
  HttpRequest request;
  request.url = url;
  request.max_body_bytes = kStatusPageMaxBytes;
  auto response = ctx.http().perform(request, stop);
  if (!response || response->truncated) return std::nullopt;
  // The page describes every source of the server; only what finds a stream's source and its
  // title is kept while reading it (icestats > source > mount, listenurl, title). Nothing
  // below the fourth level is built, so the value stays shallow whatever the page nests.
  auto wanted = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::key) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    switch (depth) {
      case 1:
        return key == "icestats";
      case 2:
        return key == "source";
      case 3:  // a lone source
      case 4:  // one source of a list
        return key == "mount" || key == "listenurl" || key == "title";
      default:
        return false;
    }
  };
  auto document = nlohmann::json::parse(response->body, wanted, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

// The pollers of one server share its page: stations on the same server (one mount each)
// cost one request per round between them, not one each. A page is handed to another poller
// while it is younger than kSharedPageAge on the recording's clock, and kept only while a
// poller of that server runs.
constexpr auto kSharedPageAge = 1s;

struct SharedStatusPage {
  std::size_t pollers = 0;
  bool fetching = false;  // one poller reads the page, the others wait for it
  std::optional<Clock::SteadyTime> fetchedAt;
  std::shared_ptr<const nlohmann::json> document;
};

struct SharedStatusPages {
  std::mutex mutex;
  std::condition_variable_any fetched;
  // By page address and clock (tests run pollers on clocks of their own).
  std::map<std::pair<std::string, const Clock*>, SharedStatusPage> pages;
};

SharedStatusPages& shared_status_pages() {
  static auto* pages = new SharedStatusPages();  // detached pollers may end while statics go
  return *pages;
}

// One poller's share in its server's page, for as long as the poller runs.
class StatusPageShare {
 public:
  StatusPageShare(const RadioContext& ctx, std::string url) : ctx_(ctx), key_(std::move(url), &ctx.time()) {
    auto& shared = shared_status_pages();
    std::lock_guard lock(shared.mutex);
    ++shared.pages[key_].pollers;
  }
  ~StatusPageShare() {
    auto& shared = shared_status_pages();
    std::lock_guard lock(shared.mutex);
    auto page = shared.pages.find(key_);
    if (page != shared.pages.end() && --page->second.pollers == 0) shared.pages.erase(page);
  }
  StatusPageShare(const StatusPageShare&) = delete;
  StatusPageShare& operator=(const StatusPageShare&) = delete;

  // The page as another poller just read it, else read now (and left for the others); none
  // when it could not be read.
  std::shared_ptr<const nlohmann::json> page(std::stop_token stop) {
    auto& shared = shared_status_pages();
    std::unique_lock lock(shared.mutex);
    auto& page = shared.pages[key_];  // there while this share is
    if (!shared.fetched.wait(lock, stop, [&] { return !page.fetching; })) return nullptr;
    if (page.fetchedAt && ctx_.time().steady_now() - *page.fetchedAt < kSharedPageAge) return page.document;
    page.fetching = true;
    lock.unlock();
    auto fetched = fetch_status_document(ctx_, key_.first, stop);
    lock.lock();
    page.fetching = false;
    shared.fetched.notify_all();
    if (!fetched) return nullptr;
    page.fetchedAt = ctx_.time().steady_now();
    page.document = std::make_shared<const nlohmann::json>(std::move(*fetched));
    return page.document;
  }

 private:
  const RadioContext& ctx_;
  std::pair<std::string, const Clock*> key_;
};

// Ogg streams carry their own titles, and a title the stream itself just sent is fresher than
// the server's page. A stream with ICY metadata needs the page even less: the page shows a new
// title as soon as the server takes it, while the listener still plays the seconds the server
// sent ahead (its burst and buffers), so the page's title would cut the song that many seconds
// early; the same title reaches the stream at its exact byte.
bool status_title_wanted(const RadioContext& ctx, const RecordingSession& session) {
  std::lock_guard lock(session.mutex);
  if (session.icyMetadata) return false;
  const auto& type = session.container.contentType;
  if (type.find("ogg") != std::string::npos || type.find("opus") != std::string::npos ||
      type.find("vorbis") != std::string::npos)
    return false;
  return !session.titleChangedAt || ctx.time().steady_now() - *session.titleChangedAt >= kOwnTitleFresh;
}

// ---- Now-playing service ----

std::optional<nlohmann::json> fetch_json(const RadioContext& ctx, const std::string& url, std::stop_token stop,
                                         long* status = nullptr, HttpHeaders* headers = nullptr) {
  HttpRequest request;
  request.url = url;
  request.max_body_bytes = kBbcAnswerMaxBytes;
  auto response = ctx.http().perform(request, stop);
  if (!response) return std::nullopt;
  if (status) *status = response->status;
  if (headers) *headers = response->headers;
  if (response->truncated) return nlohmann::json(nlohmann::json::value_t::discarded);
  auto document = parse_json(response->body);
  return document ? std::move(*document) : nlohmann::json(nlohmann::json::value_t::discarded);
}

// The answer's own "Date" (whole seconds), else this machine's clock.
double service_now(const RadioContext& ctx, const HttpHeaders& headers) {
  if (const auto* date = headers.find("Date")) {
    std::time_t parsed = curl_getdate(date->c_str(), nullptr);
    if (parsed != -1) return static_cast<double>(parsed);
  }
  auto since_epoch = ctx.time().now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()) / 1000.0;
}

struct CurrentBroadcast {
  double start = 0;
  double progress = 0;
};

// One round of the poller; answers how long to wait before the next.
Clock::Duration bbc_round(const RadioContext& ctx, const SessionPtr& session, const std::string& base,
                          const std::string& service_id, std::stop_token stop) {
  long status = 0;
  auto broadcasts = fetch_json(ctx, base + "/broadcasts/latest?service=" + service_id + "&on_air=now", stop, &status);
  if (!broadcasts) return kBbcAfterFailure;
  if (status == 404) return kBbcNoBroadcast;
  if (broadcasts->is_discarded()) return kBbcAfterFailure;

  std::optional<CurrentBroadcast> current;
  if (broadcasts->is_object()) {
    auto data = broadcasts->find("data");
    if (data != broadcasts->end() && data->is_array() && !data->empty() && data->front().is_object()) {
      const auto& first = data->front();
      auto start = first.find("start");
      if (start != first.end() && start->is_string()) {
        if (auto seconds = parse_rfc3339_seconds(start->get_ref<const std::string&>())) {
          auto progress = first.find("progress");
          current = CurrentBroadcast{*seconds, progress != first.end() && progress->is_number()
                                                   ? progress->get<double>()
                                                   : 0.0};
        }
      }
    }
  }
  if (!current) return kBbcNoBroadcast;

  HttpHeaders headers;
  auto answer = fetch_json(ctx, base + "/services/" + service_id + "/segments/latest?experience=domestic&limit=4",
                           stop, nullptr, &headers);
  if (!answer || answer->is_discarded()) return kBbcAfterFailure;
  double now = service_now(ctx, headers);

  std::vector<BbcSegment> segments;
  if (answer->is_object()) {
    auto data = answer->find("data");
    if (data != answer->end() && data->is_array()) {
      for (const auto& element : *data) {
        if (!element.is_object()) continue;
        auto type = element.find("segment_type");
        if (type == element.end() || *type != "music") continue;
        if (auto segment = parse_bbc_segment(element, current->start, current->progress))
          segments.push_back(std::move(*segment));
      }
    }
  }

  std::lock_guard lock(session->mutex);
  if (session->timed) merge_bbc_segments(*session->timed, segments, now);
  return kBbcAfterSuccess;
}

bool near(double a, double b) { return std::abs(a - b) < kSameTime; }

template <class T>
void keep_newest(std::vector<T>& list, std::size_t limit) {
  if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
}

const RE2& bbc_service_id_pattern() {
  static const RE2 re("/(bbc_[a-z0-9_]+)");
  return re;
}

}  // namespace

std::optional<std::string> icy_block_title(std::string_view block) {
  static constexpr std::string_view kKey = "StreamTitle='";
  std::string text = decode_icy_block(block);
  auto key = text.find(kKey);
  if (key == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(key + kKey.size());
  // A title may hold apostrophes ("Rock'n'Roll"): it ends at the first "';".
  auto end = rest.find("';");
  if (end == std::string_view::npos) end = rest.find('\'');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, end));
}

std::optional<std::string> status_page_url(std::string_view stream_url) {
  auto address = stations::icecast_status_address(stream_url);
  if (!address) return std::nullopt;
  return std::move(address->url);
}

void status_title_poller(const RadioContext& ctx, const SessionPtr& session) {
  std::string stream_url;
  {
    std::lock_guard lock(session->mutex);
    stream_url = session->station.streamUrl;
  }
  if (is_hls_url(stream_url)) return;
  // The stream's own server and port: a stream on a non-default port has its status page there.
  auto address = stations::icecast_status_address(stream_url);
  if (!address) return;

  StatusPageShare share(ctx, address->url);
  auto stop = session->stop.get_token();
  if (!ctx.time().sleep_for(kStatusFirstWait, stop)) return;
  while (!stop.stop_requested()) {
    // A title that would not be taken is not asked for (asked again before it is handed on).
    if (status_title_wanted(ctx, *session)) {
      std::optional<std::string> title;
      if (auto page = share.page(stop)) title = stations::icecast_status_title(*page, address->stream_path);
      if (title && status_title_wanted(ctx, *session)) apply_stream_title(ctx, session, *title);
    }
    if (!ctx.time().sleep_for(kStatusPeriod, stop)) return;
  }
}

void spawn_status_title_poller(const ContextPtr& ctx, const SessionPtr& session) {
  std::thread([ctx, session] {
    set_thread_name("titel-status");
    lower_thread_priority();
    status_title_poller(*ctx, session);
  }).detach();
}

std::optional<std::string> bbc_service_id(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->encoded_host().empty()) return std::nullopt;
  std::string host = ascii_lower(parsed->encoded_host());
  if (host.find("bbc") == std::string::npos && !host.starts_with("as-hls-")) return std::nullopt;

  auto path = parsed->encoded_path();
  re2::StringPiece id;
  if (!RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), bbc_service_id_pattern(), &id))
    return std::nullopt;
  std::string_view found(id.data(), id.size());
  while (found.ends_with('_')) found.remove_suffix(1);
  return std::string(found);
}

void bbc_now_playing_task(const RadioContext& ctx, const SessionPtr& session, const std::string& service_id) {
  std::string base = ctx.bbc_base_url;
  while (base.ends_with('/')) base.pop_back();
  if (base.empty()) return;
  auto stop = session->stop.get_token();
  while (!stop.stop_requested()) {
    auto wait = bbc_round(ctx, session, base, service_id, stop);
    if (!ctx.time().sleep_for(wait, stop)) return;
  }
}

void spawn_bbc_poller(const ContextPtr& ctx, const SessionPtr& session, std::string service_id) {
  std::thread([ctx, session, service_id = std::move(service_id)] {
    set_thread_name("titel-bbc");
    lower_thread_priority();
    bbc_now_playing_task(*ctx, session, service_id);
  }).detach();
}

std::optional<BbcSegment> parse_bbc_segment(const nlohmann::json& segment, double broadcast_start, double progress) {
  if (!segment.is_object()) return std::nullopt;
  auto titles = segment.find("titles");
  if (titles == segment.end()) return std::nullopt;
  auto title_part = [&](const char* key) -> std::string_view {
    if (!titles->is_object()) return {};
    auto it = titles->find(key);
    if (it == titles->end() || !it->is_string()) return {};
    return trim_white_space(it->get_ref<const std::string&>());
  };
  std::string_view primary = title_part("primary");
  std::string_view secondary = title_part("secondary");
  if (primary.empty() && secondary.empty()) return std::nullopt;
  std::string title = primary.empty()     ? std::string(secondary)
                      : secondary.empty() ? std::string(primary)
                                          : std::string(primary) + " - " + std::string(secondary);

  auto offset = segment.find("offset");
  if (offset == segment.end() || !offset->is_object()) return std::nullopt;
  auto start = offset->find("start");
  if (start == offset->end() || !start->is_number()) return std::nullopt;
  double start_seconds = start->get<double>();
  if (start_seconds > progress + kSegmentAhead) return std::nullopt;
  auto end = offset->find("end");
  double end_seconds = end != offset->end() && end->is_number() ? end->get<double>() : start_seconds;
  return BbcSegment{std::move(title), broadcast_start + start_seconds, broadcast_start + end_seconds};
}

void merge_bbc_segments(TimedTitleState& state, const std::vector<BbcSegment>& segments, double now) {
  // Delays are measured only from the second poll on: on the first, every segment is old news.
  for (const auto& segment : segments) {
    if (std::ranges::any_of(state.seenStarts, [&](double seen) { return near(seen, segment.start); })) continue;
    state.seenStarts.push_back(segment.start);
    if (state.primed) state.delaySamples.push_back(now - segment.start);
  }
  keep_newest(state.seenStarts, kMaxSeenStarts);
  keep_newest(state.delaySamples, kMaxDelaySamples);
  state.primed = true;

  if (!state.delaySamples.empty()) {
    auto sorted = state.delaySamples;
    std::ranges::sort(sorted, [](double a, double b) { return std::strong_order(a, b) < 0; });
    double delay = sorted[sorted.size() / 2] - kDelayMargin;
    state.delay = std::isnan(delay) ? 0.0 : std::clamp(delay, 0.0, kMaxDelay);
  }

  if (!segments.empty()) {
    double newest = std::ranges::max(segments, {}, &BbcSegment::start).start;
    state.knownUntil = state.knownUntil ? std::max(*state.knownUntil, newest) : newest;
  }

  auto& titles = state.timedTitles;
  for (const auto& segment : segments) {
    // A start seen before keeps its time and takes the latest wording of the title.
    auto song = std::ranges::find_if(
        titles, [&](const TimedTitle& entry) { return !entry.title.empty() && near(entry.time, segment.start); });
    if (song != titles.end())
      song->title = segment.title;
    else
      titles.push_back({segment.title, segment.start});
    if (segment.end > segment.start &&
        std::ranges::none_of(
            titles, [&](const TimedTitle& entry) { return entry.title.empty() && near(entry.time, segment.end); }))
      titles.push_back({"", segment.end});
  }
  std::ranges::stable_sort(titles, [](const TimedTitle& a, const TimedTitle& b) {
    return std::strong_order(a.time, b.time) < 0;
  });

  // An end marker right before the next song would switch to "no song" for a moment only.
  std::vector<double> song_times;
  for (const auto& entry : titles)
    if (!entry.title.empty()) song_times.push_back(entry.time);
  std::erase_if(titles, [&](const TimedTitle& entry) {
    return entry.title.empty() && std::ranges::any_of(song_times, [&](double t) {
             return t > entry.time - kSameTime && t < entry.time + kNextSongFollows;
           });
  });
  keep_newest(titles, kMaxTimedTitles);
}

}  // namespace wc::radio
