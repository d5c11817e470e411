#pragma once
// The managed yt-dlp in the data folder's "bin": installed and kept current from the release
// service, and never made executable or run before its SHA-256 matched the release's list.
//
// In order: only a tag "YYYY.MM.DD[.N]" is accepted; the asset streams, capped, into a fresh
// 0600 file; its checksum must match "SHA2-256SUMS"; "--version" must answer within two
// minutes (a guard against a hung copy; on a busy machine yt-dlp alone takes half a minute to
// start); then one rename puts it over "bin/yt-dlp" and ytdlp.json is saved atomically. One
// update runs at a time: a forced caller waits for the one in progress.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace wc::downloads {

struct YtdlpUpdateContext {
  std::string api_base;  // the release API; empty switches updates off
  std::string web_base;  // where release assets live; empty switches updates off
  std::filesystem::path bin_dir;
  std::filesystem::path state_file;  // ytdlp.json
  Clock* clock = &system_clock();
  std::chrono::seconds version_limit{120};
  std::uint64_t max_asset_bytes = 128ull << 20;
};

// The application's context: service bases, the managed folder and ytdlp.json in the data folder.
YtdlpUpdateContext application_update_context();

// Unforced: asks the release service at most once a day. Forced (a run's output showed an
// outdated yt-dlp): asks at most every ten minutes. Never fails; the caller's next run tells.
void ensure_ytdlp(bool force);
void ensure_ytdlp(bool force, const YtdlpUpdateContext& context);

// "2024.08.06" or "2024.08.06.1"; nothing else.
bool valid_release_tag(std::string_view tag);
// The checksum of `name` in a SHA2-256SUMS text (lower-case hex), or empty.
std::string checksum_for(std::string_view sums, std::string_view name);

// Forgets the time of the last forced check (tests).
void reset_forced_check_time();

}  // namespace wc::downloads
