/*
 * Keeps a managed yt-dlp program up to date from its GitHub releases. A call first passes a time
 * gate, then compares the latest release tag with the installed version. When they differ, it
 * fetches the published checksum list and streams the program into a temporary file while hashing
 * it. Only a file whose hash matches and which answers a version query is renamed over the managed
 * one, and the new state is written after that. One mutex covers the whole run. Failures are not
 * reported to the caller; they leave the installed program as it was.
 */
#include "downloads/ytdlp_update.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <spdlog/spdlog.h>

#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/json_store.hpp"
#include "core/process.hpp"
#include "core/service_urls.hpp"
#include "core/tools.hpp"
#include "core/unique_fd.hpp"
#include "core/white_space.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAgent = "WavecaskStudio";
constexpr const char* kAsset = "yt-dlp";
constexpr std::uint64_t kMinAssetBytes = 1'000'000;
constexpr std::int64_t kDay = 86400;
// Seconds between forced checks: after one at 1000, a call at 1599 returns at once and one at 1600
// goes ahead.
constexpr std::int64_t kForcedGap = 600;

// Held for a whole update, network time included, so a second caller waits and then reads the
// state the first one left. It also guards last_forced_check, which lives only as long as the
// process and is shared by all contexts.
std::mutex update_mutex;
std::optional<std::int64_t> last_forced_check;

struct State {
  std::string installed_version;
  std::int64_t last_check = 0;
};

// A missing, unparsable or partly wrong file is no error: each field that cannot be read keeps its
// default, and a lastCheck of 0 makes the next unforced check due.
State read_state(const fs::path& file) {
  State state;
  auto text = read_text_file(file);
  if (!text) return state;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return state;
  if (auto it = value.find("installedVersion"); it != value.end() && it->is_string())
    state.installed_version = it->get<std::string>();
  if (auto it = value.find("lastCheck"); it != value.end() && it->is_number_unsigned())
    state.last_check = static_cast<std::int64_t>(it->get<std::uint64_t>());
  return state;
}

void save_state(const fs::path& file, const State& state) {
  nlohmann::ordered_json value;
  value["installedVersion"] = state.installed_version;
  // Clamped at zero because read_state accepts only unsigned numbers and would ignore a negative
  // one.
  value["lastCheck"] = static_cast<std::uint64_t>(std::max<std::int64_t>(state.last_check, 0));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  (void)write_json_atomic(file, value);
}

// Empty when the file is missing, the run fails or the limit passes. Callers treat empty as "no
// usable version", and it can never equal a valid release tag.
std::string version_of(const fs::path& program, std::chrono::seconds limit) {
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) return {};
  RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + limit;
  auto run = run_to_completion(hidden_command(program).arg("--version"), options);
  if (!run || !run->succeeded()) return {};
  return std::string(trim_white_space(run->stdout_bytes));
}

HttpRequest request_for(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers.add("User-Agent", kAgent);
  return request;
}

std::string hex(const unsigned char* bytes, unsigned length) {
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// Streams the asset into a fresh 0600 file beside the target; answers its SHA-256, or none.
std::optional<std::string> download_asset(const HttpClient& client, const std::string& url, const fs::path& file,
                                          std::uint64_t cap) {
  // O_EXCL refuses an existing file, so the caller removes any leftover first. The descriptor
  // closes on return, which the later trial run needs: a program still open for writing cannot be
  // started.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  std::uint64_t written = 0;
  bool failed = false;
  long status = 0;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](const HttpResponseHead& head) {
    status = head.status;
    return status >= 200 && status < 300;
  };
  handlers.on_data = [&](std::string_view piece) {
    written += piece.size();
    // Tested before writing, so the file never grows past the cap whatever length the server
    // announces.
    if (written > cap) {
      failed = true;
      return false;
    }
    EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    // write may take only part of a piece; the loop continues from the first unwritten byte.
    for (std::size_t at = 0; at < piece.size();) {
      auto n = ::write(fd.get(), piece.data() + at, piece.size() - at);
      if (n <= 0) {
        failed = true;
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    return true;
  };
  auto head = client.perform_streaming(request_for(url), handlers);
  // status is still 0 if no headers came, which fails here too. A 2xx answer under 1,000,000 bytes
  // is also refused.
  if (!head || failed || status < 200 || status >= 300 || written < kMinAssetBytes) return std::nullopt;
  // Flushed to disk before the caller can rename it into place.
  if (::fsync(fd.get()) != 0) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.get(), sum.data(), &length);
  return hex(sum.data(), length);
}

void run_update(bool force, const YtdlpUpdateContext& context) {
  if (context.api_base.empty() || context.web_base.empty()) return;
  std::error_code ec;
  fs::remove(context.bin_dir / "yt-dlp.old", ec);
  State state = read_state(context.state_file);
  const std::int64_t now = context.clock->unix_seconds();
  if (force) {
    if (last_forced_check && now - *last_forced_check < kForcedGap) return;
    // Recorded before any request, so a forced check that fails also uses up the gap. An unforced
    // failure leaves lastCheck alone and may be retried on the next call.
    last_forced_check = now;
  } else if (now - state.last_check < kDay) {
    return;
  }
  HttpClientSettings settings;
  settings.user_agent = kAgent;
  settings.connect_timeout = std::chrono::seconds(15);
  settings.read_timeout = std::chrono::seconds(300);
  auto built = build_http_client(settings);
  const HttpClient& client = built ? *built : shared_http_client();

  auto latest = shared_http_client().perform(request_for(context.api_base + "/repos/yt-dlp/yt-dlp/releases/latest"));
  if (!latest || latest->status < 200 || latest->status >= 300) return;
  auto body = nlohmann::json::parse(latest->body, nullptr, false);
  if (!body.is_object() || !body.contains("tag_name") || !body["tag_name"].is_string()) return;
  // Must be an owning string: the trimmed text points into a temporary that ends with this
  // statement.
  const std::string tag(trim_white_space(body["tag_name"].get<std::string>()));
  // The tag goes into a URL and a file: only the release form is taken.
  if (!valid_release_tag(tag)) {
    spdlog::warn("yt-dlp update: release tag refused");
    return;
  }
  const fs::path managed = context.bin_dir / kAsset;
  std::string installed;
  if (fs::is_regular_file(managed, ec)) {
    // The recorded version saves starting the program, but counts only while the managed file
    // exists; otherwise a yt-dlp found elsewhere is asked for its own.
    installed = state.installed_version.empty() ? version_of(managed, context.version_limit) : state.installed_version;
  } else if (auto found = ytdlp_path()) {
    installed = version_of(*found, context.version_limit);
  }
  if (tag == installed) {
    state.last_check = now;
    save_state(context.state_file, state);
    return;
  }
  const std::string base = context.web_base + "/yt-dlp/yt-dlp/releases/download/" + tag + "/";
  auto sums_request = request_for(base + "SHA2-256SUMS");
  sums_request.max_body_bytes = 64 * 1024;
  auto sums = client.perform(sums_request);
  if (!sums || sums->status < 200 || sums->status >= 300) return;
  const std::string expected = checksum_for(sums->body, kAsset);
  if (expected.empty()) return;

  fs::create_directories(context.bin_dir, ec);
  if (ec) return;
  // In the same folder as the target, so the rename stays on one file system and replaces the old
  // program in one step.
  const fs::path fresh = context.bin_dir / fmt::format(".yt-dlp.new.{}", ::getpid());
  fs::remove(fresh, ec);
  auto actual = download_asset(client, base + kAsset, fresh, context.max_asset_bytes);
  if (!actual || *actual != expected) {
    if (actual) spdlog::warn("yt-dlp update: checksum mismatch, asset discarded");
    fs::remove(fresh, ec);
    return;
  }
  // The file was created 0600 and needs the execute bit. The trial run comes after the checksum
  // match, so unmatched bytes are never executed, and before the rename, so a program that cannot
  // start does not replace a working one.
  fs::permissions(fresh, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec || version_of(fresh, context.version_limit).empty()) {
    fs::remove(fresh, ec);
    return;
  }
  fs::rename(fresh, managed, ec);
  if (ec) {
    fs::remove(fresh, ec);
    return;
  }
  // Saved only after the rename. If the process stops in between, the old version stays recorded
  // and a later check downloads again.
  state.installed_version = tag;
  state.last_check = now;
  save_state(context.state_file, state);
  spdlog::info("yt-dlp {} installed", tag);
}

}  // namespace

bool valid_release_tag(std::string_view tag) {
  static const std::regex form(R"(\d{4}\.\d{2}\.\d{2}(\.\d{1,6})?)");
  // The whole text must match, so "1234.56.78" and "1234.56.78.9" pass while a slash or a suffix
  // such as "-rc" fails. The length test runs first and keeps long input away from the regex.
  return tag.size() <= 24 && std::regex_match(tag.begin(), tag.end(), form);
}

// Expects lines of "<64 hex digits> <name>", with an optional "*" before the name. The name must
// match exactly, so "yt-dlp.exe" is not taken for "yt-dlp". A malformed line is skipped, and the
// answer is empty when none fits.
std::string checksum_for(std::string_view sums, std::string_view name) {
  while (!sums.empty()) {
    auto end = sums.find('\n');
    std::string_view line = trim_white_space(sums.substr(0, end));
    auto space = line.find_first_of(" \t");
    if (space != std::string_view::npos) {
      std::string_view sum = line.substr(0, space);
      std::string_view file = trim_white_space(line.substr(space));
      if (!file.empty() && file.front() == '*') file.remove_prefix(1);
      if (file == name && sum.size() == 64 && sum.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
        std::string lower(sum);
        // Lower case, because the result is compared as text with the output of hex().
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
      }
    }
    if (end == std::string_view::npos) break;
    sums.remove_prefix(end + 1);
  }
  return {};
}

YtdlpUpdateContext application_update_context() {
  YtdlpUpdateContext context;
  const auto urls = service_urls();
  context.api_base = urls.github_api;
  context.web_base = urls.github_web;
  context.bin_dir = managed_bin_dir();
  context.state_file = data_dir() / "ytdlp.json";
  return context;
}

void ensure_ytdlp(bool force) { ensure_ytdlp(force, application_update_context()); }

// The mutex is not recursive: nothing reached from run_update may call back into this function or
// reset_forced_check_time.
void ensure_ytdlp(bool force, const YtdlpUpdateContext& context) {
  std::lock_guard lock(update_mutex);
  run_update(force, context);
}

// Lets the next forced call through at once; the saved lastCheck, which gates unforced calls, is
// untouched.
void reset_forced_check_time() {
  std::lock_guard lock(update_mutex);
  last_forced_check.reset();
}

}  // namespace wc::downloads
