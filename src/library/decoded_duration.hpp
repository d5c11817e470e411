#pragma once
// How long an audio file really plays, measured by decoding it in this process through
// FFmpeg's libraries. The answer is the one `ffmpeg -i <file> -vn -f null -` reports as its
// last "time=" (the end of the last decoded frame on the program's time line, shown to the
// hundredth of a second), and the file's declared duration when the decode measures nothing.
// Files the libraries refuse are handed to that program instead.
#include <filesystem>
#include <optional>

struct AVFormatContext;

namespace wc::library {

// Decoded seconds; 0 when FFmpeg is not installed, the path is not absolute or nothing can be
// measured. Blocking: a four-minute track costs some tens of milliseconds; a file this process
// measured before and that has not changed since (inode, size, modification time) costs none.
double measure_decoded_duration(const std::filesystem::path& path);

// What measure_decoded_duration would answer, read from a header that states the sample count
// exactly (FLAC's STREAMINFO, the data size of a PCM WAV file) without decoding; none for
// every other file, and for a file whose last frame does not end where the count says (a cut
// file). Reads the header and the last few frames only.
std::optional<double> exact_header_duration(const std::filesystem::path& path);
// The same, read from an input already opened (and possibly searched for its stream
// information) by libavformat; reads from it and leaves it at the end.
std::optional<double> exact_header_duration(AVFormatContext& input);

// The time stamp (seconds) of the first audio packet as the file stores it: for a recording
// made with its capture's wall-clock time stamps kept, when the capture began. None when the
// file cannot be read or holds no time stamp.
std::optional<double> first_audio_time(const std::filesystem::path& path);

}  // namespace wc::library
