// Handlers of the playback commands: thin adapters to the PCM cache.
#include "commands/playback.hpp"
#include "core/codes.hpp"
#include "core/settings.hpp"
#include "playback/pcm_commands.hpp"
#include "playback/stream_proxy.hpp"

namespace wc::playback::commands {
namespace {

std::unexpected<Error> not_wired(std::string_view command) {
  return wc::fail(wc::codes::kNotImplemented, std::string(command));
}

}  // namespace

shell::Reply pcm_open(const PlaybackServices& context, const PcmOpenArgs& args) {
  if (!context.pcm) return not_wired("pcm_open");
  return playback::pcm_open(*context.pcm, args.path, args.sample_rate, args.background.value_or(false),
                            args.duration_hint);
}

shell::BytesReply pcm_read(const PlaybackServices& context, const PcmReadArgs& args) {
  if (!context.pcm) return not_wired("pcm_read");
  return playback::pcm_read(*context.pcm, args.id, args.from, args.frames);
}

shell::Reply pcm_close(const PlaybackServices& context, const PcmCloseArgs& args) {
  if (context.pcm) context.pcm->close(args.id);
  return nullptr;
}

shell::Reply pcm_release(const PlaybackServices& context, const PcmReleaseArgs& args) {
  if (context.pcm) context.pcm->release_source(args.path);
  return nullptr;
}

boost::asio::awaitable<shell::Reply> station_playback_url(const PlaybackServices& context,
                                                         StationPlaybackUrlArgs args) {
  bool allow_invalid = engine_settings_for_station(args.station.id).allowInvalidCerts;
  if (!context.proxy) co_return nlohmann::ordered_json(args.station.streamUrl);
  co_return nlohmann::ordered_json(playback::station_playback_url(*context.proxy, args.station, allow_invalid));
}

}  // namespace wc::playback::commands
