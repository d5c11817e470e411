/*
 * Turns a source file into PCM by one of two routes and reports how that went. ffmpeg_decode_pcm
 * checks for the program, registers the job, tries the libraries, and falls back to program_decode
 * when they give no outcome. There the child's error stream is split into lines that describe the
 * input, while its standard output goes to the data sink. The job links the decode to cancellation
 * from other threads.
 */
#include "playback/decode.hpp"

#include <chrono>

#include "core/codes.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "library/path_text.hpp"
#include "playback/codes.hpp"
#include "playback/decode_routes.hpp"

namespace wc::playback {

std::vector<std::string> ffmpeg_decode_args(std::string_view source, std::optional<std::uint32_t> rate) {
  // The `info` level matters: the stream description that on_info needs is read from these
  // messages.
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info",
                                "-protocol_whitelist", "file", "-i", std::string(source),
                                "-map", "0:a:0", "-vn", "-sn", "-dn", "-ac", "2"};
  if (rate) {
    args.emplace_back("-ar");
    args.push_back(std::to_string(*rate));
  }
  for (const char* tail : {"-f", "f32le", "pipe:1"}) args.emplace_back(tail);
  return args;
}

namespace detail {

Result<DecodeOutcome> program_decode(const DecodeRequest& request, StreamInfoSink& on_info, PcmDataSink& on_data) {
  auto command = ffmpeg_command();
  if (!command) return fail(wc::codes::kFfmpegMissing);
  for (auto& arg : ffmpeg_decode_args(request.source, request.rate)) command->arg(std::move(arg));
  command->background_priority = request.background;

  auto child = ChildProcess::start(*command);
  if (!child) return fail(codes::kFfmpegFailed, child.error().text());
  request.job->attach_process(&*child);
  // Declared after `child`, so it is destroyed first: the job lets go of the pointer before the
  // process object dies, on every return path.
  struct Detach {
    const DecoderJobPtr& job;
    ~Detach() { job->attach_process(nullptr); }
  } detach{request.job};

  DecodeOutcome outcome;
  StreamParseState state;
  ErrorLineTail tail;
  LineSplitter splitter;
  bool info_sent = false;
  auto on_line = [&](std::string_view raw) {
    auto line = library::lossy_utf8(raw);
    bool reached_before = state.output_reached;
    if (parse_ffmpeg_stream_info(state, line) && !reached_before && !info_sent) {
      info_sent = true;
      on_info(state.info());
    }
    tail.add(std::move(line));
  };

  bool stopped = false;
  while (true) {
    auto chunk = child->read();
    if (chunk.kind != ReadResult::Kind::data) break;
    if (chunk.stream == OutputStream::err) {
      splitter.feed(chunk.bytes, on_line);
      continue;
    }
    outcome.bytes += chunk.bytes.size();
    // After a refusal the loop keeps reading until the cancelled program's output ends. The sink
    // is not called again, but `bytes` still counts what arrives.
    if (!stopped && !on_data(chunk.bytes)) {
      stopped = true;
      request.job->cancel();
    }
  }
  splitter.finish(on_line);
  // Covers an input whose messages ended before the parser reported a complete description.
  if (!info_sent && state.audio_seen) on_info(state.info());

  // The output has ended; a program that does not go within 20 s is ended.
  auto status = child->wait({.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20)});
  if (!status) {
    child->terminate_tree();
    status = child->wait();
  }
  outcome.exit_ok = status && status->exit_code == 0 && status->term_signal == 0;
  if (state.audio_seen) outcome.info = state.info();
  outcome.audio_seen = state.audio_seen;
  outcome.cancelled = request.job->cancelled();
  outcome.error_lines = tail.lines();
  return outcome;
}

}  // namespace detail

Result<DecodeOutcome> ffmpeg_decode_pcm(const DecodeRequest& request, StreamInfoSink on_info, PcmDataSink on_data,
                                        DecodeRoute route) {
  // The located program gates decoding on both routes.
  if (!ffmpeg_path()) {
    // No registration exists yet to finish the job, so it is done here; otherwise wait_exit would
    // run to its timeout.
    request.job->mark_finished();
    return fail(wc::codes::kFfmpegMissing);
  }
  DecoderRegistration registration(request.job);
  if (request.job->cancelled()) {
    DecodeOutcome outcome;
    outcome.cancelled = true;
    return outcome;
  }
  if (route == DecodeRoute::automatic) {
    // The sinks go by reference, so they are still usable for program_decode if the libraries
    // refuse.
    if (auto outcome = detail::library_decode(request, on_info, on_data)) return *outcome;
  }
  return detail::program_decode(request, on_info, on_data);
}

DecodeFunction default_decode_function() {
  return [](const DecodeRequest& request, StreamInfoSink on_info, PcmDataSink on_data) {
    return ffmpeg_decode_pcm(request, std::move(on_info), std::move(on_data));
  };
}

}  // namespace wc::playback
