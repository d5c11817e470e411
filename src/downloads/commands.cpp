// Handlers of the download queue commands and the link test.
#include <nlohmann/json.hpp>
#include <cmath>
#include <thread>

#include "commands/downloads.hpp"
#include "core/codes.hpp"
#include "core/file_names.hpp"
#include "core/tools.hpp"
#include "core/unicode_text.hpp"
#include "downloads/convert.hpp"
#include "downloads/convert_download.hpp"
#include "downloads/library_filing.hpp"
#include "downloads/probe.hpp"
#include "downloads/queue.hpp"
#include "downloads/services.hpp"
#include "downloads/sites.hpp"
#include "downloads/youtube.hpp"
#include "downloads/ytdlp.hpp"
#include "library/playlists.hpp"

namespace wc::downloads {

// dl_quick_add calls this from its background thread to complete an item that is already queued.
Result<nlohmann::json> fetch_item_json(const DlItem& item, const SiteConfig& config, const RunOptions& options);

}  // namespace wc::downloads

namespace wc::downloads::commands {
namespace {

// Shared answer of the commands that have nothing to report. Some lookups also return it when they
// find nothing to act on, so null does not prove that something happened.
const nlohmann::ordered_json null_answer(nullptr);

// Reads the clock from the queue's environment rather than the system's, so items stamped here
// follow whichever clock the queue was given.
std::int64_t now_seconds(const DownloadQueue& queue) { return queue.environment().clock->unix_seconds(); }

}  // namespace

shell::Reply dl_state(const DownloadServices& context) { return context.queue->snapshot_json(); }

// Works in two passes. Reading all inputs first means that one malformed item refuses the whole
// call before anything is queued. In the second pass a link that does not resolve is merely left
// out, without an error.
shell::Reply dl_add(const DownloadServices& context, const DlAddArgs& args) {
  std::vector<NewItem> inputs;
  for (std::size_t i = 0; i < args.items.size(); ++i) {
    auto input = read_new_item(args.items[i]);
    if (!input) return std::unexpected(Error{"invalid args `items` for command `dl_add`: " + input.error().detail, {}});
    inputs.push_back(std::move(*input));
  }
  const auto config = site_config();
  std::vector<DlItem> items;
  for (const auto& input : inputs) {
    auto resolved = resolve_link(input.url, config);
    if (!resolved) continue;
    // The site and address come from resolve_link, not from the input, whose other fields are
    // passed along unchanged.
    items.push_back(dl_new_item(input, resolved->first, resolved->second, new_item_id(), now_seconds(*context.queue)));
  }
  return nlohmann::ordered_json(context.queue->enqueue(std::move(items)));
}

// Handles two cases differently. A playlist is analysed on the calling thread, because its entries
// must be known before they can be queued. A single link is queued at once with only its address
// and preset, and its details are looked up afterwards.
shell::Reply dl_quick_add(const DownloadServices& context, const DlQuickAddArgs& args) {
  auto preset = read_preset(args.preset);
  if (!preset) return std::unexpected(Error{"invalid args `preset` for command `dl_quick_add`: " + preset.error().detail, {}});
  const auto config = site_config();
  auto checked = check_site(args.url, config);
  if (!checked) return std::unexpected(Error{checked.error().text(), {}});
  const auto [site, url] = *checked;
  // Taken once, so that all entries of a playlist carry the same time, even though the analysis
  // may run for a while after this.
  const auto now = now_seconds(*context.queue);
  if (site == ConverterSite::youtube && is_playlist_url(url, config)) {
    auto analysis = ytdlp_analyze(url, config);
    if (!analysis) return std::unexpected(Error{analysis.error().text(), {}});
    std::vector<DlItem> items;
    for (const auto& entry : (*analysis)["entries"]) {
      auto resolved = resolve_link(entry["url"].get<std::string>(), config);
      // An entry whose link cannot be resolved is skipped, and the rest of the playlist is still
      // queued.
      if (!resolved) continue;
      NewItem input;
      // The resolved address replaces the one listed in the playlist, so the input and the item
      // built from it agree.
      input.url = resolved->second;
      input.title = entry["title"].get<std::string>();
      input.channel = entry["channel"].get<std::string>();
      input.thumbnail = entry["thumbnail"].get<std::string>();
      // The duration can be something other than a number, such as null. Reading that as a double
      // would throw, so 0 stands in for it.
      input.duration = entry["duration"].is_number() ? entry["duration"].get<double>() : 0;
      // The one preset applies to the whole playlist: kind, format and height are the same for
      // each entry.
      input.kind = preset->kind;
      input.format = preset->format;
      input.height = preset->height;
      input.playlist = true;
      items.push_back(dl_new_item(input, resolved->first, resolved->second, new_item_id(), now));
    }
    return nlohmann::ordered_json(context.queue->enqueue(std::move(items)));
  }
  NewItem input;
  input.url = url;
  input.kind = preset->kind;
  input.format = preset->format;
  input.height = preset->height;
  // Kept as a local value because its id is needed twice: the queue stores a copy of the item, and
  // the thread below uses the same id to find it again.
  DlItem item = dl_new_item(input, site, url, new_item_id(), now);
  context.queue->enqueue({item});
  // The information arrives in the background; the download fetches it itself if this fails.
  std::thread([queue = context.queue, item, config] {
    // The thread is detached and runs on after the handler has returned, so it captures copies and
    // looks the item up afresh. Nothing is fetched if the item has been removed, already has its
    // information or is no longer waiting.
    auto stored = queue->find(item.id);
    if (!stored || !stored->needs_info || stored->state != DlState::waiting) return;
    // The limit is a point in time, not a length: the fetch gets two minutes counted from here, on
    // the steady clock, which changes of the system time do not move.
    RunOptions options{std::chrono::steady_clock::now() + std::chrono::minutes(2), std::nullopt};
    if (auto info = fetch_item_json(item, config, options)) (void)queue->apply_info(item.id, *info);
  }).detach();
  // One link was handed over, so the answer is a fixed 1, given without waiting for the background
  // lookup.
  return nlohmann::ordered_json(1);
}

shell::Reply dl_analyze(const DownloadServices&, const DlAnalyzeArgs& args) {
  auto analysis = ytdlp_analyze(args.url, site_config());
  if (!analysis) return std::unexpected(Error{analysis.error().text(), {}});
  return std::move(*analysis);
}

shell::Reply converter_site_info(const DownloadServices&, const ConverterSiteInfoArgs& args) {
  auto link = read_converter_link(args.link);
  if (!link) return std::unexpected(Error{"invalid args `link` for command `converter_site_info`", {}});
  // A link that cannot be read is an argument error, while a failed probe answers with the probe's
  // own text.
  auto probed = probe_site(*link, site_config());
  if (!probed) return std::unexpected(Error{probed.error().text(), {}});
  return std::move(*probed);
}

// The text up to its first NUL, at most 8192 UTF-16 units, unchanged otherwise.
std::string clipboard_prefix(std::string_view text) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size() && text[at] != '\0') {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte tells the length of the character: below 0x80 one byte, below 0xE0 two, below
    // 0xF0 three, otherwise four.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Characters of four bytes lie beyond U+FFFF and take a surrogate pair in UTF-16, hence two
    // units; shorter ones take one.
    const std::size_t cost = length == 4 ? 2 : 1;
    // Tested before the character is counted, so a pair is never split: with 8191 units used, an
    // emoji would make 8193 and is left out, and the result ends at 8191.
    if (units + cost > 8192) break;
    units += cost;
    // The cap matters when the text ends in the middle of a character, where the announced length
    // would step past the end.
    at = std::min(text.size(), at + length);
  }
  return valid_utf8(text.substr(0, at));
}

shell::Reply dl_clipboard(const DownloadServices& context) {
  // Without a clipboard reader the answer is an empty string, not an error.
  return nlohmann::ordered_json(clipboard_prefix(context.clipboard_text ? context.clipboard_text() : std::string()));
}

shell::Reply dl_default_dirs(const DownloadServices& context) {
  const auto& env = context.queue->environment();
  // The order is fixed, video first and audio second. A folder without a provider gives an empty
  // string in its place, so the positions stay valid.
  return nlohmann::ordered_json::array({env.video_dir ? env.video_dir().string() : std::string(),
                                        env.audio_dir ? env.audio_dir().string() : std::string()});
}

shell::Reply dl_set_options(const DownloadServices& context, const DlSetOptionsArgs& args) {
  context.queue->set_options(args.concurrency, args.limit_mbps);
  return null_answer;
}

// This handler and those down to dl_clear only pass the request to the queue and answer null. None
// of them hands back a result from it, so the reply says nothing about the effect.
shell::Reply dl_start_now(const DownloadServices& context, const DlStartNowArgs& args) {
  context.queue->start_now(args.id);
  return null_answer;
}
shell::Reply dl_pause(const DownloadServices& context, const DlPauseArgs& args) {
  context.queue->pause(args.id);
  return null_answer;
}
shell::Reply dl_resume(const DownloadServices& context, const DlResumeArgs& args) {
  context.queue->resume(args.id);
  return null_answer;
}
shell::Reply dl_retry(const DownloadServices& context, const DlRetryArgs& args) {
  context.queue->retry(args.id);
  return null_answer;
}
shell::Reply dl_remove(const DownloadServices& context, const DlRemoveArgs& args) {
  context.queue->remove(args.id);
  return null_answer;
}
shell::Reply dl_hide(const DownloadServices& context, const DlHideArgs& args) {
  context.queue->hide(args.id);
  return null_answer;
}
shell::Reply dl_pause_all(const DownloadServices& context) {
  context.queue->pause_all();
  return null_answer;
}
shell::Reply dl_resume_all(const DownloadServices& context) {
  context.queue->resume_all();
  return null_answer;
}
shell::Reply dl_retry_all(const DownloadServices& context) {
  context.queue->retry_all();
  return null_answer;
}
shell::Reply dl_clear(const DownloadServices& context, const DlClearArgs& args) {
  context.queue->clear(args.what);
  return null_answer;
}

shell::Reply dl_open(const DownloadServices& context, const DlOpenArgs& args) {
  auto item = context.queue->find(args.id);
  // Only a finished download is opened; an item still running, waiting or failed is passed over
  // quietly.
  if (!item || item->state != DlState::done) return null_answer;
  std::error_code ec;
  // The file may have been moved or deleted since the download ended. The error_code overload
  // turns such a case into false instead of an exception.
  if (!std::filesystem::is_regular_file(item->file_path, ec)) return null_answer;
  if (context.open_file) (void)context.open_file(item->file_path);
  return null_answer;
}

shell::Reply dl_reveal(const DownloadServices& context, const DlRevealArgs& args) {
  auto item = context.queue->find(args.id);
  if (!item) return null_answer;
  // An item without a file yet shows the folder it is to be saved in. Unlike dl_open, this works
  // in any state and does not check that the path exists.
  const std::filesystem::path path = item->file_path.empty() ? context.queue->save_dir(*item)
                                                             : std::filesystem::path(item->file_path);
  if (context.reveal) (void)context.reveal(path);
  return null_answer;
}

shell::Reply converter_detect_link(const DownloadServices&, const ConverterDetectLinkArgs& args) {
  auto link = normalize_link(args.text, site_config());
  // Text that holds no usable link is an ordinary outcome here and gives null rather than an
  // error.
  if (!link) return null_answer;
  // converter_link_json yields JSON as text. Parsing it makes the reply a JSON value rather than
  // one quoted string.
  return nlohmann::ordered_json::parse(converter_link_json(*link));
}

shell::Reply convert_file(const DownloadServices& context, const ConvertFileArgs& args) {
  auto format = format_from_name(args.format);
  if (!format) return std::unexpected(Error{"invalid args `format` for command `convert_file`", {}});
  const auto& env = context.queue->environment();
  ConvertJob job;
  job.job_id = args.job_id;
  job.source = args.source;
  job.format = *format;
  job.delete_source = args.delete_source;
  // With no provider for the audio folder, results go to the current working directory.
  job.audio_dir = env.audio_dir ? env.audio_dir() : std::filesystem::path(".");
  // Video results go into a subfolder of the audio folder; the environment's own video folder is
  // not used here.
  job.video_dir = job.audio_dir / "Konvertiert";
  job.progress = [emit = env.emit](const std::string& id, double progress) { emit_convert_progress(emit, id, progress); };
  auto outcome = run_convert_job(job);
  // Only the error code is passed on. The detail, such as the system's message for a failed open,
  // stays behind.
  if (!outcome) return std::unexpected(Error{outcome.error().code, {}});
  auto track = converted_track(outcome->path, outcome->duration, outcome->is_video);
  // Only audio results announce a library change; a converted video returns its track without one.
  if (!outcome->is_video && context.library_changed) context.library_changed();
  return library::write_library_track_json(track);
}

shell::Reply convert_download(const DownloadServices& context, const ConvertDownloadArgs& args) {
  auto format = format_from_name(args.format);
  if (!format) return std::unexpected(Error{"invalid args `format` for command `convert_download`", {}});
  // Checked before the setup is built, so a refused id never reaches the download.
  if (auto refused = hit_id_refusal(args.result))
    return std::unexpected(Error{"invalid args `result` for command `convert_download`: " + *refused, {}});
  const auto& env = context.queue->environment();
  ConvertDownloadSetup setup;
  setup.config = site_config();
  setup.audio_dir = env.audio_dir ? env.audio_dir() : std::filesystem::path(".");
  setup.emit = env.emit;
  // The updater is handed over with the setup, whereas yt_download calls it itself.
  setup.update_ytdlp = env.update_ytdlp;
  // The qualifier is needed: inside this namespace the plain name would find this handler first.
  auto converted = downloads::convert_download(args.result, *format, setup);
  if (!converted) return std::unexpected(Error{converted.error().text(), {}});
  const auto& outcome = converted->outcome;
  // Title and artist come from the download, while convert_file passes only what the finished file
  // tells.
  auto track = converted_track(outcome.path, outcome.duration, outcome.is_video, converted->title, converted->artist);
  if (!outcome.is_video && context.library_changed) context.library_changed();
  return library::write_library_track_json(track);
}

shell::Reply yt_search(const DownloadServices& context, const YtSearchArgs& args) {
  // Copied into the callback, which therefore does not depend on `context`. Results travel as
  // events, and the reply itself is null.
  auto emit = context.queue->environment().emit;
  start_youtube_search(args.query, args.request_id,
                       [emit](const std::string& name, const nlohmann::ordered_json& payload) {
                         if (emit) emit(name, payload);
                       });
  return null_answer;
}

shell::Reply yt_fetch_info(const DownloadServices&, const YtFetchInfoArgs& args) {
  auto hit = youtube_fetch_info(args.video_url);
  if (!hit) return std::unexpected(Error{hit.error().text(), {}});
  return std::move(*hit);
}

shell::Reply yt_stream_url(const DownloadServices&, const YtStreamUrlArgs& args) {
  auto url = youtube_stream_url(args.result, site_config());
  if (!url) return std::unexpected(Error{url.error().text(), {}});
  return nlohmann::ordered_json(*url);
}

shell::Reply yt_expand_playlist(const DownloadServices&, const YtExpandPlaylistArgs& args) {
  return nlohmann::ordered_json(youtube_expand_playlist(args.playlist_url, site_config()));
}

// Downloads the audio, registers it as a track and, when an entry id is given, points that
// playlist entry at it. The playlist name decides the folder, the album and the kind of source;
// without one, the file goes straight into the music folder.
shell::Reply yt_download(const DownloadServices& context, const YtDownloadArgs& args) {
  if (auto refused = hit_id_refusal(args.result))
    return std::unexpected(Error{"invalid args `result` for command `yt_download`: " + *refused, {}});
  const auto& env = context.queue->environment();
  const auto music = env.audio_dir ? env.audio_dir() : std::filesystem::path(".");
  std::filesystem::path folder = music;
  if (args.playlist_name) {
    const std::string name = clean_file_name(*args.playlist_name);
    // "." and ".." would name the music folder itself or its parent.
    if (name == "." || name == "..") return std::unexpected(Error{"INVALID_PLAYLIST_NAME", {}});
    folder = music / name;
  }
  // The album keeps the playlist name as it was given, while the folder uses the cleaned form, so
  // the two can differ.
  const std::string album = args.playlist_name ? *args.playlist_name : std::string("YouTube");
  const auto config = site_config();
  // Calling an empty std::function throws, so the wrapper tests for it and the downloader can call
  // it freely.
  auto emit = [emit = env.emit](const std::string& name, const nlohmann::ordered_json& payload) {
    if (emit) emit(name, payload);
  };
  auto audio = youtube_download_audio(args.result, folder, album, config, emit);
  // Retried once, and only when the error text points to an outdated yt-dlp and an updater exists.
  // If the second attempt fails too, its error is the one reported.
  if (!audio && ytdlp_output_outdated(audio.error().text()) && env.update_ytdlp) {
    env.update_ytdlp();
    audio = youtube_download_audio(args.result, folder, album, config, emit);
  }
  if (!audio) return std::unexpected(Error{audio.error().text(), {}});
  auto track = library::library_track_new(audio->title, audio->artist, args.playlist_name ? *args.playlist_name : audio->album,
                                          audio->duration,
                                          args.playlist_name ? library::kSourcePlaylistFile : library::kSourceLibrary,
                                          std::nullopt, audio->file.string());
  // The id the library answers with replaces the track's own, so the relinking below and the reply
  // both name the stored track.
  track.id = library::library_add_or_update_track(track);
  if (args.entry_id) {
    // Relinking comes first, so the cleanup already sees the entry pointing at its new track.
    library::library_relink_entry(*args.entry_id, track.id);
    library::library_cleanup_playlist_entries();
  }
  // Announced last, once the track and the playlist entry are written, so a listener that reads
  // the library finds both.
  if (context.library_changed) context.library_changed();
  return library::write_library_track_json(track);
}

}  // namespace wc::downloads::commands
