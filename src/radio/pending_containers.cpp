// TEMPORARY stand-in for containers.cpp (containers owner); the lead deletes it at merge.
#include <algorithm>
#include <charconv>

#include "radio/containers.hpp"
#include "radio/title_sources.hpp"

namespace wc::radio {

StreamHeaders stream_response_headers(const HttpHeaders& headers) {
  StreamHeaders out;
  out.contentType = headers.value("content-type");
  std::ranges::transform(out.contentType, out.contentType.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
  std::string metaint = headers.value("icy-metaint");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(metaint.data(), metaint.data() + metaint.size(), value);
  // The whole value must be digits: "16000" is taken, while "16000x" or an empty value leaves
  // metaint at its default.
  if (ec == std::errc() && end == metaint.data() + metaint.size()) out.metaint = value;
  return out;
}

// Drops everything gathered from the previous format, so that its header bytes cannot mix with
// those of the new one.
void begin_stream_format(ContainerState& state, std::string_view content_type) {
  state.contentType = std::string(content_type);
  state.sniffBuffer.clear();
  state.oggHeader.clear();
  state.flacHeader.clear();
  state.flacCapture.reset();
  state.sniffDone = false;
}

SniffResult sniff_stream_start(ContainerState&, std::string_view) { return {}; }

std::string container_steps(ContainerState& state, std::string_view) {
  state.headersPending = false;
  return {};
}

// Walks the chunk through a cycle of audio, length byte and metadata. The position lives in
// `state`, so a block may be split anywhere between calls. With audioLeft 10 and a 15-byte chunk
// whose eleventh byte is 0, the result is 10 bytes of audio, no title, then 4 bytes of audio,
// provided metaint is at least 4.
std::vector<IcyChunk> parse_icy_metadata(IcyDemuxState& state, std::string_view chunk) {
  std::vector<IcyChunk> out;
  while (!chunk.empty()) {
    if (state.phase == IcyDemuxState::Phase::audio) {
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(state.audioLeft, chunk.size()));
      out.push_back(IcyAudio{std::string(chunk.substr(0, take))});
      chunk.remove_prefix(take);
      state.audioLeft -= take;
      if (state.audioLeft == 0) state.phase = IcyDemuxState::Phase::length;
    } else if (state.phase == IcyDemuxState::Phase::length) {
      // The length byte counts units of 16 bytes: 2 means 32 bytes, 255 means 4080. Without the
      // unsigned cast, values from 128 up would turn negative where char is signed.
      state.metaLength = static_cast<unsigned char>(chunk.front()) * 16u;
      chunk.remove_prefix(1);
      state.metaBuffer.clear();
      if (state.metaLength == 0) {
        state.audioLeft = state.metaint;
        state.phase = IcyDemuxState::Phase::audio;
      } else {
        state.phase = IcyDemuxState::Phase::metadata;
      }
    } else {
      // Takes no more than the block still lacks; what follows in the chunk is audio again.
      auto take = std::min(state.metaLength - state.metaBuffer.size(), chunk.size());
      state.metaBuffer.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      // The title is parsed only from a full block, since a partial one could cut it off.
      if (state.metaBuffer.size() == state.metaLength) {
        if (auto title = icy_block_title(state.metaBuffer)) out.push_back(IcyTitle{*title});
        state.audioLeft = state.metaint;
        state.phase = IcyDemuxState::Phase::audio;
      }
    }
  }
  return out;
}

std::vector<OggItem> OggTitleReader::feed(std::string_view chunk) { return {OggAudio{std::string(chunk)}}; }

}  // namespace wc::radio
