/*
 * Runs one recording from the station's address to its last saved track. `record_station` copies
 * what it needs from the session, resolves the address, and then repeats plain or HLS passes; each
 * pass answers whether another follows, and may change the address, the user agent or the kind of
 * stream for it. Audio and titles go to the splitter, which works on the session shared with other
 * threads, so session fields are touched under its mutex. Whatever ends the loop, `finish_task`
 * closes the last file and reports the end.
 */
#include "radio/capture.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <thread>
#include <utility>
#include <variant>

#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "radio/codes.hpp"
#include "radio/containers.hpp"
#include "radio/finalize.hpp"
#include "radio/hls.hpp"
#include "radio/registry.hpp"
#include "radio/splitter.hpp"
#include "radio/stream_reader.hpp"
#include "radio/title_sources.hpp"
#include "stations/stream_request.hpp"

namespace wc::radio {

namespace {

constexpr std::string_view kThreadName = "aufnahme";
// With waits of 2 and 4 seconds and then eleven of 5, a dead station is given up after about 61
// seconds of waiting.
constexpr std::uint32_t kWaitsBeforeGivingUp = 13;
// Playlists that lead to playlists are followed this deep; deeper ones are read as audio.
constexpr std::uint32_t kPlaylistDepthLimit = 2;

enum class Next { again, end };

// What the recording task keeps from pass to pass.
struct CaptureTask {
  // Only the recording thread uses this struct, so its own fields need no lock; what `session`
  // points to is shared and does.
  ContextPtr ctx;
  SessionPtr session;
  std::stop_token stop;
  Station station;
  HttpClient client;
  std::string url;
  bool isHls = false;
  std::uint32_t playlistDepth = 0;
  // Waits since audio last arrived; both kinds of pass set it back to 0 when they deliver some.
  std::uint32_t attempts = 0;
  // Stays set once a server has refused the first agent, so later reconnects go straight to the
  // accepted one.
  bool useWinampAgent = false;
  std::optional<std::int64_t> plannedEnd;
  HlsState hls;
};

// Takes the session mutex itself, so callers must not hold it.
void set_error(RecordingSession& s, const char* code) {
  std::lock_guard hold(s.mutex);
  s.errorMessage = code;
}

// Sleeps for the back-off and turns its result into the loop's answer. A null message leaves an
// earlier `errorMessage` as it was.
Next wait_before_next_pass(CaptureTask& task, const char* message_on_giving_up) {
  if (reconnect_wait(*task.ctx, task.attempts, task.plannedEnd, task.stop) == WaitResult::proceed) return Next::again;
  if (message_on_giving_up) set_error(*task.session, message_on_giving_up);
  return Next::end;
}

void close_connection_file(RecordingSession& s) {
  std::lock_guard hold(s.mutex);
  s.finishedFiles = close_temp_file(s);
}

// Settles the address before the first connection. If a playlist cannot be fetched, the address
// stays as it is, and `plain_pass` can still recognise the playlist by its content type.
void resolve_address(CaptureTask& task) {
  task.url = task.station.streamUrl;
  const std::string extension = url_path_extension(task.url);
  if (extension == "m3u8") {
    task.isHls = true;
  } else if (extension == "pls" || extension == "m3u") {
    auto text = stations::fetch_playlist_text(task.url, task.stop);
    if (!text) return;
    // "#EXT-X-" tags occur only in HLS playlists. Such a text is itself the stream description, so
    // the address is kept rather than replaced by its first entry.
    if (std::string_view(*text).contains("#EXT-X-")) {
      task.isHls = true;
    } else if (auto first = first_stream_url(*text)) {
      task.url = *first;
      task.isHls = is_hls_url(task.url);
    }
  }
}

// Has to run after `resolve_address`, which sets `isHls` and may replace the address. The resolved
// address is tried first, then the station's own, as either may carry the service id.
void start_timed_titles(CaptureTask& task, const EngineSettings& engine) {
  if (!task.isHls || !engine.bbcTitles) return;
  auto service = bbc_service_id(task.url);
  if (!service) service = bbc_service_id(task.station.streamUrl);
  if (!service) return;
  {
    // The title state is in place before the poller starts, since both share the session.
    std::lock_guard hold(task.session->mutex);
    task.session->timed = TimedTitleState{};
  }
  spawn_bbc_poller(task.ctx, task.session, *service);
}

// One title out of the ICY metadata.
void take_icy_title(CaptureTask& task, std::string_view text) {
  const std::string title(trim_white_space(text));
  {
    std::lock_guard hold(task.session->mutex);
    // Servers repeat the current title in many metadata blocks; only a real change moves the time
    // stamp. The title itself is passed on either way, after the lock is released.
    if (!title.empty() && title != task.session->trackTitle)
      task.session->titleChangedAt = task.ctx->time().steady_now();
  }
  apply_stream_title(*task.ctx, task.session, title);
}

// Audio of one plain-stream connection on its way to the splitter.
struct AudioRoute {
  // Lives for one connection: a reconnect may bring another format, so the first bytes are
  // examined afresh and an Ogg reader is made anew.
  bool sniffed = false;
  bool arrived = false;
  std::optional<OggTitleReader> ogg;
};

void route_ogg_item(CaptureTask& task, OggItem& item) {
  auto& s = *task.session;
  if (auto* audio = std::get_if<OggAudio>(&item)) {
    write_audio_chunk(*task.ctx, task.session, audio->bytes);
  } else if (auto* found = std::get_if<OggTitle>(&item)) {
    std::string title;
    {
      std::lock_guard hold(s.mutex);
      s.titleChangedAt = task.ctx->time().steady_now();
      // A blank Ogg title is replaced by the station's name.
      title = is_blank(found->text) ? s.station.name : found->text;
    }
    apply_stream_title(*task.ctx, task.session, title);
  } else if (auto* header = std::get_if<OggHeader>(&item)) {
    std::lock_guard hold(s.mutex);
    // The header is kept with the container because Ogg audio cannot be decoded without its codec
    // headers, which the stream sends only at the start.
    s.container.oggHeader = std::move(header->bytes);
    if (!header->codec.empty()) s.container.contentType = "audio/ogg; codecs=" + header->codec;
  }
}

void take_audio(CaptureTask& task, AudioRoute& route, std::string_view bytes) {
  // Two metadata blocks in a row leave no audio between them; an empty piece must neither reset
  // the back-off nor use up the one look at the stream's start.
  if (bytes.empty()) return;
  if (!route.arrived) {
    // Only audio that really arrived makes a connection count as good.
    route.arrived = true;
    task.attempts = 0;
  }
  if (!route.sniffed) {
    route.sniffed = true;
    std::lock_guard hold(task.session->mutex);
    auto sniff = sniff_stream_start(task.session->container, bytes);
    if (sniff.refresh_engine) refresh_session_engine(*task.session);
    if (sniff.ogg) route.ogg.emplace();
  }
  if (!route.ogg) {
    write_audio_chunk(*task.ctx, task.session, bytes);
    return;
  }
  // The bytes that were sniffed go through the reader too, so the Ogg headers at the very start
  // are not lost.
  for (auto& item : route.ogg->feed(bytes)) route_ogg_item(task, item);
}

// Reads one connection to its end. A stop leaves the temporary file open for `finish_task`; a
// broken connection closes it here and leads to the next wait.
Next read_audio_body(CaptureTask& task, StreamReader& reader, const StreamHeaders& headers, bool playlist_type) {
  auto& s = *task.session;
  {
    std::lock_guard hold(s.mutex);
    begin_stream_format(s.container, headers.contentType);
    s.icyMetadata = headers.metaint > 0;
    open_temp_file(s);
  }
  // Without a metadata interval the body is pure audio. With one, the state outlives the chunk, as
  // a metadata block may be split across two reads.
  std::optional<IcyDemuxState> icy;
  if (headers.metaint > 0) icy.emplace(headers.metaint);
  AudioRoute route;
  std::string chunk;  // one buffer for the whole connection, handed back and forth with the reader
  // The audio between two metadata blocks of one chunk is joined and written once; a title
  // first takes the audio before it, so the cut stays at its byte.
  std::string audio;
  auto take_joined_audio = [&] {
    take_audio(task, route, audio);
    audio.clear();
  };
  for (;;) {
    auto outcome = reader.next_chunk(chunk);
    if (outcome == StreamReader::Outcome::stopped) return Next::end;
    if (outcome != StreamReader::Outcome::ready) break;
    if (!icy) {
      take_audio(task, route, chunk);
      continue;
    }
    split_icy_metadata(
        *icy, chunk, [&](std::string_view piece) { audio.append(piece); },
        [&](std::string title) {
          // For a chunk of audio A, a title and audio B, A is written under the old title, the
          // title is applied, and B follows after the split.
          take_joined_audio();
          take_icy_title(task, title);
        });
    take_joined_audio();
  }
  if (task.stop.stop_requested()) return Next::end;
  // The track goes on in the next connection's file.
  close_connection_file(s);
  // A playlist type gets here only when the depth limit was passed, and reconnecting would fetch
  // the same playlist again, so the task ends.
  if (playlist_type) {
    set_error(s, codes::kStreamInterrupted);
    return Next::end;
  }
  return wait_before_next_pass(task, codes::kStreamInterrupted);
}

// Replaces the task's address with the playlist's first stream, or switches to HLS at the same
// address. The next pass follows without a wait.
Next follow_playlist(CaptureTask& task, StreamReader& reader) {
  ++task.playlistDepth;
  std::string body;
  auto outcome = reader.read_text(body, stations::kPlaylistMaxBytes);
  if (outcome == StreamReader::Outcome::stopped) return Next::end;
  // A body that was not read to its end counts as empty, so a half-read address is never used; the
  // task then ends for want of a stream.
  if (outcome != StreamReader::Outcome::ended) body.clear();
  const std::string text = stations::utf8_lossy(body);
  if (std::string_view(text).contains("#EXT-X-")) {
    task.isHls = true;
    return Next::again;
  }
  auto next = first_stream_url(text);
  if (!next) {
    set_error(*task.session, codes::kStreamInterrupted);
    return Next::end;
  }
  task.url = *next;
  task.isHls = is_hls_url(task.url);
  return Next::again;
}

Next plain_pass(CaptureTask& task) {
  HttpRequest request;
  request.url = task.url;
  request.headers.add("User-Agent", std::string(task.useWinampAgent ? kWinampUserAgent : kRecorderUserAgent));
  request.headers.add("Icy-MetaData", "1");
  request.headers.add("Accept", "*/*");
  // The metadata interval counts bytes of the body as sent, so a compressed answer would put the
  // title blocks in the wrong places.
  request.headers.add("Accept-Encoding", "identity");
  // Older SHOUTcast servers answer "ICY 200 OK" in place of an HTTP status line.
  request.accept_icy_status = true;
  StreamReader reader(task.client, std::move(request), task.ctx->time(), task.stop, kStreamDeadline);

  HttpResponseHead head;
  switch (reader.wait_head(head)) {
    case StreamReader::Outcome::ready:
      break;
    case StreamReader::Outcome::stopped:
      return Next::end;
    default:
      return wait_before_next_pass(task, nullptr);
  }

  const auto headers = stream_response_headers(head.headers);
  const bool refused = head.status < 200 || head.status > 299;
  // A web page in place of a stream: some servers show one to browsers and the stream to
  // players. It is never recorded; once the player's agent was tried it is a failed answer.
  const bool web_page = !refused && std::string_view(headers.contentType).contains("html");
  if (refused || web_page) {
    // The first refusal switches the agent and tries again at once, without using up a wait; from
    // the second on the usual back-off applies.
    if (!task.useWinampAgent) {
      task.useWinampAgent = true;
      return Next::again;
    }
    return wait_before_next_pass(task, codes::kStreamInterrupted);
  }

  const bool playlist_type = std::string_view(headers.contentType).contains("mpegurl") || std::string_view(headers.contentType).contains("scpls");
  // `playlistDepth` counts playlists already followed, so 0, 1 and 2 pass here and a fourth
  // playlist is read as audio.
  if (playlist_type && task.playlistDepth <= kPlaylistDepthLimit) return follow_playlist(task, reader);
  return read_audio_body(task, reader, headers, playlist_type);
}

// One run over the HLS stream. `task.hls` carries the playlist address, the queue and the output
// format over to the next run.
Next hls_pass(CaptureTask& task) {
  if (task.hls.mediaPlaylistUrl.empty()) task.hls.mediaPlaylistUrl = task.url;
  const auto run = run_hls_pass(*task.ctx, task.session, task.url, task.hls);
  if (run.stopped || task.stop.stop_requested()) return Next::end;
  if (run.delivered) {
    task.attempts = 0;
    // Once a format has delivered audio it is kept, so a later outage does not switch it; until
    // then each empty run tries the other one.
    task.hls.formatConfirmed = true;
  } else if (!task.hls.formatConfirmed) {
    // Some servers' audio only comes out in the other container.
    task.hls.outputFormat = task.hls.outputFormat == HlsFormat::adts ? HlsFormat::mp3 : HlsFormat::adts;
  }
  close_connection_file(*task.session);
  return wait_before_next_pass(task, codes::kStreamInterrupted);
}

// The single way out of the task: the last track is finished before the session leaves.
void finish_task(CaptureTask& task) {
  // Read before the stop is requested below; afterwards it would be false for every ending.
  const bool ended_naturally = !task.stop.stop_requested();
  // The end-time watchdog and the title pollers live as long as the stop is not requested;
  // a task that gave up must end them too, before they offer titles to a finished session.
  task.session->stop.request_stop();
  auto& s = *task.session;
  const RadioContext& ctx = *task.ctx;
  // Queued HLS titles are settled first, while the session's file is still open, because they may
  // still split it.
  if (!task.hls.queue.entries.empty()) split_scheduler(ctx, task.session, task.hls.queue, true);

  SplitFiles last;
  std::string last_title;
  std::string station_name;
  bool keep = true;
  {
    std::lock_guard hold(s.mutex);
    // Titles and buffers are taken out and the file closed under one lock, so other threads see
    // the session either before or after its last track.
    auto pending = std::exchange(s.pendingTitle, std::nullopt);
    s.leadOutRemaining = 0;
    s.nextTrackHead.clear();
    s.leadOutBuffer.clear();
    auto interlude = std::exchange(s.interludeTitle, std::nullopt);
    auto files = close_temp_file(s);
    if (interlude) {
      // With an interlude open, the files hold both an interlude and a song and are divided;
      // otherwise everything belongs to the song.
      last = split_finished_files(std::move(files), interlude, s.interludeIndex, s.songResumed);
    } else {
      last.song = std::move(files);
    }
    // A manual recording in which no song was seen is saved as one show under a generated title.
    const bool untitled_show = !s.fullShowTitle && s.origin == Origin::manual && !s.songSeen;
    if (untitled_show || (s.fullShowTitle && s.fullShowTitle->empty()))
      s.fullShowTitle = full_show_title(s, ctx.time());
    // A show title wins over a title still waiting for its cut, and that one over the current
    // track's.
    last_title = s.fullShowTitle ? *s.fullShowTitle : pending ? *pending : s.trackTitle;
    station_name = s.station.name;
    // A track with a failed write in it is not kept.
    keep = !s.aborted && !file_save_failed(s) && (pending || s.fullShowTitle || !s.hooks.discard_last_track);
  }

  if (!keep) {
    delete_files(last.song);
    delete_files(last.interlude);
  } else {
    // The interlude is finalised before the song, and both outside the mutex.
    if (!last.interlude.empty())
      finalize_now(ctx, FinishedTrack{std::move(last.interlude), *last.interludeTitle, station_name, task.session});
    if (!last.song.empty()) {
      if (is_blank(last_title)) last_title = station_name;
      finalize_now(ctx, FinishedTrack{std::move(last.song), last_title, station_name, task.session});
    }
  }

  Origin origin;
  std::function<void(bool)> ended;
  {
    std::lock_guard hold(s.mutex);
    origin = s.origin;
    // Taking the hook out under the lock means it runs at most once, and it is called with the
    // mutex free so that it may use the session.
    ended = std::exchange(s.hooks.ended, nullptr);
  }
  if (origin == Origin::manual) registry_session_ended(ctx, task.session);
  if (ended) ended(ended_naturally);
}

}  // namespace

HttpClient station_http_client(std::string_view station_id) {
  HttpClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.idle_connection_lifetime = std::chrono::seconds(90);
  settings.verify_certificates = !engine_settings_for_station(station_id).allowInvalidCerts;
  return HttpClient(std::move(settings));
}

std::string url_path_extension(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  std::string_view path = parsed->encoded_path();
  std::string_view segment = path.substr(path.rfind('/') + 1);
  auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ascii_lower(segment.substr(dot + 1));
}

bool is_playlist_url(std::string_view url) {
  const auto extension = url_path_extension(url);
  return extension == "pls" || extension == "m3u";
}

bool is_hls_url(std::string_view url) { return url_path_extension(url) == "m3u8"; }

std::optional<std::string> first_stream_url(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_white_space(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (ascii_lower(line.substr(0, 4)) == "file") {
      auto equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      std::string_view value = trim_white_space(line.substr(equals + 1));
      if (is_web_address(value)) return std::string(value);
    } else if (is_web_address(line)) {
      return std::string(line);
    }
  }
  return std::nullopt;
}

WaitResult reconnect_wait(const RadioContext& ctx, std::uint32_t& attempts, std::optional<std::int64_t> planned_end,
                          std::stop_token stop) {
  if (stop.stop_requested()) return WaitResult::give_up;
  const std::uint32_t n = attempts;
  const bool end_ahead = planned_end && *planned_end > ctx.time().unix_seconds();
  if (n >= kWaitsBeforeGivingUp && !end_ahead) return WaitResult::give_up;
  // The counter stops at its maximum instead of wrapping to 0, which would restart the short waits
  // while a planned end lies ahead.
  if (n < UINT32_MAX) attempts = n + 1;
  // Calculated in 64 bits so a large count cannot overflow: attempts 0, 1 and 2 give 2, 4 and
  // min(6, 5) = 5 seconds.
  const auto seconds = std::min<std::uint64_t>(2ull * (n + 1ull), 5);
  return ctx.time().sleep_for(std::chrono::seconds(seconds), stop) ? WaitResult::proceed : WaitResult::give_up;
}

void record_station(const ContextPtr& ctx, const SessionPtr& session) {
  EngineSettings engine;
  Station station;
  std::optional<std::int64_t> planned_end;
  {
    std::lock_guard hold(session->mutex);
    // Copied once under the lock; later changes to these session fields do not reach the running
    // task through the copies.
    station = session->station;
    engine = session->engine;
    planned_end = session->plannedEnd;
  }
  CaptureTask task{ctx, session, session->stop.get_token(), station, station_http_client(station.id)};
  task.plannedEnd = planned_end;
  resolve_address(task);
  start_timed_titles(task, engine);

  while (!task.stop.stop_requested()) {
    if ((task.isHls ? hls_pass(task) : plain_pass(task)) == Next::end) break;
  }
  finish_task(task);
}

void spawn_record_station(const ContextPtr& ctx, const SessionPtr& session) {
  // Captured by value because the detached thread outlives the caller's references.
  std::thread([ctx, session] {
    set_thread_name(kThreadName);
    record_station(ctx, session);
  }).detach();
}

}  // namespace wc::radio
