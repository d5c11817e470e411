#pragma once
// The update check: the appcast ("/appcast-linux.json" at the update host) names the newest
// release; it is offered when its version is newer than ours and the system (the C library's
// version) is new enough for it. Nothing is stored; the page keeps the answer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/http_client.hpp"

namespace wc::desktop {

struct UpdateInfo {
  std::string version;
  std::string url;
  std::string notes;
  std::optional<std::string> sha256;
  std::map<std::string, std::string> notesByLanguage;
  std::optional<std::string> minimumSystemVersion;
};

void to_json(nlohmann::ordered_json& json, const UpdateInfo& info);
// The "info" argument of `update_install`, read strictly (unlike the appcast).
std::expected<UpdateInfo, std::string> read_update_info(const nlohmann::json& value);

// Dotted versions compared component by component; a component's value is its digits read
// as one number ("2b3" is 23, "v1" is 1), missing components count 0.
bool is_newer_version(std::string_view candidate, std::string_view reference);

// The system's version for "minimumSystemVersion": the C library's ("2.36").
std::string system_version_text();

// The appcast's body read leniently; none when it is no usable appcast.
std::optional<UpdateInfo> read_appcast(std::string_view body);

// `not_configured`: this build names no update host, so there is nothing to ask ("notConfigured";
// never "upToDate", which would claim a check that was not made).
enum class UpdateStatus { up_to_date, available, failed, not_configured };

struct UpdateCheck {
  UpdateStatus status = UpdateStatus::failed;
  std::optional<UpdateInfo> info;  // with "available"
};

struct UpdateCheckContext {
  std::string update_host;  // base address; empty: updates are not offered
  std::string app_version;
  std::string system_version;
  // https only, at most 9 redirects, in production.
  HttpClientSettings client;
};

inline constexpr std::uint64_t kMaxAppcastBytes = std::uint64_t{1} << 20;
inline constexpr int kMaxAppcastRedirects = 9;

HttpClientSettings appcast_client_settings();
UpdateCheck check_for_update(const UpdateCheckContext& context);
// {status, info?} as the command answers.
nlohmann::ordered_json update_check_answer(const UpdateCheck& check);

}  // namespace wc::desktop

namespace wc::desktop {

// Whether this copy may replace itself: the per-user installation made by the release's
// install script ("install.json" {"installLocation"} in the data folder, "uninstall.sh" in that
// folder), holding the running program, with that folder and its parent writable.
bool can_install_in_place(const std::filesystem::path& data_folder, const std::filesystem::path& program_folder);
// The installation folder (canonical) when this copy may replace itself; none otherwise.
std::optional<std::filesystem::path> in_place_install_folder(const std::filesystem::path& data_folder,
                                                             const std::filesystem::path& program_folder);

}  // namespace wc::desktop
