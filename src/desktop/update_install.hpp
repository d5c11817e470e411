#pragma once
// The in-place update of the per-user installation: the release archive the appcast names is
// downloaded with its signature ("<url>.sig") into a private working folder, verified (digest,
// Ed25519 signature of the project's key over product, version and digest, newer version,
// system version), and only then unpacked; its update program is started on its own and the
// application leaves through the exit sequence. The update program waits for this process to
// end, swaps the folders by rename (the old copy restarts when that fails) and starts the new
// copy. Progress reaches the pages as "update-phase" events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "desktop/update_check.hpp"

namespace wc::desktop {

inline constexpr std::string_view kUpdatePhaseEvent = "update-phase";
inline constexpr std::string_view kUpdateProductName = "Wavecask Studio";
// The release archive's top folder and, inside it, the update program and the program.
inline constexpr std::string_view kReleaseFolder = "wavecask-studio";
inline constexpr std::string_view kUpdateProgram = "update.sh";
inline constexpr std::string_view kProgramName = "wavecask";

// The version with every character removed but ASCII letters, digits, "-" and "."; "update"
// when nothing remains.
std::string safe_version_component(std::string_view version);

// The text the release's signature covers: "Wavecask Studio\n<version>\n<sha256>\n".
std::string update_signed_text(std::string_view version, std::string_view sha256_hex);

// The public keys (PEM) an update may be signed with: the one compiled in (none in builds made
// without WAVECASK_UPDATE_PUBLIC_KEY) and, only in test runs, "update-key.pem" in the test root.
std::vector<std::string> update_public_keys();

struct InstallerCheck {
  std::string computed_sha256;                  // 64 lower-case hexadecimal digits
  std::optional<std::string> expected_sha256;   // the appcast's "sha256"
  std::string signature;                        // the bytes of "<url>.sig"
  std::string version;                          // the offered version the signature names
  std::optional<std::string> minimum_system_version;
  std::string running_version;
  std::string system_version;
  std::vector<std::string> public_keys;
};

// Pass only when the announced digest matches the computed one, the signature over
// `update_signed_text(version, digest)` verifies with one of the keys, the version is newer
// than the running one and the system is new enough.
bool verify_installer(const InstallerCheck& check);

struct ExtractLimits {
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
  std::uint64_t max_entries = 10000;
};

// Unpacks a tar or zip archive into `folder` (which must exist). Refused, with the folder left
// for the caller to delete: absolute names, ".." anywhere in a name, links that point outside
// the folder (absolute or climbing), hard links, devices, FIFOs and sockets, and archives above
// the limits. Set-user and set-group bits are never restored.
Status extract_update_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                              const ExtractLimits& limits = {});

struct UpdateInstallContext {
  std::filesystem::path data_folder;     // holds "install.json"
  std::filesystem::path program_folder;  // where the running program lies
  std::filesystem::path temp_folder;     // the private temporary folder
  std::string running_version;
  std::string system_version;
  std::vector<std::string> public_keys;
  // https only in production; tests may let plain http through to a fake on 127.0.0.1.
  HttpClientSettings client;
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
  // Sends an "update-phase" payload to every window.
  std::function<void(const nlohmann::ordered_json&)> emit;
  // Starts the update program on its own (not a child the exit sequence ends). The default
  // starts it in a new session with the arguments the release's update program reads.
  std::function<Status(const std::filesystem::path& program, const std::vector<std::string>& args)> launch;
  // After a successful launch: the application leaves through its exit sequence.
  std::function<void()> leave;
};

// The download client of an update: https on every hop, at most 9 redirects, 60 s without
// data, 30 min in all.
HttpClientSettings update_download_settings();

// Starts `program` with `args` in a new session, descriptors above 2 closed, standard streams
// on /dev/null; it is not tied to this process's life.
Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// One update installation at a time per process.
class UpdateInstaller {
 public:
  explicit UpdateInstaller(UpdateInstallContext context) : context_(std::move(context)) {}

  // Null once the update program runs and the application is leaving; otherwise the failure
  // word: "busy" (no event), "notWritable", "download", "verify" or "install".
  Result<std::nullptr_t> install(const UpdateInfo& info);

 private:
  std::optional<std::string> run(const UpdateInfo& info, const std::filesystem::path& work);
  void phase(const nlohmann::ordered_json& payload) const;

  UpdateInstallContext context_;
  std::atomic<bool> in_progress_{false};
};

}  // namespace wc::desktop
