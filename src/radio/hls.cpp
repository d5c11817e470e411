/*
 * Records an HLS stream by running FFmpeg as a child and passing its copied audio to the session.
 * A reader thread drains the child into FfmpegPipes, audio in one queue and opened addresses in
 * another, while the calling task takes chunks out and writes them. With timed titles, audio is
 * held back until a segment address turns up; the playlist is then fetched for that segment's
 * clock time, which starts the audio's timeline. HlsState carries the output format, playlist
 * address and timed queue from one run to the next.
 */
#include "radio/hls.hpp"

#include <pthread.h>

#include <boost/url/parse.hpp>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "core/process.hpp"
#include "core/time_text.hpp"
#include "core/white_space.hpp"
#include "core/tools.hpp"
#include "radio/capture.hpp"
#include "stations/stream_request.hpp"

namespace wc::radio {

namespace {

// Network input only: FFmpeg opens nothing but web addresses for the playlist, its
// variants, keys and segments.
constexpr std::string_view kProtocolWhitelist = "http,https,tcp,tls,crypto";
constexpr std::size_t kOutputRead = 16 * 1024;
// With chunks of at most 16 KiB, a full queue holds 1 MiB before the reader has to wait.
constexpr std::size_t kOutputQueueChunks = 64;
// Past this much held audio the task stops waiting for a segment address and writes without one.
constexpr std::size_t kPendingAudioLimit = 4 * 1024 * 1024;
// A timeline that continues an earlier run starts one AAC frame after its last audio.
constexpr double kTimelineGap = 0.022;
constexpr auto kStopCheck = std::chrono::milliseconds(250);

// Relative addresses, other schemes and addresses with an empty host are all refused.
bool is_web_host_address(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const auto scheme = parsed->scheme_id();
  return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) && parsed->has_authority() &&
         !parsed->host().empty();
}

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// The whole text must be a number: "12x" fails, yet leaves 12 in `value`, so callers must not use
// `value` after a false return.
template <class T>
bool read_number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The last path segment of an address, without query or fragment.
std::string_view segment_key(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  const auto slash = address.rfind('/');
  return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// The decimal number just before the key's extension ("seg0042.ts" gives 42).
std::optional<std::uint64_t> key_number(std::string_view key) {
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto start = dot;
  while (start > 0 && key[start - 1] >= '0' && key[start - 1] <= '9') --start;
  std::uint64_t value = 0;
  // A key without digits before the dot, or with a number beyond 64 bits, gives none.
  if (start == dot || !read_number(key.substr(start, dot - start), value)) return std::nullopt;
  return value;
}

// Between FFmpeg's reader thread and the recording task: output chunks in a bounded queue,
// the addresses FFmpeg opened in an unbounded one.
class FfmpegPipes {
 public:
  enum class Receive { chunk, closed, timed_out, stopped };

  // Blocks while the queue is full; false once the receiver has gone.
  bool push_chunk(std::string chunk) {
    std::unique_lock lock(mutex_);
    // This wait has no time limit, so the receiver must call receiver_gone before it joins the
    // reader thread.
    changed_.wait(lock, [&] { return receiverGone_ || chunks_.size() < kOutputQueueChunks; });
    if (receiverGone_) return false;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }
  void push_address(std::string address) {
    std::lock_guard lock(mutex_);
    if (wantAddresses_) addresses_.push_back(std::move(address));
  }
  void writer_done() {
    std::lock_guard lock(mutex_);
    writerDone_ = true;
    changed_.notify_all();
  }
  void receiver_gone() {
    std::lock_guard lock(mutex_);
    receiverGone_ = true;
    changed_.notify_all();
  }
  // The task no longer looks at addresses; the reader drops them from now on.
  void ignore_addresses() {
    std::lock_guard lock(mutex_);
    wantAddresses_ = false;
    addresses_.clear();
  }
  std::deque<std::string> take_addresses() {
    std::lock_guard lock(mutex_);
    return std::exchange(addresses_, {});
  }

  // The next chunk within `limit` on `clock`, the stop looked at every 250 ms or sooner.
  Receive receive(std::string& chunk, Clock& clock, Clock::Duration limit, std::stop_token stop) {
    // The deadline is fixed once, so wake-ups without a chunk do not extend it.
    const auto deadline = clock.steady_now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop.stop_requested()) return Receive::stopped;
      // Chunks are looked at before writerDone_, so audio queued before FFmpeg ended is still
      // delivered ahead of `closed`.
      if (!chunks_.empty()) {
        chunk = std::move(chunks_.front());
        chunks_.pop_front();
        changed_.notify_all();
        return Receive::chunk;
      }
      if (writerDone_) return Receive::closed;
      if (clock.steady_now() >= deadline) return Receive::timed_out;
      // The deadline runs on `clock` but this wait runs on real time, so it wakes regularly to
      // compare the two again.
      changed_.wait_for(lock, stop, kStopCheck, [&] { return !chunks_.empty() || writerDone_; });
    }
  }

 private:
  std::mutex mutex_;
  // The _any variant is needed for the wait that takes a stop token.
  std::condition_variable_any changed_;
  std::deque<std::string> chunks_;
  std::deque<std::string> addresses_;
  bool writerDone_ = false;
  bool receiverGone_ = false;
  bool wantAddresses_ = true;
};

// Runs on its own thread until the child's output ends, a read fails or the receiver leaves.
// Standard error is read along with the audio, as FFmpeg would block once an undrained pipe filled
// up.
void read_ffmpeg(ChildProcess& child, FfmpegPipes& pipes, const CancelToken& cancel) {
  ::pthread_setname_np(::pthread_self(), "hls-ffmpeg");
  LineSplitter lines;
  auto on_line = [&](std::string_view line) {
    if (auto address = ffmpeg_opening_address(line)) pipes.push_address(std::move(*address));
  };
  RunOptions options;
  options.cancel = cancel;
  bool open = true;
  while (open) {
    const auto read = child.read(options);
    if (read.kind != ReadResult::Kind::data) break;
    if (read.stream == OutputStream::err) {
      lines.feed(read.bytes, on_line);
      continue;
    }
    // Large reads are cut to the chunk size the queue limit counts on: 40,000 bytes become 16,384,
    // 16,384 and 7,232. A refused chunk ends both loops.
    for (std::size_t at = 0; open && at < read.bytes.size(); at += kOutputRead)
      open = pipes.push_chunk(std::string(read.bytes.substr(at, kOutputRead)));
  }
  // Reached from every way out of the loop; without it the receiver would see a finished child as
  // a time-out.
  pipes.writer_done();
}

// The media playlist read for the time of FFmpeg's first segment.
std::optional<double> fetch_segment_time(const RadioContext& ctx, const std::string& playlist_url,
                                         std::string_view segment, std::stop_token stop) {
  // The address may have come from FFmpeg's log, so it is checked again before our own HTTP client
  // requests it.
  if (!is_web_host_address(playlist_url)) return std::nullopt;
  HttpRequest request;
  request.url = playlist_url;
  request.max_body_bytes = stations::kPlaylistMaxBytes;
  const auto response = ctx.http().perform(request, stop);
  // A cut-off playlist may lack the wanted segment, so it counts as no answer.
  if (!response || response->truncated) return std::nullopt;
  return hls_segment_time(stations::utf8_lossy(response->body), segment);
}

// One FFmpeg run's audio on its way to the splitter: held back until the segment time is
// known (timing mode), then stamped on the segment's timeline or written as it comes.
struct RunAudio {
  const RadioContext& ctx;
  const SessionPtr& session;
  HlsState& state;
  bool timingPending = false;
  std::string pendingAudio;
  std::optional<double> segmentTime;
  std::optional<AdtsFrameBuffer> timeline;

  void write(std::string_view bytes) {
    // Without a timeline the bytes go out unstamped; with one they are split into ADTS frames,
    // queued with their times and handed to the splitter.
    if (!timeline) {
      write_audio_chunk(ctx, session, bytes);
      return;
    }
    queue_timed_chunks(state.queue, split_adts_frames(*timeline, bytes));
    split_scheduler(ctx, session, state.queue, false);
  }

  void write_pending() {
    // Settles the timeline once, then releases the held audio through write. The segment's own
    // time wins; failing that, the run continues the last queued time, so 100.0 gives a start of
    // 100.022. With neither, the run stays untimed.
    timingPending = false;
    if (segmentTime)
      timeline = AdtsFrameBuffer{.bytes = {}, .time = *segmentTime};
    else if (state.queue.lastQueuedTime)
      timeline = AdtsFrameBuffer{.bytes = {}, .time = *state.queue.lastQueuedTime + kTimelineGap};
    const auto bytes = std::exchange(pendingAudio, {});
    if (!bytes.empty()) write(bytes);
  }
};

}  // namespace

std::vector<std::string> ffmpeg_hls_args(std::string_view url, HlsFormat format, bool timing) {
  std::vector<std::string> args;
  // Timing needs the "Opening" lines, which FFmpeg logs at info level; the periodic progress
  // output of that level is switched off.
  if (timing) args.emplace_back("-nostats");
  for (std::string_view a : {"-nostdin", "-hide_banner", "-loglevel"}) args.emplace_back(a);
  args.emplace_back(timing ? "info" : "error");
  args.emplace_back("-user_agent");
  args.emplace_back(kRecorderUserAgent);
  args.emplace_back("-protocol_whitelist");
  args.emplace_back(kProtocolWhitelist);
  args.emplace_back("-i");
  args.emplace_back(url);
  // Only the first audio stream is taken, and it is copied without re-encoding, so the output
  // format has to suit the stream's codec.
  for (std::string_view a : {"-map", "0:a:0", "-vn", "-c:a", "copy", "-f"}) args.emplace_back(a);
  args.emplace_back(format == HlsFormat::adts ? "adts" : "mp3");
  // Audio goes to standard output, which keeps it apart from the log on standard error.
  args.emplace_back("pipe:1");
  return args;
}

std::optional<std::string> ffmpeg_opening_address(std::string_view line) {
  constexpr std::string_view kOpening = "Opening '";
  const auto start = line.find(kOpening);
  if (start == std::string_view::npos) return std::nullopt;
  const auto rest = line.substr(start + kOpening.size());
  // An address may itself contain quotes, so a quote closes it only when "for reading" follows. In
  // "Opening 'it's.ts' for reading" the quote after "it" is passed over and the result is
  // "it's.ts".
  for (auto quote = rest.find('\''); quote != std::string_view::npos; quote = rest.find('\'', quote + 1)) {
    auto after = rest.substr(quote + 1);
    while (!after.empty() && is_blank_char(after.front())) after.remove_prefix(1);
    if (after.starts_with("for reading")) {
      if (quote == 0) return std::nullopt;
      return std::string(rest.substr(0, quote));
    }
  }
  return std::nullopt;
}

std::optional<double> hls_segment_time(std::string_view media_playlist, std::string_view segment_url) {
  struct Segment {
    std::string_view key;
    double time;
    double duration;
  };
  std::vector<Segment> segments;
  std::optional<double> running;
  double duration = 0;
  while (!media_playlist.empty()) {
    const auto end = media_playlist.find('\n');
    const auto line = trim_white_space(media_playlist.substr(0, end));
    media_playlist.remove_prefix(end == std::string_view::npos ? media_playlist.size() : end + 1);
    if (line.starts_with("#EXT-X-PROGRAM-DATE-TIME:")) {
      // 25 is the length of the tag; an unreadable date leaves the running clock as it was.
      if (auto time = parse_rfc3339_seconds(trim_white_space(line.substr(25)))) running = *time;
    } else if (line.starts_with("#EXTINF:")) {
      auto value = line.substr(8);
      value = trim_white_space(value.substr(0, value.find(',')));
      // Reset explicitly, since a partly read number would otherwise stay in `duration`.
      if (!read_number(value, duration)) duration = 0;
    } else if (line.empty() || line.starts_with('#')) {
    } else if (running) {
      segments.push_back(Segment{segment_key(line), *running, duration});
      *running += duration;
    }
  }
  if (segments.empty()) return std::nullopt;

  const auto key = segment_key(segment_url);
  for (const auto& segment : segments)
    if (segment.key == key) return segment.time;
  // Not listed (the playlist has moved on): count segments from the first listed one.
  const auto wanted = key_number(key);
  const auto first = key_number(segments.front().key);
  if (!wanted || !first) return std::nullopt;
  // Converted before subtracting, so an earlier segment gives a negative step and not an unsigned
  // wrap. If seg10.ts is listed first at 1000 with 6 seconds, seg8.ts gives -2 * 6 + 1000 = 988.
  const double steps = static_cast<double>(*wanted) - static_cast<double>(*first);
  return steps * segments.front().duration + segments.front().time;
}

HlsRunResult run_hls_pass(const RadioContext& ctx, const SessionPtr& session, const std::string& url,
                          HlsState& state) {
  HlsRunResult result;
  const auto stop = session->stop.get_token();
  // Every return passes through here. Until some run has delivered audio, an empty run switches
  // between ADTS and MP3, so the caller's next run tries the other; after that the format stays.
  auto finish = [&] {
    if (result.delivered)
      state.formatConfirmed = true;
    else if (!state.formatConfirmed)
      state.outputFormat = state.outputFormat == HlsFormat::adts ? HlsFormat::mp3 : HlsFormat::adts;
    return result;
  };

  if (state.mediaPlaylistUrl.empty()) state.mediaPlaylistUrl = url;
  bool timing = false;
  {
    // `timed` is shared session state, so it is read under the lock. Timing is limited to ADTS
    // because the timeline is advanced by splitting ADTS frames.
    std::lock_guard lock(session->mutex);
    timing = session->timed.has_value() && state.outputFormat == HlsFormat::adts;
  }
  if (!is_web_host_address(url)) return finish();
  auto command = ffmpeg_command();
  if (!command) return finish();
  for (auto& arg : ffmpeg_hls_args(url, state.outputFormat, timing)) command->arg(std::move(arg));
  auto child = ChildProcess::start(*command);
  if (!child) return finish();

  FfmpegPipes pipes;
  // Nobody would collect the addresses of an untimed run, and their queue has no limit.
  if (!timing) pipes.ignore_addresses();
  CancelToken cancel;
  std::thread reader;
  try {
    reader = std::thread([&] { read_ffmpeg(*child, pipes, cancel); });
  } catch (const std::system_error&) {
    // No reader exists to drain the child, so it is ended and reaped here.
    child->terminate_tree();
    child->wait();
    return finish();
  }

  {
    std::lock_guard lock(session->mutex);
    begin_stream_format(session->container, state.outputFormat == HlsFormat::mp3 ? "audio/mpeg" : "audio/aac");
    // The format is the one we asked FFmpeg for, so no sniffing of the audio is needed.
    session->container.sniffDone = true;
    open_temp_file(*session);
  }

  RunAudio audio{ctx, session, state};
  audio.timingPending = timing;
  std::optional<std::string> segment;
  auto take_addresses = [&] {
    for (auto& address : pipes.take_addresses()) {
      // The latest playlist address wins, so a variant opened after the master playlist replaces
      // it. Of the other addresses only the first is kept, as the held audio begins there.
      if (address.find(".m3u8") != std::string::npos)
        state.mediaPlaylistUrl = std::move(address);
      else if (!segment)
        segment = std::move(address);
    }
  };
  auto settle_timing = [&] {
    // From here on the reader drops addresses, so the queue cannot grow during the rest of the
    // run.
    pipes.ignore_addresses();
    // A stop skips the download, but the audio already held is still written.
    if (segment && !stop.stop_requested())
      audio.segmentTime = fetch_segment_time(ctx, state.mediaPlaylistUrl, *segment, stop);
    audio.write_pending();
  };

  for (;;) {
    std::string chunk;
    const auto got = pipes.receive(chunk, ctx.time(), kStreamDeadline, stop);
    if (got == FfmpegPipes::Receive::stopped) result.stopped = true;
    if (got != FfmpegPipes::Receive::chunk) break;
    result.delivered = true;
    if (!audio.timingPending) {
      audio.write(chunk);
      continue;
    }
    // Audio is stored before the addresses are looked at, so this chunk is part of what
    // settle_timing releases.
    audio.pendingAudio.append(chunk);
    take_addresses();
    if (segment || audio.pendingAudio.size() > kPendingAudioLimit) settle_timing();
  }

  // The order matters: a reader blocked on a full queue is released first, then its read is
  // cancelled and the child ended. Only then can join return. The child and the pipes must outlive
  // the thread, which refers to both.
  pipes.receiver_gone();
  cancel.cancel();
  child->terminate_tree();
  reader.join();
  child->wait();
  // A short run can end before its timing was settled; its held audio would be lost without this
  // step.
  if (audio.timingPending) {
    // The reader has ended: every address FFmpeg logged is in by now.
    take_addresses();
    settle_timing();
  }
  return finish();
}

}  // namespace wc::radio
