#include "library/decoded_duration.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/ffmpeg_probe.hpp"
#include "core/tools.hpp"
#include "library/av_log.hpp"

namespace fs = std::filesystem;

namespace wc::library {
namespace {

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The program shows times to the hundredth, cut (not rounded) from microseconds; reading that
// text back with the same reader as the program's output gives exactly the same number.
double as_progress_time(std::int64_t microseconds) {
  const std::int64_t whole = microseconds / AV_TIME_BASE;
  const std::int64_t hundredths = (microseconds % AV_TIME_BASE) * 100 / AV_TIME_BASE;
  return largest_progress_time(fmt::format("time={:02}:{:02}:{:02}.{:02}", whole / 3600, whole / 60 % 60,
                                           whole % 60, hundredths));
}

// The "Duration:" line of the program's description: rounded to the hundredth.
double as_declared_duration(std::int64_t microseconds) {
  const std::int64_t rounded = microseconds + (microseconds <= INT64_MAX - 5000 ? 5000 : 0);
  const std::int64_t whole = rounded / AV_TIME_BASE;
  const std::int64_t hundredths = (rounded % AV_TIME_BASE) * 100 / AV_TIME_BASE;
  return parse_duration_line(fmt::format("Duration: {:02}:{:02}:{:02}.{:02}", whole / 3600, whole / 60 % 60,
                                         whole % 60, hundredths));
}

// The audio stream the program would pick without a -map: the most channels, a stream that
// is marked default preferred, the first of equals.
int chosen_audio_stream(const AVFormatContext& input) {
  int best = -1;
  std::int64_t best_score = -1;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream* st = input.streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const std::int64_t score = st->codecpar->ch_layout.nb_channels +
                               100000000LL * ((st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0) +
                               5000000LL * ((st->disposition & AV_DISPOSITION_DEFAULT) != 0);
    if (score > best_score) {
      best_score = score;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// The program's time line for decoded audio, kept as the program keeps it: input timestamps
// moved so that the file starts at 0, a jump in a container that may restart its clock (a
// chained Ogg stream) folded away, each frame's time carried over into samples so that small
// jitter opens no gaps, and the end of the last frame the output took as the progress time.
class DecodedEnd {
 public:
  DecodedEnd(const AVFormatContext& input, const AVStream& stream)
      : time_base_(stream.time_base),
        restarts_((input.iformat->flags & AVFMT_TS_DISCONT) != 0),
        offset_us_(input.start_time != AV_NOPTS_VALUE ? -input.start_time : 0) {}

  // A packet on its way to the decoder; its timestamps become the program's.
  void packet(AVPacket& packet) {
    const auto shift = [&](std::int64_t us) {
      const auto by = av_rescale_q(us, AV_TIME_BASE_Q, time_base_);
      if (packet.dts != AV_NOPTS_VALUE) packet.dts += by;
      if (packet.pts != AV_NOPTS_VALUE) packet.pts += by;
    };
    shift(offset_us_);
    auto dts_us = [&] {
      return av_rescale_q_rnd(packet.dts, time_base_, AV_TIME_BASE_Q,
                              static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    };
    if (packet.dts != AV_NOPTS_VALUE && next_dts_ == AV_NOPTS_VALUE && restarts_ && last_ts_ != AV_NOPTS_VALUE) {
      const std::int64_t delta = dts_us() - last_ts_;
      if (delta < -kJumpUs || delta > kJumpUs) offset_us_ -= delta;
    }
    if (packet.dts != AV_NOPTS_VALUE && next_dts_ != AV_NOPTS_VALUE) {
      const std::int64_t delta = dts_us() - next_dts_;
      if (restarts_) {
        if (delta < -kJumpUs || delta > kJumpUs || dts_us() + AV_TIME_BASE / 10 < std::max(pts_, dts_)) {
          offset_us_ -= delta;
          shift(-delta);
        }
      } else {
        if (delta < -kInvalidUs || delta > kInvalidUs) packet.dts = AV_NOPTS_VALUE;
        if (packet.pts != AV_NOPTS_VALUE) {
          const std::int64_t pts_delta = av_rescale_q(packet.pts, time_base_, AV_TIME_BASE_Q) - next_dts_;
          if (pts_delta < -kInvalidUs || pts_delta > kInvalidUs) packet.pts = AV_NOPTS_VALUE;
        }
      }
    }
    if (packet.dts != AV_NOPTS_VALUE) last_ts_ = av_rescale_q(packet.dts, time_base_, AV_TIME_BASE_Q);

    if (!seen_first_) {
      seen_first_ = true;
      dts_ = pts_ = 0;
    }
    if (next_dts_ == AV_NOPTS_VALUE) next_dts_ = dts_;
    if (packet.dts != AV_NOPTS_VALUE) next_dts_ = dts_ = pts_ = av_rescale_q(packet.dts, time_base_, AV_TIME_BASE_Q);
  }

  // A decoded frame; `packet` is the packet it came out of right after that was sent, none
  // for further frames of the same packet and for the decoder's last frames.
  void frame(const AVFrame& frame, const AVPacket* packet) {
    const int rate = frame.sample_rate;
    if (rate <= 0) return;
    next_dts_ += static_cast<std::int64_t>(AV_TIME_BASE) * frame.nb_samples / rate;
    std::int64_t pts = frame.pts;
    AVRational from = time_base_;
    if (pts == AV_NOPTS_VALUE && packet && packet->pts != AV_NOPTS_VALUE) {
      pts = packet->pts;
    } else if (pts == AV_NOPTS_VALUE) {
      pts = dts_;
      from = AV_TIME_BASE_Q;
    }
    if (packet && packet->duration && previous_pts_ != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE &&
        packet->pts - previous_pts_ > packet->duration)
      rescale_last_ = AV_NOPTS_VALUE;
    if (packet) previous_pts_ = packet->pts;
    const AVRational samples{1, rate};
    pts = av_rescale_delta(from, pts, samples, frame.nb_samples, &rescale_last_, samples);
    // The output keeps the first frame's rate, and its muxer refuses a frame that does not
    // move time forward (a stream that restarts with other parameters).
    if (output_rate_ == 0) output_rate_ = rate;
    const AVRational output{1, output_rate_};
    const std::int64_t at = av_rescale_q(pts, samples, output);
    if (muxed_ != AV_NOPTS_VALUE && muxed_ != 0 && at <= muxed_) return;
    muxed_ = at;
    end_us_ = av_rescale_q(at + av_rescale_q(frame.nb_samples, samples, output), output, AV_TIME_BASE_Q);
  }

  std::optional<std::int64_t> end_us() const {
    if (end_us_ == AV_NOPTS_VALUE || end_us_ <= 0) return std::nullopt;
    return end_us_;
  }

 private:
  static constexpr std::int64_t kJumpUs = 10LL * AV_TIME_BASE;            // a restarted clock
  static constexpr std::int64_t kInvalidUs = 3600LL * 30 * AV_TIME_BASE;  // a timestamp not believed

  AVRational time_base_;
  bool restarts_;
  std::int64_t offset_us_;
  std::int64_t last_ts_ = AV_NOPTS_VALUE;
  bool seen_first_ = false;
  std::int64_t dts_ = AV_NOPTS_VALUE;
  std::int64_t pts_ = AV_NOPTS_VALUE;
  std::int64_t next_dts_ = AV_NOPTS_VALUE;
  std::int64_t previous_pts_ = AV_NOPTS_VALUE;
  std::int64_t rescale_last_ = AV_NOPTS_VALUE;
  int output_rate_ = 0;
  std::int64_t muxed_ = AV_NOPTS_VALUE;
  std::int64_t end_us_ = AV_NOPTS_VALUE;
};

// The in-process measurement; none when the libraries cannot open or decode the file.
std::optional<double> decode_in_process(const fs::path& path) {
  route_av_log();  // a damaged frame's complaints go nowhere
  AVFormatContext* opened = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);  // as the program sets it
  const int err = avformat_open_input(&opened, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputCloser> input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;

  const int index = chosen_audio_stream(*input);
  if (index < 0) return std::nullopt;
  AVStream* stream = input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
  decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return std::nullopt;

  DecodedEnd end(*input, *stream);
  // Every frame the decoder has, the first of them with the packet just sent.
  auto drain = [&](const AVPacket* sent) {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      end.frame(*frame, sent);
      sent = nullptr;
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      end.packet(*packet);
      // A packet the decoder refuses is skipped, as the program skips it.
      if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain(packet.get());
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain(nullptr);

  if (auto us = end.end_us()) return as_progress_time(*us);
  // Nothing decoded: the program then answers the declared duration.
  return input->duration != AV_NOPTS_VALUE ? as_declared_duration(input->duration) : 0.0;
}

// Measurements this process made, by the file's identity: a file measured before and not
// changed since (the same inode, size and modification time) is not decoded again. The
// recorder measures a track as it builds it, and again when a later track of the same name
// meets it in its folder.
class MeasuredFiles {
 public:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Identity&) const = default;
  };

  static std::optional<Identity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size,
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  std::optional<double> find(const Identity& file) {
    std::lock_guard hold(mutex_);
    auto found = seconds_.find({file.device, file.inode});
    if (found == seconds_.end() || !(found->second.first == file)) return std::nullopt;
    return found->second.second;
  }

  void remember(const Identity& file, double seconds) {
    std::lock_guard hold(mutex_);
    if (seconds_.size() >= kLimit) seconds_.clear();
    seconds_[{file.device, file.inode}] = {file, seconds};
  }

 private:
  static constexpr std::size_t kLimit = 1024;
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, std::pair<Identity, double>> seconds_;
};

MeasuredFiles& measured_files() {
  static MeasuredFiles files;
  return files;
}

double measure_unremembered(const fs::path& path) {
  if (auto measured = decode_in_process(path)) return *measured;
  return measure_decoded_duration_by_program(path);
}

}  // namespace

std::optional<double> exact_header_duration(const fs::path& path) {
  if (!path.is_absolute() || !ffmpeg_path()) return std::nullopt;
  route_av_log();
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputCloser> owned(opened);
  return exact_header_duration(*owned);
}

std::optional<double> exact_header_duration(AVFormatContext& input) {
  if (!input.iformat) return std::nullopt;
  // One audio stream; a cover picture beside it is no second stream of sound.
  const AVStream* st = nullptr;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream* each = input.streams[i];
    if (each->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (st) return std::nullopt;
    st = each;
  }
  if (!st) return std::nullopt;
  const auto* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO || st->duration <= 0) return std::nullopt;
  const std::string_view format = input.iformat->name;
  const bool flac = format == "flac" && par->codec_id == AV_CODEC_ID_FLAC;
  const bool wav = format == "wav" && av_get_exact_bits_per_sample(par->codec_id) > 0;
  if (!flac && !wav) return std::nullopt;
  // The header's count is in samples (the time base is one sample), and the file starts at 0.
  if (st->time_base.num != 1 || st->time_base.den <= 0) return std::nullopt;
  if (st->start_time != AV_NOPTS_VALUE && st->start_time != 0) return std::nullopt;
  // A cut file's header still promises the whole length: the last frame must end where the
  // count says (a seek to the end reads only the last few frames).
  const std::int64_t count = st->duration;
  if (av_seek_frame(&input, st->index, count - 1, AVSEEK_FLAG_BACKWARD) < 0) return std::nullopt;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  std::int64_t end = AV_NOPTS_VALUE;
  while (av_read_frame(&input, packet.get()) >= 0) {
    if (packet->stream_index == st->index && packet->pts != AV_NOPTS_VALUE)
      end = std::max(end, packet->pts + packet->duration);
    av_packet_unref(packet.get());
  }
  if (end != count) return std::nullopt;
  return as_progress_time(av_rescale_q(count, st->time_base, AV_TIME_BASE_Q));
}

double measure_decoded_duration(const fs::path& path) {
  // Only absolute paths: anything else could name one of FFmpeg's protocols.
  if (!path.is_absolute() || !ffmpeg_path()) return 0;
  const auto before = MeasuredFiles::identity_of(path);
  if (!before) return measure_unremembered(path);
  if (auto known = measured_files().find(*before)) return *known;
  const double seconds = measure_unremembered(path);
  // Only a file that held still while it was read is remembered.
  if (seconds > 0 && MeasuredFiles::identity_of(path) == before) measured_files().remember(*before, seconds);
  return seconds;
}

std::optional<double> first_audio_time(const fs::path& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
  const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio < 0) return std::nullopt;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
    const bool found = packet->stream_index == audio && packet->pts != AV_NOPTS_VALUE;
    const auto pts = packet->pts;
    av_packet_unref(packet.get());
    if (found) return pts * av_q2d(input->streams[audio]->time_base);
  }
  return std::nullopt;
}

}  // namespace wc::library
