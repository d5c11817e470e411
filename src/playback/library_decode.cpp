// The in-process decode: the demuxer, decoder and filter graph that the ffmpeg program builds
// for its decode arguments, so that the PCM is the program's byte for byte. The program's
// graph for one audio stream is "abuffer -> anull -> aformat -> abuffersink"; the format
// negotiation inserts the same resampler (aresample with the default options) that it does
// there. Messages go through the thread's log capture, as the program would print them.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstring>

#include "core/process.hpp"
#include "library/ffmpeg_log.hpp"
#include "library/path_text.hpp"
#include "playback/decode_routes.hpp"

namespace wc::playback::detail {
namespace {

// Sound goes out in blocks of exactly this size, except the last. One block holds 8192 stereo
// float samples per channel.
constexpr std::size_t kBlockBytes = 65536;

// Closing accepts null, so each early return may leave before the file was opened. The decoder is
// declared later in `run` and is therefore freed first.
struct InputCloser {
  AVFormatContext* context = nullptr;
  ~InputCloser() { avformat_close_input(&context); }
};
struct CodecFree {
  AVCodecContext* context = nullptr;
  ~CodecFree() { avcodec_free_context(&context); }
};
// Allocation can fail and leave null; `run` checks this before using the packet or the frames.
struct PacketFree {
  AVPacket* packet = av_packet_alloc();
  ~PacketFree() { av_packet_free(&packet); }
};
struct FrameFree {
  AVFrame* frame = av_frame_alloc();
  ~FrameFree() { av_frame_free(&frame); }
};

// The program's graph for the current input format.
class ConversionGraph {
 public:
  ~ConversionGraph() { reset(); }

  // Sample format, rate and channel layout may change within a stream; any difference calls for a
  // new graph, as the old one was described for the former input.
  bool matches(const AVFrame* frame) const {
    return graph_ && frame->format == format_ && frame->sample_rate == rate_ &&
           av_channel_layout_compare(&frame->ch_layout, &layout_) == 0;
  }

  // Builds a new graph from the frame's own properties. For a 44100 Hz planar float stereo frame,
  // the source is described as
  // "time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=stereo". Without
  // `out_rate` no rate is demanded, so the input's rate can pass through.
  bool configure(const AVFrame* frame, std::optional<std::uint32_t> out_rate) {
    reset();
    format_ = frame->format;
    rate_ = frame->sample_rate;
    av_channel_layout_copy(&layout_, &frame->ch_layout);

    graph_ = avfilter_graph_alloc();
    if (!graph_) return false;
    char layout_text[256] = {};
    av_channel_layout_describe(&layout_, layout_text, sizeof layout_text);
    std::string source_args = "time_base=1/" + std::to_string(rate_) + ":sample_rate=" + std::to_string(rate_) +
                              ":sample_fmt=" + av_get_sample_fmt_name(static_cast<AVSampleFormat>(format_)) +
                              ":channel_layout=" + layout_text;
    // "flt" is interleaved float: both channels lie in the first data plane, which `pull` relies
    // on.
    std::string format_args = "sample_fmts=flt:";
    if (out_rate) format_args += "sample_rates=" + std::to_string(*out_rate) + ":";
    format_args += "channel_layouts=stereo";

    AVFilterContext* passthrough = nullptr;
    AVFilterContext* format = nullptr;
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", source_args.c_str(), nullptr,
                                     graph_) < 0 ||
        avfilter_graph_create_filter(&passthrough, avfilter_get_by_name("anull"), "anull", nullptr, nullptr,
                                     graph_) < 0 ||
        avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format", format_args.c_str(),
                                     nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                     graph_) < 0)
      return false;
    if (avfilter_link(source_, 0, passthrough, 0) < 0 || avfilter_link(passthrough, 0, format, 0) < 0 ||
        avfilter_link(format, 0, sink_, 0) < 0)
      return false;
    // The formats are negotiated here, and a resampler is inserted where they differ, so all links
    // must exist first.
    return avfilter_graph_config(graph_, nullptr) >= 0;
  }

  void reset() {
    // Freeing the graph also frees its filters, so the two pointers are only cleared. A null
    // source then tells the callers that there is no graph.
    avfilter_graph_free(&graph_);
    source_ = sink_ = nullptr;
    av_channel_layout_uninit(&layout_);
  }

  AVFilterContext* source() const { return source_; }
  AVFilterContext* sink() const { return sink_; }

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int format_ = -1;
  int rate_ = 0;
  AVChannelLayout layout_{};
};

// Lowers the decoding thread to nice 10 for a background decode and puts it back after.
class ThreadPriority {
 public:
  ThreadPriority(const DecoderJobPtr& job, bool background) : job_(job) {
    // On Linux the nice value belongs to the thread, so using its own id leaves the other threads
    // alone.
    tid_ = static_cast<int>(::syscall(SYS_gettid));
    errno = 0;
    before_ = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
    if (background) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), 10);
    job_->attach_thread(tid_);
  }
  // Restores the value read at the start even for a decode that was not in the background, which
  // also undoes any change made meanwhile. The job is held by reference and must outlive this
  // object.
  ~ThreadPriority() {
    job_->attach_thread(0);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), before_);
  }

 private:
  const DecoderJobPtr& job_;
  int tid_ = 0;
  int before_ = 0;
};

class LibraryDecode {
 public:
  LibraryDecode(const DecodeRequest& request, StreamInfoSink& on_info, PcmDataSink& on_data)
      : request_(request), on_info_(on_info), on_data_(on_data) {
    block_.reserve(kBlockBytes);
  }

  // Returns nothing when opening, probing or setting up the decoder fails, and no sound has been
  // handed out by then. After that, failures and cancellation are reported in the outcome. The
  // object serves one run: its state is not reset.
  std::optional<DecodeOutcome> run() {
    ThreadPriority priority(request_.job, request_.background);
    const char* name = request_.source.c_str();

    InputCloser input;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int err = avformat_open_input(&input.context, name, nullptr, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (err < 0) return std::nullopt;
    if (avformat_find_stream_info(input.context, nullptr) < 0) return std::nullopt;
    // Writes the stream description to the log, from which the captured lines are parsed. The
    // stream information given to the caller comes from this text.
    av_dump_format(input.context, 0, name, 0);

    int stream_index = -1;
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
      if (input.context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream_index = static_cast<int>(i);
        break;
      }
    }
    // A file without sound yields an outcome, not an empty result, and the two messages end up in
    // its error lines.
    if (stream_index < 0) {
      av_log(nullptr, AV_LOG_FATAL, "Stream map '0:a:0' matches no streams.\n");
      av_log(nullptr, AV_LOG_FATAL, "To ignore this, add a trailing '?' to the map.\n");
      collect_messages();
      return finish(false);
    }
    AVStream* stream = input.context->streams[stream_index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return std::nullopt;
    CodecFree decoder{avcodec_alloc_context3(codec)};
    if (!decoder.context || avcodec_parameters_to_context(decoder.context, stream->codecpar) < 0)
      return std::nullopt;
    // Tells the decoder the unit of the packets' timestamps; the copied stream parameters do not
    // include it.
    decoder.context->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.context, codec, nullptr) < 0) return std::nullopt;
    // Lets the demuxer drop packets of the other streams. This is only a hint, so the loop below
    // still compares the stream index.
    for (unsigned i = 0; i < input.context->nb_streams; ++i)
      if (static_cast<int>(i) != stream_index) input.context->streams[i]->discard = AVDISCARD_ALL;

    // The program describes its output next: the input's description is complete.
    collect_messages();
    state_.output_reached = true;
    // Sent before the first packet is read, so the receiver knows the stream before any sound
    // arrives.
    if (state_.audio_seen) send_info();

    PacketFree packet;
    FrameFree frame;
    FrameFree filtered;
    if (!packet.packet || !frame.frame || !filtered.frame) return std::nullopt;
    // These members only borrow; the locals above own the objects and free them when `run`
    // returns.
    decoder_ = decoder.context;
    frame_ = frame.frame;
    filtered_ = filtered.frame;

    bool failed = false;
    while (!stopped()) {
      err = av_read_frame(input.context, packet.packet);
      if (err < 0) {
        // A read error ends the reading but does not count as a failure: what was decoded so far
        // is still drained, and the error is logged.
        if (err != AVERROR_EOF) log_error(name, err);
        break;
      }
      if (packet.packet->stream_index == stream_index) {
        if (!decode(packet.packet)) failed = true;
      }
      av_packet_unref(packet.packet);
      collect_messages();
      if (failed) break;
    }
    // At the end both stages still hold sound. The null packet drains the decoder, then the null
    // frame drains the graph, including the resampler's delay; the reverse order would lose the
    // decoder's last frames. The source is null if no frame was ever decoded.
    if (!stopped() && !failed) {
      decode(nullptr);
      if (graph_.source() && av_buffersrc_add_frame_flags(graph_.source(), nullptr, AV_BUFFERSRC_FLAG_PUSH) >= 0)
        pull();
    }
    // Also runs after a cancellation from outside, so a partly filled block is still delivered
    // then.
    flush_block();
    collect_messages();
    // Evaluated after the last flush, so a refusal of the final block also makes the result
    // incomplete.
    return finish(!failed && !stopped());
  }

 private:
  bool stopped() const { return data_refused_ || request_.job->cancelled(); }

  void log_error(const char* name, int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", name, text);
  }

  // One packet (null at the end) through the decoder and the graph; false on a graph failure.
  bool decode(const AVPacket* packet) {
    int err = avcodec_send_packet(decoder_, packet);
    if (err < 0 && err != AVERROR_EOF) {
      report_decode_error(err);
      // A packet the decoder rejects is skipped: true keeps the main loop going with the next one.
      return true;
    }
    // One packet can give no frame or several, so frames are taken until the decoder asks for more
    // input or has ended.
    while (!stopped()) {
      err = avcodec_receive_frame(decoder_, frame_);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
      if (err < 0) {
        report_decode_error(err);
        break;
      }
      // Here only the channel count is known, and the graph needs a real layout: 2 channels become
      // stereo. The count is read first, because the uninit call clears it.
      if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        int channels = frame_->ch_layout.nb_channels;
        av_channel_layout_uninit(&frame_->ch_layout);
        av_channel_layout_default(&frame_->ch_layout, channels);
      }
      if (!graph_.matches(frame_)) {
        // Takes what is still in the old graph's sink before `configure` frees it.
        if (graph_.source()) pull();
        if (!graph_.configure(frame_, request_.rate)) {
          av_frame_unref(frame_);
          return false;
        }
      }
      // Pushes the frame through the graph at once, so its output is ready for the `pull` that
      // follows.
      err = av_buffersrc_add_frame_flags(graph_.source(), frame_, AV_BUFFERSRC_FLAG_PUSH);
      av_frame_unref(frame_);
      if (err < 0) return false;
      pull();
    }
    return true;
  }

  void report_decode_error(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #0:0: %s\n", text);
  }

  void pull() {
    while (!stopped()) {
      // Without a request, only frames already waiting in the sink are returned; an error here
      // just means that there are none left.
      int err = av_buffersink_get_frame_flags(graph_.sink(), filtered_, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (err < 0) break;
      // Two channels of 4 bytes each make 8 bytes per sample: 1024 samples give 8192 bytes.
      auto bytes = static_cast<std::size_t>(filtered_->nb_samples) * 8;
      write(std::string_view(reinterpret_cast<const char*>(filtered_->data[0]), bytes));
      av_frame_unref(filtered_);
    }
  }

  // Fills the block and passes it on each time it is full. With 60000 bytes waiting, 8192 new ones
  // are split: 5536 complete the block and 2656 begin the next. The total counts all bytes that
  // come in, even if the receiver then refuses a block.
  void write(std::string_view bytes) {
    outcome_.bytes += bytes.size();
    while (!bytes.empty()) {
      auto room = kBlockBytes - block_.size();
      auto part = bytes.substr(0, room);
      block_.append(part);
      bytes.remove_prefix(part.size());
      if (block_.size() == kBlockBytes) flush_block();
    }
  }

  void flush_block() {
    if (block_.empty() || data_refused_) return;
    if (!on_data_(block_)) {
      data_refused_ = true;
      // Cancelling the job makes a refusal show up as cancelled in the outcome; the flag stops any
      // further delivery.
      request_.job->cancel();
    }
    block_.clear();
  }

  void collect_messages() {
    splitter_.feed(capture_.take(), [&](std::string_view raw) {
      auto line = library::lossy_utf8(raw);
      // Parsing comes before the line is moved into the tail, which leaves it empty.
      parse_ffmpeg_stream_info(state_, line);
      tail_.add(std::move(line));
    });
  }

  void send_info() {
    if (info_sent_) return;
    info_sent_ = true;
    on_info_(state_.info());
  }

  DecodeOutcome finish(bool completed) {
    // A last line without a line end goes only to the error lines; it is not parsed for stream
    // information.
    splitter_.finish([&](std::string_view raw) { tail_.add(library::lossy_utf8(raw)); });
    if (state_.audio_seen) {
      // Does nothing if the information already went out, so the receiver gets it at most once.
      send_info();
      outcome_.info = state_.info();
    }
    outcome_.audio_seen = state_.audio_seen;
    outcome_.cancelled = request_.job->cancelled();
    outcome_.exit_ok = completed;
    outcome_.in_process = true;
    outcome_.error_lines = tail_.lines();
    return outcome_;
  }

  // The request and both receivers are held by reference and must outlive this object.
  const DecodeRequest& request_;
  StreamInfoSink& on_info_;
  PcmDataSink& on_data_;
  // Declared before the graph, so it is destroyed after it.
  library::FfmpegLogCapture capture_;
  LineSplitter splitter_;
  StreamParseState state_;
  ErrorLineTail tail_;
  DecodeOutcome outcome_;
  ConversionGraph graph_;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* filtered_ = nullptr;
  std::string block_;
  bool info_sent_ = false;
  bool data_refused_ = false;
};

}  // namespace

std::optional<DecodeOutcome> library_decode(const DecodeRequest& request, StreamInfoSink& on_info,
                                            PcmDataSink& on_data) {
  return LibraryDecode(request, on_info, on_data).run();
}

}  // namespace wc::playback::detail
