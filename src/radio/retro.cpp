/*
 * Keeps buffering the audio of the station being listened to, so that a running track can still be
 * saved from its beginning. A capture thread per attached station fills a RetroBuffer and sends
 * its events through RetroChannel to a single loop thread, which updates the shared state and
 * announces "retro-state" and "retro-toast". A save runs in two pool jobs: one starts the save
 * file in the buffer, the other finalizes it once the captured event has come back. The locks nest
 * in one order: State::mutex, then a capture's mutex, then the channel's.
 */
#include "radio/retro.hpp"

#include <atomic>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "core/folders.hpp"
#include "core/runtime.hpp"
#include "core/white_space.hpp"
#include "radio/capture.hpp"
#include "radio/containers.hpp"
#include "radio/finalize.hpp"
#include "radio/local_time.hpp"
#include "radio/registry.hpp"
#include "radio/retro_buffer.hpp"
#include "radio/session.hpp"
#include "radio/splitter.hpp"
#include "radio/stream_reader.hpp"
#include "stations/stream_request.hpp"

namespace wc::radio {

namespace {

using Kind = RetroEvent::Kind;

// The numeric values index the name tables in phase_name and toast_name, so a new value needs its
// name at the same position.
enum class Phase : std::uint8_t { capturing = 0, saving = 1, saved = 2, already_in_library = 3, failed = 4, stream_lost = 5 };
enum class Toast : std::uint8_t {
  truncated_start = 0,
  saved = 1,
  saved_truncated = 2,
  already_in_library = 3,
  failed = 4,
  stream_lost = 5,
  cancelled = 6
};

const char* phase_name(Phase phase) {
  static constexpr const char* kNames[] = {"capturing", "saving", "saved", "alreadyInLibrary", "failed", "streamLost"};
  return kNames[static_cast<int>(phase)];
}

const char* toast_name(Toast toast) {
  static constexpr const char* kNames[] = {"truncatedStart", "saved",      "savedTruncated", "alreadyInLibrary",
                                           "failed",         "streamLost", "cancelled"};
  return kNames[static_cast<int>(toast)];
}

// Codes from 4 upwards read as "failed", so the table is never indexed past its end: 1 gives
// "ready", 7 gives "failed".
const char* availability_name(std::uint8_t availability) {
  static constexpr const char* kNames[] = {"connecting", "ready", "unsupported", "failed"};
  return kNames[availability < 4 ? availability : 3];
}

// Both counters start at 1, which leaves 0 free to mean "no save wanted" in
// RetroCapture::saveToken.
std::atomic<std::uint64_t> next_capture_id{1};
std::atomic<std::uint64_t> next_save_token{1};

// One second less than 24 hours (86400 s). read_body compares the age of the connection with it
// before each chunk and then leaves for a new connection.
constexpr auto kRenewAfter = std::chrono::seconds(86399);
constexpr auto kClearFinalJobAfter = std::chrono::seconds(4);
constexpr auto kRetroReadGathering = std::chrono::milliseconds(250);

// An event message uses `event` and `captureId`, a toast message `title` and `toast`;
// state_changed carries nothing, because the loop takes the snapshot itself when it gets there.
struct RetroMessage {
  enum class Type : std::uint8_t { event, state_changed, toast };
  Type type = Type::state_changed;
  RetroEvent event;
  std::uint64_t captureId = 0;
  std::string title;
  Toast toast = Toast::saved;
};

// The unbounded queue to the state loop: sending never blocks; before the loop starts and
// after it ended, messages are dropped.
class RetroChannel {
 public:
  void send(RetroMessage message) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    queue_.push_back(std::move(message));
    changed_.notify_one();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Closing is final: a later open() does not clear `closed_`, so receive() keeps answering none.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    closed_ = true;
    changed_.notify_all();
  }
  std::optional<RetroMessage> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // Tested before the queue is read, so messages still waiting at close() are not delivered and
    // the loop ends without working them off.
    if (closed_) return std::nullopt;
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RetroMessage> queue_;
  bool open_ = false;
  bool closed_ = false;
};

// One station's buffer together with what its thread and the state loop share. `station` has to
// stay declared before `buffer`: members are initialised in declaration order, and the buffer's
// settings are read from the station's id and bitrate.
struct RetroCapture {
  RetroCapture(Station s, std::shared_ptr<RetroChannel> c)
      : station(std::move(s)),
        id(next_capture_id.fetch_add(1)),
        channel(std::move(c)),
        buffer(engine_settings_for_station(station.id), byte_rate_for_bitrate(station.bitrate)) {}

  Station station;
  std::uint64_t id;
  std::shared_ptr<RetroChannel> channel;
  std::stop_source stop;
  // The token of the save this capture is wanted for, 0 for none. Atomic because Retro::save,
  // cancel and stop_capture set it without holding the capture's mutex.
  std::atomic<std::uint64_t> saveToken{0};
  std::mutex mutex;
  RetroBuffer buffer;  // under `mutex`

  // Under `mutex`.
  void post() {
    // Sending while the mutex is held keeps the events in the channel in the order in which the
    // buffer produced them, even when a pool job and the capture thread post in turn.
    for (auto& event : buffer.take_outbox())
      channel->send(RetroMessage{.type = RetroMessage::Type::event, .event = std::move(event), .captureId = id});
  }
  // Under `mutex`: the capture is over, nothing more is buffered.
  void end_with(Kind kind) {
    stop.request_stop();
    buffer.done = true;
    buffer.discard_save_file();
    // Queued after discard_save_file, so that anything that call puts in the outbox reaches the
    // loop before the closing event.
    buffer.outbox.push_back(RetroEvent{.kind = kind});
    post();
  }
};

using CapturePtr = std::shared_ptr<RetroCapture>;

// What the front end sees of a save. It is passed on by copy, so the finalizing job works without
// State::mutex.
struct RetroJob {
  Station station;
  std::optional<std::string> title;
  bool truncated = false;
  Phase phase = Phase::capturing;

  std::string display_title() const { return title ? *title : station.name; }
};

// Takes the capture's mutex, usually with State::mutex already held; code holding a capture's
// mutex must therefore never reach for State::mutex.
void set_active(RetroCapture& capture, bool active) {
  std::lock_guard hold(capture.mutex);
  capture.buffer.set_active(active);
  capture.post();
}

// The stop request and the cleared token come before the lock, so the capture thread and a waiting
// run_save_body can notice them at once. `done` makes read_body drop a chunk it already holds,
// which would otherwise refill the buffer cleared here.
void stop_capture(RetroCapture& capture) {
  capture.stop.request_stop();
  capture.saveToken = 0;
  std::lock_guard hold(capture.mutex);
  capture.buffer.done = true;
  capture.buffer.discard_save_file();
  capture.buffer.chunks.clear();
  capture.buffer.pending.clear();
  capture.buffer.marks.clear();
  capture.post();
}

}  // namespace

// Everything the owner, the loop, the capture threads and the pool jobs share. Threads and jobs
// hold a shared_ptr to it, so it outlives the last of them.
struct Retro::State : std::enable_shared_from_this<Retro::State> {
  explicit State(ContextPtr context) : ctx(std::move(context)), channel(std::make_shared<RetroChannel>()) {}

  ContextPtr ctx;
  std::shared_ptr<RetroChannel> channel;
  std::atomic<bool> started{false};
  std::thread loop;
  std::stop_source closing;  // the owner is going: delayed work ends
  // Capture threads and pool jobs still running; the owner waits for them, they use the
  // context's clock.
  std::mutex threads_mutex;
  std::condition_variable threads_done;
  std::size_t live_threads = 0;

  void begin_work() {
    std::lock_guard hold(threads_mutex);
    ++live_threads;
  }
  void end_work() {
    std::lock_guard hold(threads_mutex);
    --live_threads;
    threads_done.notify_all();
  }
  // A job on the blocking pool that the owner's end waits for.
  void post(std::move_only_function<void()> job) {
    // Counted before the job is queued, not when it starts; otherwise the owner's end could find
    // zero while a job still waits in the pool.
    begin_work();
    ctx->blocking_pool().post([self = shared_from_this(), job = std::move(job)]() mutable {
      job();
      self->end_work();
    });
  }

  mutable std::mutex mutex;
  std::optional<Station> station;
  std::optional<RetroJob> job;
  std::string bufferTitle;
  // `current` belongs to the attached station, `jobCapture` to the running save. They are often
  // the same object and part when the listener changes station during a save, so each release
  // checks the other one first.
  CapturePtr current;
  CapturePtr jobCapture;
  // Raised by every accepted save and every finished job, so that the delayed clearing in
  // finish_job can tell whether its job is still the latest.
  std::uint64_t jobSequence = 0;
  std::uint8_t availability = 0;

  void send(RetroMessage message) { channel->send(std::move(message)); }
  void state_changed() { send(RetroMessage{.type = RetroMessage::Type::state_changed}); }
  void toast(std::string title, Toast kind) {
    send(RetroMessage{.type = RetroMessage::Type::toast, .title = std::move(title), .toast = kind});
  }

  // Under `mutex`.
  nlohmann::ordered_json snapshot() const {
    nlohmann::ordered_json json;
    json["stationId"] = station ? nlohmann::ordered_json(station->id) : nlohmann::ordered_json(nullptr);
    json["availability"] = availability_name(availability);
    json["bufferTitle"] = bufferTitle;
    if (job) {
      nlohmann::ordered_json j;
      j["station"] = station_json(job->station);
      j["title"] = job->title ? nlohmann::ordered_json(*job->title) : nlohmann::ordered_json(nullptr);
      j["truncated"] = job->truncated;
      j["phase"] = phase_name(job->phase);
      json["job"] = std::move(j);
    } else {
      json["job"] = nullptr;
    }
    json["bufferMinutes"] = 5;
    return json;
  }

  // Under `mutex`.
  void release_current() {
    // A capture that a save still needs only goes inactive and keeps running;
    // let_go_of_job_capture or cancel stops it later. Without that check, changing station would
    // cut off the track being saved.
    auto capture = std::exchange(current, nullptr);
    if (!capture) return;
    if (capture == jobCapture)
      set_active(*capture, false);
    else
      stop_capture(*capture);
  }

  // Under `mutex`.
  void finish_job(RetroJob finished, Phase phase) {
    // `finished` is a copy because callers pass `*job`, which is overwritten below. Phases without
    // a case of their own end in the failed toast.
    finished.phase = phase;
    Toast kind = Toast::failed;
    switch (phase) {
      case Phase::saved:
        kind = finished.truncated ? Toast::saved_truncated : Toast::saved;
        break;
      case Phase::already_in_library:
        kind = Toast::already_in_library;
        break;
      case Phase::stream_lost:
        kind = Toast::stream_lost;
        break;
      default:
        break;
    }
    toast(finished.display_title(), kind);
    job = std::move(finished);
    const auto sequence = ++jobSequence;
    // The final phase stays visible for four seconds, then the job goes. Example: save raises the
    // sequence to 1, finishing to 2; a new save within the four seconds makes it 3, so this timer,
    // holding 2, leaves the new job alone.
    post([self = shared_from_this(), sequence, phase] {
      if (!self->ctx->time().sleep_for(kClearFinalJobAfter, self->closing.get_token())) return;
      std::lock_guard hold(self->mutex);
      if (self->jobSequence == sequence && self->job && self->job->phase == phase) {
        self->job.reset();
        self->state_changed();
      }
    });
  }

  // Under `mutex`: the job's capture is done with the save.
  void let_go_of_job_capture() {
    // A capture that is still attached goes on buffering for the next save; one kept alive only
    // for the job is stopped.
    auto capture = std::exchange(jobCapture, nullptr);
    if (capture && capture != current) stop_capture(*capture);
  }

  // Runs on the loop thread. Events can arrive from a capture that has been replaced meanwhile, so
  // each is matched by id: availability and buffer title follow `current`, job events follow
  // `jobCapture`, and one capture may be both.
  void handle_event(const RetroEvent& event, std::uint64_t id) {
    std::lock_guard hold(mutex);
    const bool is_current = current && current->id == id;
    const bool is_job = jobCapture && jobCapture->id == id;
    switch (event.kind) {
      case Kind::ready:
        if (is_current) availability = 1;
        break;
      case Kind::unsupported:
        if (is_current) availability = 2;
        break;
      case Kind::failed:
        if (is_current) availability = 3;
        break;
      case Kind::title:
        if (is_current) bufferTitle = event.title.value_or("");
        break;
      case Kind::job_title:
        if (job && is_job) {
          job->title = event.title;
          job->truncated = event.truncated;
          if (event.truncated && event.title) toast(*event.title, Toast::truncated_start);
        }
        break;
      case Kind::captured:
        if (job && is_job) {
          let_go_of_job_capture();
          job->phase = Phase::saving;
          job->title = event.title;
          job->truncated = event.truncated;
          start_save_job(*job, event.path, event.contentType);
        } else {
          // The job was cancelled while this event waited in the queue, so nobody else will take
          // the file.
          std::error_code ignored;
          std::filesystem::remove(event.path, ignored);
        }
        break;
      case Kind::job_failed:
        if (job && is_job) {
          let_go_of_job_capture();
          finish_job(*job, event.reason == 1 ? Phase::stream_lost : Phase::failed);
        }
        break;
    }
  }

  void emit_state() {
    nlohmann::ordered_json json;
    {
      std::lock_guard hold(mutex);
      json = snapshot();
    }
    // Emitted after the lock is released: a listener that calls back into Retro would otherwise
    // block on the same mutex.
    ctx->emit("retro-state", std::move(json));
  }

  void run_loop() {
    set_thread_name("retro-status");
    while (auto message = channel->receive()) {
      switch (message->type) {
        case RetroMessage::Type::event:
          handle_event(message->event, message->captureId);
          emit_state();
          break;
        case RetroMessage::Type::state_changed:
          emit_state();
          break;
        case RetroMessage::Type::toast: {
          nlohmann::ordered_json json;
          json["kind"] = toast_name(message->toast);
          json["title"] = message->title;
          ctx->emit("retro-toast", std::move(json));
          break;
        }
      }
    }
  }

  void start_save_job(RetroJob snapshot, std::filesystem::path path, std::string content_type) {
    // Finalizing goes to the pool so that the loop can keep announcing states and toasts
    // meanwhile.
    post([self = shared_from_this(), snapshot = std::move(snapshot), path = std::move(path),
                               content_type = std::move(content_type)]() mutable {
      self->run_save_job(std::move(snapshot), std::move(path), std::move(content_type));
    });
  }

  void run_save_job(RetroJob snapshot, std::filesystem::path path, std::string content_type) {
    // Without a title the track is stored under the station name, a dash and the local date and
    // time, with a dot between hour and minute as in 20.15. `snapshot.title` stays empty, so the
    // toast shows the station name alone.
    std::optional<std::string> show;
    if (!snapshot.title)
      show = snapshot.station.name + " \u2013 " + local_time_text(ctx->time().now(), "%Y-%m-%d %H.%M");
    const std::string display = snapshot.title ? *snapshot.title : *show;
    ensure_app_folders();
    // This session gets no tasks and no registry entry; it only hands station, origin, show title
    // and content type to finalize_now.
    auto session = recording_session_new(snapshot.station, Origin::retro, show, {}, ctx->time());
    {
      std::lock_guard hold(session->mutex);
      session->container.contentType = content_type;
    }
    const auto outcome =
        finalize_now(*ctx, FinishedTrack{{std::move(path)}, display, snapshot.station.name, session, true});
    Phase phase = Phase::failed;
    if (outcome == FinalizeOutcome::stored) phase = Phase::saved;
    if (outcome == FinalizeOutcome::existing_kept) phase = Phase::already_in_library;
    // The job cannot have been replaced since the capture ended: while its phase is saving, save()
    // refuses a new one and cancel() does nothing.
    std::lock_guard hold(mutex);
    finish_job(std::move(snapshot), phase);
    state_changed();
  }

  void run_save_body(const CapturePtr& capture, std::uint64_t token) {
    if (capture->saveToken != token) {
      std::lock_guard hold(capture->mutex);
      capture->post();
      return;
    }
    ensure_app_folders();
    auto options = engine_settings_for_station(capture->station.id);
    std::lock_guard hold(capture->mutex);
    // Checked again under the lock, because a cancel may have come during the folder and settings
    // work. cancel() clears the token before it takes this mutex, so either the save does not
    // start here or cancel's discard_save_file runs after it and drops the file.
    if (capture->saveToken == token) capture->buffer.start_save(radio_tmp_dir(), options);
    capture->post();
  }
};

namespace {

// The capture thread of one attached station.
class CaptureRun {
 public:
  CaptureRun(ContextPtr ctx, CapturePtr capture)
      : ctx_(std::move(ctx)), capture_(std::move(capture)), stop_(capture_->stop.get_token()) {}

  // Resolves the address once, then alternates between connect() and reconnect_wait until the
  // capture is stopped, refused or given up. HLS addresses are unsupported, and schemes other than
  // http and https fail.
  void run() {
    auto& station = capture_->station;
    if (is_hls_url(station.streamUrl)) return end_with(Kind::unsupported);
    std::string url = station.streamUrl;
    if (is_playlist_url(url)) {
      // If the playlist cannot be fetched or names no stream, its own address is tried as the
      // stream.
      if (auto text = stations::fetch_playlist_text(url, stop_))
        if (auto first = first_stream_url(*text)) url = *first;
    }
    // The fetch may have ended because of a stop, and a stopped capture should not go on to report
    // a failure.
    if (stop_.stop_requested()) return;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return end_with(Kind::failed);
    url_ = std::move(url);
    client_.emplace(station_http_client(station.id));

    while (!stop_.stop_requested()) {
      if (connect() == Next::end) return;
      if (reconnect_wait(*ctx_, attempts_, std::nullopt, stop_) == WaitResult::give_up) {
        // request_stop answers true only to the call that makes the request, so a lost stream is
        // not reported for a capture that was already stopped.
        if (capture_->stop.request_stop()) {
          std::lock_guard hold(capture_->mutex);
          capture_->buffer.stream_lost();
          capture_->post();
        }
        return;
      }
    }
  }

 private:
  enum class Next { reconnect, end };

  void end_with(Kind kind) {
    std::lock_guard hold(capture_->mutex);
    capture_->end_with(kind);
  }

  // Makes one connection and reads it to its end. The loop runs at most twice, since the second
  // round is taken only while `winamp_` is false and sets it; later connections keep that user
  // agent.
  Next connect() {
    for (;;) {
      if (stop_.stop_requested()) return Next::end;
      HttpRequest request;
      request.url = url_;
      request.headers.add("User-Agent", std::string(winamp_ ? kWinampUserAgent : kRecorderUserAgent));
      request.headers.add("Icy-MetaData", "1");
      request.headers.add("Accept", "*/*");
      request.headers.add("Accept-Encoding", "identity");
      request.accept_icy_status = true;
      // A save takes the buffer as it stands: bytes still waiting in the socket would be missing
      // from its end, so this reader gathers for a quarter of a recording's second.
      request.read_gathering = kRetroReadGathering;
      const auto connected = ctx_->time().steady_now();
      StreamReader reader(*client_, std::move(request), ctx_->time(), stop_, kStreamDeadline);
      HttpResponseHead head;
      const auto outcome = reader.wait_head(head);
      if (outcome == StreamReader::Outcome::stopped) return Next::end;
      if (outcome != StreamReader::Outcome::ready) return Next::reconnect;

      const auto headers = stream_response_headers(head.headers);
      {
        std::lock_guard hold(capture_->mutex);
        capture_->buffer.contentType = headers.contentType;
        capture_->post();
      }
      // An HTML answer without a metadata interval is asked for again with the other user agent.
      // This comes before the status test, so a 404 with an HTML page gets the second try too.
      if (headers.metaint == 0 && std::string_view(headers.contentType).contains("html") && !winamp_) {
        winamp_ = true;
        continue;
      }
      if (head.status >= 400) return Next::reconnect;
      // Matched as parts of the content type: "application/ogg" is refused through "ogg", while
      // "audio/mpeg" matches none and passes. Refusal ends the capture for good instead of
      // reconnecting.
      static constexpr std::string_view kNotBuffered[] = {"mpegurl", "ogg", "opus", "flac", "vorbis", "html", "video"};
      const bool refused = std::ranges::any_of(kNotBuffered, [&](auto t) { return std::string_view(headers.contentType).contains(t); });
      if (refused || headers.metaint > kRetroMaxMetaint) {
        end_with(Kind::unsupported);
        return Next::end;
      }
      // Reset only once a response is accepted, so error statuses and refused connections do not
      // restart the count.
      attempts_ = 0;
      std::optional<IcyDemuxState> icy;
      // Made anew for each connection, because the metadata interval is counted from the start of
      // the response body.
      if (headers.metaint > 0) icy.emplace(headers.metaint);
      {
        std::lock_guard hold(capture_->mutex);
        capture_->buffer.begin_connection();
        capture_->post();
      }
      return read_body(reader, icy, connected);
    }
  }

  Next read_body(StreamReader& reader, std::optional<IcyDemuxState>& icy, Clock::SteadyTime connected) {
    std::string chunk;
    while (ctx_->time().steady_now() - connected <= kRenewAfter) {
      const auto outcome = reader.next_chunk(chunk);
      if (outcome == StreamReader::Outcome::stopped) return Next::end;
      if (outcome != StreamReader::Outcome::ready) return Next::reconnect;
      // Taken before the lock, so that waiting for a save or a station change does not shift the
      // arrival time of the chunk.
      const auto now = ctx_->time().steady_now();
      std::lock_guard hold(capture_->mutex);
      auto& buffer = capture_->buffer;
      if (buffer.done) continue;
      if (!icy) {
        buffer.append_audio(chunk, now);
      } else {
        split_icy_metadata(
            *icy, chunk, [&](std::string_view audio) { buffer.append_audio(audio, now); },
            [&](std::string text) {
              std::string title(trim_white_space(text));
              // Blank titles are not passed on to the buffer.
              if (!title.empty()) buffer.take_title(title);
            });
      }
      capture_->post();
    }
    return Next::reconnect;
  }

  ContextPtr ctx_;
  CapturePtr capture_;
  std::stop_token stop_;
  std::string url_;
  std::optional<HttpClient> client_;
  std::uint32_t attempts_ = 0;
  bool winamp_ = false;
};

}  // namespace

static void spawn_capture(const std::shared_ptr<Retro::State>& state, const CapturePtr& capture) {
  // Counted before the thread exists, for the same reason as in State::post. The thread is
  // detached, so this count is all the destructor has to wait on.
  state->begin_work();
  std::thread([state, capture] {
    set_thread_name("retro-puffer");
    CaptureRun(state->ctx, capture).run();
    state->end_work();
  }).detach();
}

Retro::Retro(ContextPtr ctx) : state_(std::make_shared<State>(std::move(ctx))) {}

Retro::~Retro() {
  // Wakes the four-second timers of finish_job first, so the wait at the end does not have to sit
  // them out.
  state_->closing.request_stop();
  {
    std::lock_guard hold(state_->mutex);
    state_->release_current();
    // release_current only sets a capture inactive when a save is using it, so the job's capture
    // has to be stopped separately.
    if (state_->jobCapture) stop_capture(*std::exchange(state_->jobCapture, nullptr));
  }
  // The state mutex must be free by now: the loop may be inside handle_event waiting for it, and
  // the join would never return.
  state_->channel->close();
  if (state_->loop.joinable()) state_->loop.join();
  std::unique_lock hold(state_->threads_mutex);
  // With the loop gone, no event starts new work. A save job that is still finishing posts its
  // timer before it is counted out itself, so the count cannot touch zero in between.
  state_->threads_done.wait(hold, [&] { return state_->live_threads == 0; });
}

// Later calls do nothing. The channel opens before the loop thread starts; what was sent earlier
// has been dropped.
void Retro::start() {
  if (state_->started.exchange(true)) return;
  state_->channel->open();
  state_->loop = std::thread([state = state_] { state->run_loop(); });
  state_->ctx->blocking_pool().post([] { cleanup_retro_temp_files(radio_tmp_dir()); });
}

nlohmann::ordered_json Retro::state() const {
  std::lock_guard hold(state_->mutex);
  return state_->snapshot();
}

// Attaching the station that is already attached changes nothing, even after its capture failed; a
// detach has to come first to try again.
void Retro::attach(const Station& station) {
  auto& s = *state_;
  std::lock_guard hold(s.mutex);
  if (s.current && s.current->station.id == station.id) return;
  s.release_current();
  s.station = station;
  s.bufferTitle.clear();
  // Back to a station whose save is still running: its capture is taken up again instead of
  // opening a second connection. It counts as ready at once, because save() accepts only ready
  // captures.
  if (s.jobCapture && s.jobCapture->station.id == station.id) {
    set_active(*s.jobCapture, true);
    s.current = s.jobCapture;
    s.availability = 1;
    s.state_changed();
    return;
  }
  s.availability = 0;
  // The new capture has a new id, so late events of the previous one no longer touch availability
  // or title.
  s.current = std::make_shared<RetroCapture>(station, s.channel);
  s.state_changed();
  spawn_capture(state_, s.current);
}

void Retro::detach() {
  auto& s = *state_;
  std::lock_guard hold(s.mutex);
  if (!s.current) return;
  s.release_current();
  s.station.reset();
  s.bufferTitle.clear();
  s.state_changed();
}

// True means that the save was accepted, not that it succeeded; the outcome follows as a toast.
// Refused unless the station is attached and ready, no other save is in progress and no registered
// recording of it runs. A finished job still on display may be replaced.
bool Retro::save(std::string_view station_id) {
  auto& s = *state_;
  CapturePtr capture;
  std::uint64_t token = 0;
  {
    std::lock_guard hold(s.mutex);
    if (!s.station || s.station->id != station_id || s.availability != 1) return false;
    if (s.job && (s.job->phase == Phase::capturing || s.job->phase == Phase::saving)) return false;
    if (is_station_recording(station_id) || !s.current) return false;
    ++s.jobSequence;
    s.job = RetroJob{*s.station, s.bufferTitle.empty() ? std::nullopt : std::optional(s.bufferTitle), false,
                     Phase::capturing};
    s.jobCapture = s.current;
    capture = s.current;
    // The token ties the pool job to this save. If it is cancelled and another begins before the
    // job runs, the old job finds a different token and starts nothing.
    token = next_save_token.fetch_add(1);
    capture->saveToken = token;
    s.state_changed();
  }
  s.post([self = state_, capture, token] { self->run_save_body(capture, token); });
  return true;
}

// Works only while the track is still being captured; once finalizing has begun the job runs to
// its end.
void Retro::cancel() {
  auto& s = *state_;
  std::lock_guard hold(s.mutex);
  if (!s.job || s.job->phase != Phase::capturing) return;
  if (auto capture = std::exchange(s.jobCapture, nullptr)) {
    capture->saveToken = 0;
    {
      std::lock_guard capture_hold(capture->mutex);
      capture->buffer.discard_save_file();
      capture->post();
    }
    // A capture that is no longer attached was running for this job alone.
    if (capture != s.current) stop_capture(*capture);
  }
  const auto title = s.job->display_title();
  s.job.reset();
  s.toast(title, Toast::cancelled);
  s.state_changed();
}

void cleanup_retro_temp_files(const std::filesystem::path& folder) {
  std::error_code error;
  // Looks at the folder itself, not at subfolders. A missing folder sets `error` and the loop is
  // not entered; a file that cannot be removed is passed over.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.size() >= 7 && name.starts_with(".retro_")) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace wc::radio
