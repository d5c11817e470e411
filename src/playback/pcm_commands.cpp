/*
 * Turns calls on the PCM cache into replies for the player: JSON for opening and progress, a
 * binary block for frames. pcm_open() takes one open of a session and gives it back on each
 * failure after that, so only a successful reply leaves the caller with an id to close. pcm_read()
 * uses that id to wait for frames and pack them behind a 32-byte header. Session errors travel as
 * text and are split into code and detail on the way out.
 */
#include "playback/pcm_commands.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "playback/codes.hpp"
#include "playback/services.hpp"
#include "shell/events.hpp"

namespace wc::playback {
namespace {

// Longest a file may play for the player, in seconds.
constexpr double kPlayerMaxSeconds = 1200;

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Lowest byte first whatever the machine's order: 0x01020304 is stored as 04 03 02 01. The caller
// provides the room.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_f64(std::vector<std::uint8_t>& out, std::size_t at, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

// Splits at the first ": ", so "A: b: c" gives code "A" and detail "b: c". Text without it is all
// code.
Error session_error(const std::string& text) {
  auto colon = text.find(": ");
  if (colon == std::string::npos) return Error{text, {}};
  return Error{text.substr(0, colon), text.substr(colon + 2)};
}

Result<nlohmann::ordered_json> pcm_open(PcmCache& cache, const std::string& path, std::uint32_t rate,
                                        bool background, std::optional<double> duration_hint) {
  auto opened = cache.open(path, rate, background, false);
  if (!opened) return std::unexpected(opened.error());
  const auto& session = *opened;
  session->wait_info();
  auto snap = session->snapshot();
  // An error after some frames is no refusal: the session is returned with its error, and those
  // frames can be played.
  if (snap.error && snap.decoded_frames == 0) {
    cache.close(session->id());
    return std::unexpected(session_error(*snap.error));
  }
  std::optional<double> duration = snap.info ? snap.info->duration : std::nullopt;
  std::optional<double> length;
  // A finite, positive hint outranks the stream's own duration. With neither known the file is
  // accepted, and the decoder's limit still applies.
  if (duration_hint && std::isfinite(*duration_hint) && *duration_hint > 0)
    length = duration_hint;
  else
    length = duration;
  if (length && *length > kPlayerMaxSeconds) {
    cache.close(session->id());
    return wc::fail(codes::kTooLong);
  }
  nlohmann::ordered_json info;
  info["id"] = session->id();
  info["sampleRate"] = session->rate();
  info["channels"] = 2;
  // After a timeout or an early failure the information may be absent, giving 0 and an empty
  // codec.
  info["nativeRate"] = snap.info ? snap.info->native_rate : 0;
  info["codec"] = snap.info ? snap.info->codec : "";
  info["decodedFrames"] = snap.decoded_frames;
  info["totalFrames"] = or_null(snap.total_frames);
  info["done"] = snap.done;
  info["error"] = or_null(snap.error);
  info["durationEstimate"] = duration && std::isfinite(*duration) ? nlohmann::ordered_json(*duration) : nullptr;
  return info;
}

Result<std::vector<std::uint8_t>> pcm_read(PcmCache& cache, std::uint32_t id, std::uint64_t from,
                                           std::uint32_t frames) {
  auto session = cache.find(id);
  if (!session) return wc::fail(codes::kPcmUnknown);
  frames = std::min(frames, kPcmReadMaxFrames);
  // Stops at the maximum instead of wrapping round to a small target.
  auto target = from > UINT64_MAX - frames ? UINT64_MAX : from + frames;
  session->wait_frames(target, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  auto snap = session->snapshot();
  // Read after the snapshot, so frames that arrived in between are delivered too.
  auto decoded = session->decoded_frames();
  auto end = std::min(target, decoded);
  // Fails only when an error is set and no frame from `from` on exists; frames before the error
  // are still served.
  if (!(from < end || !snap.error)) return std::unexpected(session_error(*snap.error));

  // From 1000 with 500 frames asked and 1200 decoded, n is 200 and the reply 32 + 1600 bytes. Zero
  // frames is a valid reply.
  std::uint64_t n = end > from ? end - from : 0;
  std::vector<std::uint8_t> out(32, 0);
  if (n > 0) {
    if (!session->read_frames(from, n, out)) return wc::fail(codes::kFileUnreadable);
  }
  std::uint32_t flags = 0;
  if (snap.done) flags |= 1;
  // Bit 1 says the decode is done, bit 2 that this block reaches its end, bit 4 that it failed.
  // The last block of a finished decode carries 3.
  if (snap.done && snap.total_frames && from + n >= *snap.total_frames) flags |= 2;
  if (snap.error) flags |= 4;
  put_u32(out, 0, 1);
  put_u32(out, 4, static_cast<std::uint32_t>(n));
  put_u32(out, 8, flags);
  put_f64(out, 16, static_cast<double>(decoded));
  // A total not yet known is sent as -1.
  put_f64(out, 24, snap.total_frames ? static_cast<double>(*snap.total_frames) : -1.0);
  return out;
}

nlohmann::ordered_json pcm_progress_json(const PcmProgress& progress) {
  nlohmann::ordered_json payload;
  payload["id"] = progress.id;
  payload["decodedFrames"] = progress.decoded_frames;
  payload["totalFrames"] = or_null(progress.total_frames);
  payload["done"] = progress.done;
  payload["error"] = or_null(progress.error);
  return payload;
}

std::shared_ptr<PcmCache> application_pcm_cache(std::filesystem::path folder, std::shared_ptr<shell::EventHub> events,
                                                std::shared_ptr<std::atomic<bool>> events_ready) {
  PcmCacheOptions options;
  options.folder = std::move(folder);
  options.progress = [events = std::move(events), ready = std::move(events_ready)](const PcmProgress& progress) {
    // Runs on the decoder thread. Progress before the flag is set is dropped, not queued; `ready`
    // must not be null when `events` is set.
    if (events && ready->load()) events->emit("pcm-progress", pcm_progress_json(progress));
  };
  return std::make_shared<PcmCache>(std::move(options));
}

}  // namespace wc::playback
