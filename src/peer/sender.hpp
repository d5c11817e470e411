#pragma once
// The sending side of a transfer: the offer, the receiver's answer, each file behind its
// header frame, the end frame. One call owns one connection on a blocking thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace wc::peer {

struct SendableTrack {
  std::string title, artist, album;
  std::optional<std::string> station;
  double duration = 0;
  std::string file_path;
};

struct DeviceAddress {
  std::string host;  // an IPv4 or IPv6 literal; names are not looked up
  std::uint16_t port = 0;
};

// A file as it was when the batch was prepared: what is sent must still be this file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct PreparedTrack {
  std::string id;  // 16 hex digits of the path's SHA-256
  std::string title, artist, album;
  std::optional<std::string> station;
  double duration = 0;
  std::string file_name;  // id "." extension
  std::string path;
  FileIdentity identity;
};

// Every wait of a transfer; tests shorten them.
struct TransferLimits {
  std::chrono::milliseconds connect{10'000};
  // For the whole answer, not per read: a receiver trickling bytes cannot hold a thread.
  std::chrono::milliseconds answer{120'000};
  std::chrono::milliseconds send_stall{60'000};
  std::chrono::milliseconds end_grace{400};
};

inline constexpr std::size_t kChunkBytes = 262'144;
inline constexpr std::uint32_t kAnswerFrameLimit = 65'536;

struct Progress {
  double progress = 0;
  std::size_t index = 0;
  std::size_t total = 0;
};

// The running transfers' sockets, so that quitting can cut them without waiting.
class TransferSockets {
 public:
  void add(int fd);
  void remove(int fd);
  void shut_down_all();

 private:
  std::mutex mutex_;
  std::set<int> fds_;
};

struct TransferContext {
  TransferLimits limits;
  // Whether the pages may read the file (the asset scope); others count as missing.
  std::function<bool(const std::filesystem::path&)> may_send;
  std::function<void(const Progress&)> progress;
  TransferSockets* sockets = nullptr;
  // The sender's name; `peer_sender_name()` when empty.
  std::string sender_name;
};

// COMPUTERNAME, else HOSTNAME (an empty value counts as set), else the host name, else
// "Linux-PC".
std::string peer_sender_name();
std::string peer_track_id(std::string_view path);
// The extension of the path's last component, "mp3" when it has none.
std::string peer_file_extension(std::string_view path);
// The tracks whose files can be sent, in order; unreadable or out-of-scope ones left out.
std::vector<PreparedTrack> prepare_tracks(const std::vector<SendableTrack>& tracks,
                                          const std::function<bool(const std::filesystem::path&)>& may_send);
// The offer's payload, keys in protocol order.
std::string peer_offer_json(std::string_view sender_name, const std::vector<PreparedTrack>& tracks,
                            const std::optional<std::string>& playlist_name);
// Whether an answer payload accepts the batch: an object with a boolean "accepted", given
// once, and nothing after it.
bool parse_peer_accept(std::string_view payload);

// The command's argument records: texts must be strings, "duration" a number, "port" 0 to
// 65535; other keys are ignored.
std::expected<SendableTrack, std::string> read_sendable_track(const nlohmann::json& value);
std::expected<DeviceAddress, std::string> read_device_input(const nlohmann::json& value);

// The whole transfer; answers the number of tracks sent.
Result<std::uint64_t> peer_send(const std::vector<SendableTrack>& tracks, const std::optional<std::string>& playlist_name,
                                const DeviceAddress& device, const TransferContext& context);

}  // namespace wc::peer
