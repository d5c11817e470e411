// Handlers of the playback commands: thin adapters to the PCM cache.
#include "commands/playback.hpp"
#include "core/codes.hpp"
#include "core/settings.hpp"
#include "library/library.hpp"
#include "playback/editor.hpp"
#include "playback/editor_preview.hpp"
#include "playback/pcm_commands.hpp"
#include "playback/stream_proxy.hpp"

namespace wc::playback::commands {
namespace {

// The command's name travels as the error's detail, so the caller sees which handler had no
// service behind it.
std::unexpected<Error> not_wired(std::string_view command) {
  return wc::fail(wc::codes::kNotImplemented, std::string(command));
}

// The real file work, letting go of the file's decoders first.
EditorFiles editor_files(const PlaybackServices& context) {
  auto files = real_editor_files();
  // The pointer is captured by copy, so the callback holds no reference to `context`. Without a
  // cache no callback is set here.
  if (context.pcm) files.release_source = [pcm = context.pcm](const std::string& path) { pcm->release_source(path); };
  return files;
}

void announce_library_change(const PlaybackServices& context) {
  if (context.events) library::emit_library_changed(*context.events);
}

}  // namespace

shell::Reply pcm_open(const PlaybackServices& context, const PcmOpenArgs& args) {
  if (!context.pcm) return not_wired("pcm_open");
  // A request that leaves `background` out counts as a foreground open.
  return playback::pcm_open(*context.pcm, args.path, args.sample_rate, args.background.value_or(false),
                            args.duration_hint);
}

shell::BytesReply pcm_read(const PlaybackServices& context, const PcmReadArgs& args) {
  if (!context.pcm) return not_wired("pcm_read");
  return playback::pcm_read(*context.pcm, args.id, args.from, args.frames);
}

// Without a cache there is nothing to close, so the answer is null, where pcm_open and pcm_read
// fail with kNotImplemented.
shell::Reply pcm_close(const PlaybackServices& context, const PcmCloseArgs& args) {
  if (context.pcm) context.pcm->close(args.id);
  return nullptr;
}

shell::Reply pcm_release(const PlaybackServices& context, const PcmReleaseArgs& args) {
  if (context.pcm) context.pcm->release_source(args.path);
  return nullptr;
}

// The body starts only when the awaitable is awaited: `args` is taken by value to live in the
// coroutine's frame, while `context` is a reference and must outlive the call.
boost::asio::awaitable<shell::Reply> station_playback_url(const PlaybackServices& context,
                                                         StationPlaybackUrlArgs args) {
  bool allow_invalid = engine_settings_for_station(args.station.id).allowInvalidCerts;
  // Without a proxy the player gets the station's own address, unchanged.
  if (!context.proxy) co_return nlohmann::ordered_json(args.station.streamUrl);
  co_return nlohmann::ordered_json(playback::station_playback_url(*context.proxy, args.station, allow_invalid));
}

shell::Reply edit_audio(const PlaybackServices& context, const EditAudioArgs& args) {
  auto result = edit_audio_file(editor_files(context), args.id, args.file_path, args.options, args.fallback_duration);
  if (!result) return std::unexpected(result.error());
  // Only a copy adds a row, so only a copy is announced; an edit in place answers with the file's
  // new path and duration.
  if (result->is_copy) announce_library_change(context);
  nlohmann::ordered_json answer;
  answer["filePath"] = result->file_path;
  answer["duration"] = result->duration;
  answer["isCopy"] = result->is_copy;
  answer["trackId"] = result->track_id;
  return answer;
}

shell::Reply split_audio(const PlaybackServices& context, const SplitAudioArgs& args) {
  auto ids = split_audio_file(editor_files(context), args.id, args.file_path, args.at);
  if (!ids) return std::unexpected(ids.error());
  // One announcement covers both new rows, sent once split_audio_file has added them. The ids come
  // back in playing order.
  announce_library_change(context);
  return nlohmann::ordered_json(*ids);
}

shell::Reply editor_render_preview(const PlaybackServices&, const EditorRenderPreviewArgs& args) {
  auto preview = render_editor_preview(args.file_path, args.start_sec, args.duration, args.options);
  if (!preview) return std::unexpected(preview.error());
  return nlohmann::ordered_json(preview->string());
}

shell::Reply editor_discard_preview(const PlaybackServices&, const EditorDiscardPreviewArgs& args) {
  discard_editor_preview(args.path);
  return nullptr;
}

shell::Reply has_backup(const PlaybackServices&, const HasBackupArgs& args) {
  // A relative path answers false, not an error.
  return nlohmann::ordered_json(has_kept_original(args.file_path));
}

shell::Reply restore_original(const PlaybackServices& context, const RestoreOriginalArgs& args) {
  auto result = restore_kept_original(editor_files(context), args.id, args.file_path);
  if (!result) return std::unexpected(result.error());
  // `duration` is the plain measurement of the restored file; edit_audio falls back to an estimate
  // when measuring fails, this does not.
  nlohmann::ordered_json answer;
  answer["filePath"] = result->file_path;
  answer["duration"] = result->duration;
  return answer;
}

}  // namespace wc::playback::commands
