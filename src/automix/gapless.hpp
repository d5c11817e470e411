#pragma once
// Where the music of a file starts and ends once the encoder's silent lead-in and padding are
// cut away, in frames of the file decoded at its native rate.
#include <cstdint>
#include <optional>
#include <string>

namespace wc::playback {
class PcmCache;
}

namespace wc::automix {

struct GaplessBounds {
  std::int64_t start = 0;  // first frame of the music
  std::int64_t end = 0;    // just past the last frame of the music; start < end <= total
  std::int64_t total = 0;  // frames the decode produced
  double rate = 0.0;       // Hz of these frame numbers (the file's native rate)
  bool operator==(const GaplessBounds&) const = default;
};

// Decodes the file through the player's PCM cache at `sample_rate` (the session the player
// reuses later) and, when its native rate differs, once more at that rate as a background job
// inside the analysis gate; both decodes stop once `request_id` is superseded. Then reads the
// container's statements about delay and padding and reconciles them with the decoded length.
// None when the path is not a regular local file, the decode fails, the request was superseded
// or the decoded length is implausible for the file's size. Results are cached per file version
// (`audio_file_signature`) for the rest of the run; failures are not. Runs on the request's
// planning thread and may take as long as decoding the file.
std::optional<GaplessBounds> ffmpeg_decode_gapless(playback::PcmCache& cache, const std::string& path,
                                                   std::uint32_t sample_rate, std::uint64_t request_id);

}  // namespace wc::automix
