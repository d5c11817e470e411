#pragma once
// The two ways a decode runs (decode.cpp picks one). Internal to the playback engine.
#include <optional>

#include "playback/decode.hpp"

namespace wc::playback::detail {

// FFmpeg's libraries in this process. None when the libraries refuse the input before any
// PCM was produced (it cannot be opened, read or decoded as the program would): the caller
// runs the program instead. The job is registered by the caller.
std::optional<DecodeOutcome> library_decode(const DecodeRequest& request, StreamInfoSink& on_info,
                                            PcmDataSink& on_data);

// The ffmpeg program; the job is registered by the caller.
Result<DecodeOutcome> program_decode(const DecodeRequest& request, StreamInfoSink& on_info, PcmDataSink& on_data);

}  // namespace wc::playback::detail
