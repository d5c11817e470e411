/*
 * Turns a session into a timed series of small JSON events, posted from background threads.
 * Beginning a session draws a random id and spawns a loop thread, which sleeps until an event is
 * due, copies the id under the mutex and launches the POST on a detached thread. The id, the
 * generation counter, the started flag and the loop list are shared under that mutex. Starting,
 * resuming and ending raise the generation and take out the old loops, so a loop that wakes late
 * finds its number stale and returns.
 */
#include "desktop/usage_pings.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdlib>
#include <utility>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/clock.hpp"
#include "core/identity.hpp"
#include "core/json_store.hpp"
#include "core/texts.hpp"

namespace wc::desktop {
namespace {

// The length test keeps a lone quote character from serving as both opening and closing mark.
// Escapes inside the quotes stay as they are.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

std::string os_release_name(std::string_view text) {
  std::string id, version;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    // A last line without a newline must empty the text here: npos + 1 wraps to 0, which would
    // yield the same line for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Matching at the line start keeps "VERSION_ID=" from passing as "ID=". If a key appears
    // twice, the later line wins.
    if (line.starts_with("ID=")) id = unquoted(line.substr(3));
    if (line.starts_with("VERSION_ID=")) version = unquoted(line.substr(11));
  }
  if (id.empty()) return "linux";
  return version.empty() ? id : id + " " + version;
}

std::optional<std::string> locale_language(std::string_view locale) {
  const auto cut = locale.find_first_of(".@");
  // Cutting comes before the comparison, so "C.UTF-8" is recognised as "C", and "de_DE.UTF-8"
  // becomes "de-DE".
  std::string tag(locale.substr(0, cut));
  std::ranges::replace(tag, '_', '-');
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  return ui_language_code(tag);
}

std::string ping_language() {
  if (auto chosen = ui_language()) return *chosen;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    // The first variable with a value decides, even when its language is unsupported: LC_ALL=C
    // with LANG=de_DE gives "en".
    return locale_language(value).value_or("en");
  }
  return "en";
}

PingEnvironment machine_ping_environment() {
  PingEnvironment environment{std::string(kVersion), std::string(kVersion), "linux", "x86_64"};
  if (auto text = read_text_file("/etc/os-release")) environment.os = os_release_name(*text);
  struct utsname machine {};
  if (::uname(&machine) == 0) environment.arch = machine.machine;
  return environment;
}

std::function<void(const std::string&)> ping_poster(std::string host, std::optional<HttpClientSettings> client) {
  HttpClientSettings settings;
  settings.user_agent = "WavecaskStudio";
  settings.connect_timeout = std::chrono::seconds(10);
  settings.read_timeout = std::chrono::seconds(10);
  settings.https_only = true;
  // Settings passed in replace the block above as a whole; the two are not merged.
  auto built = build_http_client(client.value_or(settings));
  // Copies of the returned function, including those held by detached senders, share this client
  // and keep it alive.
  auto shared = std::make_shared<HttpClient>(built ? *built : HttpClient{});
  while (host.ends_with('/')) host.pop_back();
  return [shared, url = host + "/api/app-sessions/ping"](const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.add("Content-Type", "application/json");
    request.body = body;
    (void)shared->perform(request);  // nothing is retried and no answer is read
  };
}

UsagePings::UsagePings(PingContext context) : context_(std::move(context)) {}

UsagePings::~UsagePings() {
  // Declared before the lock and therefore destroyed after it. The jthreads join on destruction,
  // and a loop may need the mutex to finish, so joining under the lock could deadlock. The other
  // methods that collect old loops rely on the same order.
  std::vector<std::jthread> loops;
  std::lock_guard lock(mutex_);
  ++generation_;
  loops = take_loops_locked();
}

std::string UsagePings::event_body(std::string_view event, const std::string& session) const {
  nlohmann::ordered_json body;
  body["session"] = session;
  body["event"] = event;
  body["app"] = "wavecask";
  body["channel"] = "linux";
  body["version"] = context_.environment.version;
  body["build"] = context_.environment.build;
  body["os"] = context_.environment.os;
  body["arch"] = context_.environment.arch;
  body["lang"] = context_.language ? context_.language() : std::string("en");
  return compact_json(body);
}

std::optional<std::string> UsagePings::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::stop_token UsagePings::send(std::string_view event, const std::string& session) {
  std::stop_source done;
  if (!context_.post) {
    done.request_stop();
    return done.get_token();
  }
  // The thread holds copies and no `this`, so it may outlive the object. The body is built on the
  // calling thread, before the new one starts.
  std::thread([post = context_.post, body = event_body(event, session), done]() mutable {
    post(body);
    done.request_stop();
  }).detach();
  return done.get_token();
}

std::vector<std::jthread> UsagePings::spawn_locked(std::string event, std::chrono::seconds delay) {
  // Must precede the emplace below, or the new loop would be stopped along with the old ones.
  auto old = take_loops_locked();
  // The first event is due from now, whenever the loop's thread gets to wait for it.
  const auto due = context_.clock->steady_now() + delay;
  loops_.emplace_back([this, generation = generation_, event = std::move(event), due](std::stop_token stop) {
    loop(stop, generation, event, due);
  });
  return old;
}

std::vector<std::jthread> UsagePings::take_loops_locked() {
  for (auto& loop : loops_) loop.request_stop();
  return std::exchange(loops_, {});
}

void UsagePings::loop(std::stop_token stop, std::uint64_t generation, std::string event, Clock::SteadyTime due) {
  for (;;) {
    // Sleeping towards an absolute time keeps delays from adding up: with a first delay of 5 s,
    // events fall due at 5, 605 and 1205 s.
    if (!context_.clock->sleep_for(due - context_.clock->steady_now(), stop)) return;
    std::string session;
    {
      std::lock_guard lock(mutex_);
      // Checked again under the lock, because the session can end or be replaced between the end
      // of the wait and this point.
      if (stop.stop_requested() || generation != generation_ || !session_) return;
      session = *session_;
      // Set before the POST is launched, so a session ended right afterwards still gets its
      // "stop".
      if (event == "start") started_ = true;
    }
    send(event, session);
    event = "ping";
    due += kPingPeriod;  // counted from this event's dispatch, however long its POST takes
  }
}

std::vector<std::jthread> UsagePings::begin_locked(std::chrono::seconds first_delay) {
  session_ = boost::uuids::to_string(boost::uuids::random_generator()());
  started_ = false;
  ++generation_;
  return spawn_locked("start", first_delay);
}

// Superseded loops are joined after the lock is released: they end at once, as their wait is
// stopped and their generation is old.
void UsagePings::start_session(std::chrono::seconds first_delay) {
  if (context_.host.empty()) return;
  std::vector<std::jthread> old;
  std::lock_guard lock(mutex_);
  old = begin_locked(first_delay);
}

void UsagePings::resumed() {
  std::vector<std::jthread> old;
  std::lock_guard lock(mutex_);
  if (!session_) return;
  ++generation_;
  // A "start" still pending is rescheduled rather than skipped, so "ping" follows only a
  // dispatched "start".
  old = spawn_locked(started_ ? "ping" : "start", kResumePingDelay);
}

std::optional<std::string> UsagePings::end_session_locked(std::vector<std::jthread>& old) {
  ++generation_;
  old = take_loops_locked();
  auto handed = started_ ? session_ : std::nullopt;
  session_.reset();
  started_ = false;
  return handed;
}

void UsagePings::set_enabled(bool enabled) {
  std::optional<std::string> ended;
  {
    std::vector<std::jthread> old;
    std::lock_guard lock(mutex_);
    if (enabled) {
      if (!session_ && !context_.host.empty()) old = begin_locked(std::chrono::seconds(0));
      return;
    }
    ended = end_session_locked(old);
  }
  // The block has closed, so the lock is free and the old loops are joined: no further ping of
  // this session can be launched after its "stop".
  if (ended) send("stop", *ended);
}

void UsagePings::stop() {
  std::optional<std::string> ended;
  {
    std::vector<std::jthread> old;
    std::lock_guard lock(mutex_);
    ended = end_session_locked(old);
  }
  if (!ended) return;
  // A true result means the full wait passed without the token being stopped, so the POST is still
  // running.
  auto sent = send("stop", *ended);
  // Exit is never held up by the statistics host for longer than a second.
  if (context_.clock->sleep_for(kStopWait, sent)) spdlog::info("usage pings: the final ping is still on its way");
}

}  // namespace wc::desktop
