/*
 * Records what plays on the machine through PulseAudio and finds out which processes are playing.
 * Opening a capture connects to the server, picks monitor sources, opens a record stream on each
 * and then starts the timeline. After that the caller's repeated pump drives everything: it turns
 * the server's loop on the calling thread, collects bytes per stream, and mixes them into one PCM
 * run. The timeline counts the frames handed out against the clock and adds silence where the
 * server delivered nothing, so the recording keeps real time. For one application, the process
 * tree read from /proc decides which playback streams belong to it, including ones that start
 * later.
 */
#include "platform/audio_capture.hpp"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string_view>

namespace wc::platform {

namespace {

constexpr const char* kCaptureFailed = "AUDIO_CAPTURE_FAILED";
constexpr auto kServerWait = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kFragment{80};
// Turns of the loop one pump takes at most for what is ready (a capture that fell behind
// reads its backlog at once).
constexpr int kReadyTurns = 256;

using SteadyClock = std::chrono::steady_clock;

// One connection to the sound server, driven on the calling thread.
class PulseConnection {
 public:
  PulseConnection() : loop_(pa_mainloop_new()) {}
  // The context runs on the loop's API, so it is disconnected and released before the loop is
  // freed. Either may be null when connect failed early.
  ~PulseConnection() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  Status connect() {
    if (!loop_) return fail(kCaptureFailed, "no main loop");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Wavecask Studio");
    if (!context_) return fail(kCaptureFailed, "no context");
    // With no autospawn, a server that is not running makes this fail instead of starting one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(kCaptureFailed, error_text());
    // The wait also ends on a failed or terminated state, so a refusal is reported at once with
    // the server's own error; only a wait that runs out of time or a broken loop gives the "does
    // not answer" text.
    const bool settled = run_until([&] {
      const auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled || pa_context_get_state(context_) != PA_CONTEXT_READY)
      return fail(kCaptureFailed, settled ? error_text() : std::string("the sound server does not answer"));
    return {};
  }

  // Without a context there is no error number to ask for, so connection refused stands in.
  std::string error_text() const { return pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED); }

  // One turn of the loop, waiting at most `wait` for something to happen: the number of
  // events handled, negative on failure.
  int turn(std::chrono::microseconds wait) {
    // Prepare, poll and dispatch must run in this order, and callbacks fire inside the dispatch.
    // The timeout is in microseconds.
    if (pa_mainloop_prepare(loop_, static_cast<int>(wait.count())) < 0) return -1;
    if (pa_mainloop_poll(loop_) < 0) return -1;
    return pa_mainloop_dispatch(loop_);
  }
  bool iterate(std::chrono::microseconds wait) { return turn(wait) >= 0; }

  // Tests the condition before every turn, so something already true costs no wait. Turns last at
  // most 20 ms, which keeps the limit checked even when the server sends nothing.
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit = kServerWait) {
    const auto until = SteadyClock::now() + limit;
    while (!done()) {
      if (SteadyClock::now() > until) return false;
      if (!iterate(std::chrono::milliseconds(20))) return false;
    }
    return true;
  }

  // Waits for an operation to finish; false when it failed or the server went quiet.
  bool finish(pa_operation* op) {
    // The request calls return null when they could not be sent, so callers may pass their result
    // straight in.
    if (!op) return false;
    const bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_operation_unref(op);
    return done;
  }

  pa_context* context() const { return context_; }

 private:
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
};

struct SinkFacts {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string monitor;
  pa_sample_spec spec{};
};

// Looks the sink up by name, or by index when `name` is null. The server calls back with the sink
// and then once more with `eol` set, which carries no data; if only that last call comes, the
// result stays empty.
std::optional<SinkFacts> sink_facts(PulseConnection& pulse, const char* name, std::uint32_t index) {
  std::optional<SinkFacts> facts;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol || !info) return;
    auto& out = *static_cast<std::optional<SinkFacts>*>(data);
    out = SinkFacts{info->index, info->monitor_source_name ? info->monitor_source_name : "", info->sample_spec};
  };
  pa_operation* op = name ? pa_context_get_sink_info_by_name(pulse.context(), name, on_sink, &facts)
                          : pa_context_get_sink_info_by_index(pulse.context(), index, on_sink, &facts);
  if (!pulse.finish(op)) return std::nullopt;
  return facts;
}

std::optional<std::string> default_sink_name(PulseConnection& pulse) {
  std::optional<std::string> name;
  auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
    if (info && info->default_sink_name) *static_cast<std::optional<std::string>*>(data) = info->default_sink_name;
  };
  if (!pulse.finish(pa_context_get_server_info(pulse.context(), on_info, &name))) return std::nullopt;
  return name;
}

struct SinkInputFacts {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::optional<std::uint32_t> pid;
};

// Accepts only a whole decimal number above zero: "412" gives 412, while "412a", "", "0" and a
// number beyond 32 bits give nothing. That also lets process_tree use it to pick the process
// directories out of /proc.
std::optional<std::uint32_t> parse_pid(const char* text) {
  if (!text) return std::nullopt;
  std::uint32_t pid = 0;
  const auto end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, pid);
  if (ec != std::errc() || ptr != end || pid == 0) return std::nullopt;
  return pid;
}

// The process id is a text property of the stream; an input without a usable one is still listed,
// with `pid` empty, and callers skip it.
void collect_sink_input(const pa_sink_input_info* info, std::vector<SinkInputFacts>& out) {
  out.push_back(SinkInputFacts{info->index, info->sink,
                               parse_pid(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID))});
}

// The outcome of the wait is not reported: on failure the list holds whatever arrived, possibly
// nothing.
std::vector<SinkInputFacts> sink_inputs(PulseConnection& pulse) {
  std::vector<SinkInputFacts> inputs;
  auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (!eol && info) collect_sink_input(info, *static_cast<std::vector<SinkInputFacts>*>(data));
  };
  pulse.finish(pa_context_get_sink_input_info_list(pulse.context(), on_input, &inputs));
  return inputs;
}

// A record stream and what it delivered that was not mixed yet.
struct RecordStream {
  pa_stream* stream = nullptr;
  std::string queued;
  // Runs on the error returns of add_stream as well, where the stream may not have been connected
  // yet or may be null.
  ~RecordStream() {
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
  }
  bool alive() const {
    const auto state = pa_stream_get_state(stream);
    return PA_STREAM_IS_GOOD(state);
  }
  // Moves all readable fragments into `queued`. On a dead stream the readable size is the error
  // value, which is the largest size_t and so passes the test; the failing peek then ends the
  // loop.
  void drain() {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t length = 0;
      if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
      if (data)
        queued.append(static_cast<const char*>(data), length);
      else
        queued.append(length, '\0');  // a hole in the stream: silence
      // A peeked fragment stays at the head until dropped; without this the loop would read the
      // same bytes again.
      pa_stream_drop(stream);
    }
  }
};

// Holds the connection and its record streams, all opened with the same sample format so that
// their bytes can be summed. Callbacks keep a pointer to this object, so it must stay at one
// address while the connection lives.
class PulseCapture final : public AudioCapture {
 public:
  PulseCapture(std::unique_ptr<PulseConnection> pulse, AudioFormat format)
      : pulse_(std::move(pulse)), format_(format), timeline_(format.rate, SteadyClock::now()) {}

  AudioFormat format() const override { return format_; }

  // Opens a record stream on `source`; for one application's stream, `monitored` is its index.
  Status add_stream(const std::string& source, std::optional<std::uint32_t> monitored) {
    // The server converts to this format, so the source's own rate and channels need not match.
    pa_sample_spec spec{format_.sixteen_bit ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE, format_.rate,
                        static_cast<std::uint8_t>(format_.channels)};
    auto record = std::make_unique<RecordStream>();
    record->stream = pa_stream_new(pulse_->context(), "Wavecask recorder", &spec, nullptr);
    if (!record->stream) return fail(kCaptureFailed, pulse_->error_text());
    // Narrows the sink's monitor to a single playback stream; it has to be set before the stream
    // connects.
    if (monitored && pa_stream_set_monitor_stream(record->stream, *monitored) < 0)
      return fail(kCaptureFailed, pulse_->error_text());
    // Fragments of tens of milliseconds: the server's default holds seconds, which a stop would lose.
    pa_buffer_attr attr;
    // The largest value means "server's choice". Only `fragsize` matters for recording besides
    // `maxlength`; the other three concern playback.
    attr.maxlength = std::numeric_limits<std::uint32_t>::max();
    attr.tlength = attr.prebuf = attr.minreq = std::numeric_limits<std::uint32_t>::max();
    // For 48000 Hz, two channels and 16 bits, 80 ms is 48000 * 4 * 0.08 = 15360 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count(), &spec));
    if (pa_stream_connect_record(record->stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      return fail(kCaptureFailed, pulse_->error_text());
    auto* s = record->stream;
    // The result of the wait can be ignored because the state is tested next: a timeout leaves it
    // at creating, which is not ready.
    pulse_->run_until([&] { return pa_stream_get_state(s) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(s) != PA_STREAM_READY) return fail(kCaptureFailed, pulse_->error_text());
    if (monitored) monitored_.insert(*monitored);
    streams_.push_back(std::move(record));
    return {};
  }

  // The timeline starts once the streams are open (opening may take a while on a busy server).
  void begin() { timeline_ = CaptureTimeline(format_.rate, SteadyClock::now()); }

  // Streams of these processes that start later are captured too.
  void follow_processes(std::set<std::uint32_t> pids, std::uint32_t root) {
    pids_ = std::move(pids);
    root_ = root;
    // The callback only notes the index. Looking the input up means running the loop, which cannot
    // be entered again while it is dispatching a callback; pump does that afterwards.
    pa_context_set_subscribe_callback(
        pulse_->context(),
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
          const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
          const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
          if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_NEW)
            static_cast<PulseCapture*>(data)->new_inputs_.push_back(index);
        },
        this);
    pa_operation_unref(pa_context_subscribe(pulse_->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
  }

  // Waits only for the first events; the further turns wait for nothing and stop when nothing is
  // left or the turn limit is reached. All bytes are collected before mixing, so the streams are
  // summed over the same stretch.
  Status pump(std::string& out, std::chrono::milliseconds wait) override {
    if (!pulse_->iterate(wait)) return fail(kCaptureFailed, pulse_->error_text());
    // Whatever else is ready is taken in the same pump.
    for (int turn = 0; turn < kReadyTurns; ++turn) {
      for (auto& s : streams_) s->drain();
      if (pulse_->turn(std::chrono::microseconds(0)) <= 0) break;
    }
    // Takes what the last turn brought when the loop above used up all its turns.
    for (auto& s : streams_) s->drain();
    if (!new_inputs_.empty()) add_new_inputs();
    // A stream that ended is kept while it has queued bytes, so its tail is still mixed. With no
    // streams left, the capture goes on and yields silence.
    std::erase_if(streams_, [](const auto& s) { return !s->alive() && s->queued.empty(); });
    mix_into(out, false);
    return {};
  }

  // The pump already took the whole frames, so the closing mix normally only fills the silence up
  // to now. It runs even when the pump failed, and the pump's status is what the caller gets.
  Status finish(std::string& out) override {
    auto pumped = pump(out, std::chrono::milliseconds(0));
    mix_into(out, true);
    return pumped;
  }

 private:
  void add_new_inputs() {
    // Emptied before any query, because the queries below run the loop and its callback may add
    // further indexes; those wait for the next pump.
    auto indexes = std::exchange(new_inputs_, {});
    // Read afresh, since the new stream may belong to a child process started after the capture
    // opened.
    pids_ = process_tree(root_);
    for (const auto& input : sink_inputs(*pulse_)) {
      if (std::ranges::find(indexes, input.index) == indexes.end() || monitored_.contains(input.index)) continue;
      if (!input.pid || !pids_.contains(*input.pid)) continue;
      // A stream that cannot be opened is skipped, so the ones already running go on.
      if (auto sink = sink_facts(*pulse_, nullptr, input.sink)) (void)add_stream(sink->monitor, input.index);
    }
  }

  // Appends what arrived, after the silence that stands for a gap before it, or the silence
  // due when nothing arrived.
  void mix_into(std::string& out, bool closing) {
    const auto frame = format_.frame_bytes();
    std::size_t frames = 0;
    // The longest queue sets the length, in whole frames; a partial frame stays queued for the
    // next mix.
    for (const auto& s : streams_) frames = std::max(frames, s->queued.size() / frame);
    const auto now = SteadyClock::now();
    // Either call advances the timeline's count of written frames, so it must be made once per mix
    // and its silence must be written.
    const auto silence = frames > 0 ? timeline_.before_sound(now, frames) : timeline_.without_sound(now, closing);
    out.append(silence * frame, '\0');
    if (frames > 0 && streams_.size() == 1) {
      // One stream (the whole system, or an application with one stream): nothing to sum.
      auto& queued = streams_.front()->queued;
      out.append(queued, 0, frames * frame);
      queued.erase(0, frames * frame);
    } else if (frames > 0) {
      std::string mixed;
      for (auto& s : streams_) {
        // Shorter streams are padded at their end. With 960 and 480 frames queued, 960 are
        // written, and the second stream is silent in the last 480.
        const auto take = std::min(s->queued.size() / frame, frames) * frame;
        std::string part = s->queued.substr(0, take);
        s->queued.erase(0, take);
        part.resize(frames * frame, '\0');
        if (mixed.empty())
          mixed = std::move(part);
        else
          mix_pcm_into(mixed, part, format_.sixteen_bit);
      }
      out.append(mixed);
    }
  }

  // Declared before the streams, so it is destroyed after them: they need the context and loop to
  // disconnect.
  std::unique_ptr<PulseConnection> pulse_;
  AudioFormat format_;
  CaptureTimeline timeline_;
  std::vector<std::unique_ptr<RecordStream>> streams_;
  std::set<std::uint32_t> monitored_;
  std::set<std::uint32_t> pids_;
  std::uint32_t root_ = 0;
  std::vector<std::uint32_t> new_inputs_;
};

// Every call opens its own connection; the two open calls hand theirs to the capture, while the
// listing calls drop it on return.
class PulseLayer final : public AudioCaptureLayer {
 public:
  Result<std::unique_ptr<AudioCapture>> open_system() override {
    auto pulse = std::make_unique<PulseConnection>();
    if (auto connected = pulse->connect(); !connected) return std::unexpected(connected.error());
    auto sink_name = default_sink_name(*pulse);
    if (!sink_name) return fail(kCaptureFailed, "no default output");
    auto sink = sink_facts(*pulse, sink_name->c_str(), 0);
    if (!sink || sink->monitor.empty()) return fail(kCaptureFailed, "the default output has no monitor");
    // Takes the sink's rate and channels, with samples as 32-bit floats.
    AudioFormat format{sink->spec.rate, sink->spec.channels, false};
    auto capture = std::make_unique<PulseCapture>(std::move(pulse), format);
    if (auto added = capture->add_stream(sink->monitor, std::nullopt); !added) return std::unexpected(added.error());
    capture->begin();
    return capture;
  }

  // Succeeds even when the application plays nothing yet: the capture then has no streams and
  // gives silence until a new one is noticed. The format is fixed because the streams may sit on
  // sinks with different rates.
  Result<std::unique_ptr<AudioCapture>> open_application(std::uint32_t pid) override {
    auto pulse = std::make_unique<PulseConnection>();
    if (auto connected = pulse->connect(); !connected) return std::unexpected(connected.error());
    auto tree = process_tree(pid);
    auto inputs = sink_inputs(*pulse);
    // Still needed for lookups after the capture has taken ownership of the connection.
    auto* raw = pulse.get();
    auto capture = std::make_unique<PulseCapture>(std::move(pulse), AudioFormat{48000, 2, true});
    capture->follow_processes(tree, pid);
    for (const auto& input : inputs) {
      if (!input.pid || !tree.contains(*input.pid)) continue;
      auto sink = sink_facts(*raw, nullptr, input.sink);
      if (!sink) continue;
      // Unlike a stream that turns up later, one that fails here fails the whole opening.
      if (auto added = capture->add_stream(sink->monitor, input.index); !added) return std::unexpected(added.error());
    }
    capture->begin();
    return capture;
  }

  // A process with several playback streams appears once for each. The list is also empty when the
  // server cannot be reached.
  std::vector<std::uint32_t> playing_pids() override {
    PulseConnection pulse;
    if (!pulse.connect()) return {};
    std::vector<std::uint32_t> pids;
    for (const auto& input : sink_inputs(pulse))
      if (input.pid) pids.push_back(*input.pid);
    return pids;
  }

  std::vector<std::string> input_devices() override {
    PulseConnection pulse;
    if (!pulse.connect()) return {};
    struct Listed {
      std::vector<std::string> inputs;
      std::vector<std::string> monitors;
    } listed;
    // Sources that belong to no sink are real inputs such as microphones; they are listed ahead of
    // the sinks' monitors.
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      if (eol || !info || !info->name) return;
      auto& into = *static_cast<Listed*>(data);
      (info->monitor_of_sink == PA_INVALID_INDEX ? into.inputs : into.monitors).push_back(info->name);
    };
    pulse.finish(pa_context_get_source_info_list(pulse.context(), on_source, &listed));
    listed.inputs.insert(listed.inputs.end(), listed.monitors.begin(), listed.monitors.end());
    return listed.inputs;
  }
};

// Gives nothing when the file cannot be read, as when the process ended in the meantime.
std::optional<std::uint32_t> parent_of(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  std::string_view rest(line);
  // Skips the bracket and the blank after it. For "42 (a) b) S 7 1" the last ")" leaves "S 7 1",
  // and the text after the next blank starts with the parent, 7; parsing stops at the blank behind
  // it.
  rest.remove_prefix(close + 2);
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(blank + 1);
  std::uint32_t parent = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (ec != std::errc()) return std::nullopt;
  return parent;
}

}  // namespace

std::shared_ptr<AudioCaptureLayer> sound_server_capture() { return std::make_shared<PulseLayer>(); }

// The number of frames that should exist by `now`, held back by `kLag` to allow for sound still on
// its way. Two seconds past that lag at 48000 Hz give 2000000 * 48000 / 1000000 = 96000. The early
// return keeps a negative time from becoming a huge unsigned count.
std::uint64_t CaptureTimeline::due(Time now) const {
  const auto elapsed = now - start_ - kLag;
  if (elapsed <= Time::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) * rate_ /
         1000000;
}

// Treats the new frames as ending at the due point, so missing time goes before them. With 48000
// written, 3840 arriving and 96000 due, the silence is 44160 frames, provided that exceeds the
// tolerated gap. Smaller gaps are left alone, so uneven delivery does not cut silence into the
// sound.
std::uint64_t CaptureTimeline::before_sound(Time now, std::uint64_t frames) {
  const auto gap = static_cast<std::uint64_t>(kGap.count()) * rate_ / 1000;
  const auto at = due(now);
  const std::uint64_t silence = at > written_ + frames + gap ? at - written_ - frames : 0;
  written_ += silence + frames;
  last_sound_ = now;
  return silence;
}

// Holds back until `kQuiet` has passed since the last sound, because a fragment may merely be
// late; closing skips that wait. The silence counts as written, so sound that follows is not
// preceded by the same gap again.
std::uint64_t CaptureTimeline::without_sound(Time now, bool closing) {
  if (!closing && now - last_sound_ < kQuiet) return 0;
  const auto at = due(now);
  const std::uint64_t silence = at > written_ ? at - written_ : 0;
  written_ += silence;
  return silence;
}

// Collects `pid` and its descendants; `pid` is in the result even if no such process exists.
// Processes that vanish during the scan are left out.
std::set<std::uint32_t> process_tree(std::uint32_t pid) {
  std::set<std::uint32_t> tree{pid};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parents;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (auto child = parse_pid(name.c_str()))
      if (auto parent = parent_of(it->path() / "stat")) parents.emplace_back(*child, *parent);
  }
  // A child can be listed before its parent, so one pass may not be enough. From root 10 with the
  // pairs 30 under 20 and 20 under 10, the first pass adds 20, the second 30, and the third adds
  // nothing and stops. Eight passes is the limit.
  for (int pass = 0; pass < 8; ++pass) {
    bool added = false;
    for (const auto& [child, parent] : parents)
      if (tree.contains(parent) && tree.insert(child).second) added = true;
    if (!added) break;
  }
  return tree;
}

// The link cannot be read for a process that is gone or that this user may not inspect; the result
// is then empty.
std::optional<std::string> process_exe_name(std::uint32_t pid) {
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  std::string name = target.filename().string();
  // A program the kernel replaced while running shows " (deleted)".
  if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  while (name.ends_with(".EXE")) name.resize(name.size() - 4);
  // A file called just ".exe" has nothing left after the endings are cut.
  if (name.empty()) return std::nullopt;
  return name;
}

// Adds sample by sample into `into`, whose length never changes; anything in `adds` beyond it is
// ignored. Samples are copied with memcpy because the string bytes need not be aligned for them.
void mix_pcm_into(std::string& into, std::string_view adds, bool sixteen_bit) {
  const std::size_t n = std::min(into.size(), adds.size());
  if (sixteen_bit) {
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      std::int16_t a, b;
      std::memcpy(&a, into.data() + i, 2);
      std::memcpy(&b, adds.data() + i, 2);
      // Summed as int and then limited, so loud passages clip instead of wrapping round: 30000 +
      // 10000 gives 32767, not -25536.
      const auto sum = static_cast<std::int16_t>(std::clamp(int(a) + int(b), -32768, 32767));
      std::memcpy(into.data() + i, &sum, 2);
    }
    return;
  }
  for (std::size_t i = 0; i + 3 < n; i += 4) {
    float a, b;
    std::memcpy(&a, into.data() + i, 4);
    std::memcpy(&b, adds.data() + i, 4);
    // Floats are not limited, so 0.75 + 0.5 stays 1.25, above full scale.
    a += b;
    std::memcpy(into.data() + i, &a, 4);
  }
}

}  // namespace wc::platform
