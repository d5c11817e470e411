// Handlers of the tag, metadata refresh and cover-art commands: adapters from decoded
// arguments to the library's own functions. All of them run on the blocking pool.
#include "commands/library.hpp"

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/codes.hpp"
#include "library/artwork_cache.hpp"
#include "library/database.hpp"
#include "library/metadata_refresh.hpp"
#include "library/tag_saving.hpp"
#include "library/tag_set.hpp"

namespace wc::library::commands {
namespace {

// Answers for a store that lacks a function the command needs; the command's name goes along with
// the error code.
std::unexpected<Error> not_wired(std::string_view command) {
  return fail(wc::codes::kNotImplemented, std::string(command));
}

// Success has no data to return, so it becomes JSON null; a failure passes its error on unchanged.
shell::Reply null_or_failure(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

}  // namespace

// Works from the path alone: neither the track store nor library_usable is consulted here, unlike
// in the saving handlers.
shell::Reply read_tags(const LibraryServices&, const ReadTagsArgs& args) {
  // The qualifier is needed: inside this namespace, plain read_tags would find the handler itself.
  auto tags = library::read_tags(args.file_path);
  if (!tags) return std::unexpected(tags.error());
  nlohmann::ordered_json json;
  to_json(json, *tags);
  return json;
}

shell::Reply save_tags(const LibraryServices& context, const SaveTagsArgs& args) {
  // save_track_tags calls both functions without testing them, so they must be known to be set
  // before it runs.
  if (!context.tracks.find || !context.tracks.update_text) return not_wired("save_tags");
  if (auto usable = library_usable(); !usable) return std::unexpected(usable.error());
  return null_or_failure(
      save_track_tags(context.tracks, args.id, args.file_path, args.title, args.artist, args.album));
}

shell::Reply save_all_tags(const LibraryServices& context, const SaveAllTagsArgs& args) {
  if (!context.tracks.find || !context.tracks.update_text) return not_wired("save_all_tags");
  // Must come before the save: save_all_track_tags writes the file first, so stopping any later
  // could leave new tags in the file and old text in the row.
  if (auto usable = library_usable(); !usable) return std::unexpected(usable.error());
  return null_or_failure(save_all_track_tags(context.tracks, args.id, args.file_path, args.tags));
}

shell::Reply refresh_metadata(const LibraryServices& context, const RefreshMetadataArgs& args) {
  if (!context.tracks.find || !context.tracks.update_text) return not_wired("refresh_metadata");
  if (auto usable = library_usable(); !usable) return std::unexpected(usable.error());
  return library::refresh_metadata(context.tracks, args.id);
}

shell::Reply artwork_for(const LibraryServices& context, const ArtworkForArgs& args) {
  std::optional<std::filesystem::path> file;
  if (args.file_path) file = std::filesystem::path(*args.file_path);
  const Clock& clock = context.clock ? *context.clock : system_clock();
  auto path = library::artwork_for(args.title, args.artist, file, clock);
  // Having no artwork is a normal answer, sent as JSON null rather than as an error.
  if (!path) return nullptr;
  return path->string();
}

}  // namespace wc::library::commands
