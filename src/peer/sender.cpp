// The sending side of a transfer over one TCP connection. Every wait is a poll against a
// deadline from `TransferLimits`; file bytes go out through sendfile(2).
#include "peer/sender.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_strict.hpp"
#include "core/unicode_text.hpp"
#include "peer/codes.hpp"

namespace wc::peer {
namespace {

using Clock = std::chrono::steady_clock;

// Sends a batch of files to one receiver as typed frames. peer_send filters the tracks, connects,
// sends the offer (type 1), waits for the answer (type 2), sends a header (type 3) followed by the
// raw bytes for each file, and closes with an end frame (type 4). The socket is non-blocking, so
// reads and writes are tried first and wait_for is used when they would block. A file's identity,
// recorded during preparation, is checked again around its sending. The JSON readers at the end
// build the track and device inputs.
std::string errno_text(int error) { return std::strerror(error); }

// Clamped to 0 to 60000 for poll's int argument: a deadline five minutes off gives 60000 and
// wait_for goes round again, while one already past gives 0, so poll looks once without sleeping.
// A negative value would make poll wait for ever.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on `fd` until `deadline`: true when ready, false on time-out.
Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, ms_until(deadline));
    // Errors and hang-ups count as ready too, since poll reports them unasked; the caller learns
    // which it was from its next call on the descriptor.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return fail("", errno_text(errno));
    // A zero from poll is not yet a time-out: the wait may have been cut short by the one-minute
    // cap or by rounding down to whole milliseconds, so the clock decides.
    if (ready == 0 && Clock::now() >= deadline) return false;
  }
}

// Device and inode tell which file it is, size and modification time whether it was rewritten. The
// time is joined into nanoseconds: 2 s and 5 ns become 2000000005.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Sole owner of a descriptor, closed on destruction; a negative value, as a failed open returns,
// owns nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The connection; registered while it is open so that quitting can shut it down.
class Connection {
 public:
  Connection(int fd, TransferSockets* sockets) : fd_(fd), sockets_(sockets) {
    if (sockets_) sockets_->add(fd_);
  }
  // The source is left with -1, which makes its destructor return early; otherwise the socket
  // would be unregistered and closed twice.
  Connection(Connection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), sockets_(other.sockets_), reset_(other.reset_) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    if (fd_ < 0) return;
    // Unregistered before the close: the kernel may hand the number out again at once, and
    // shut_down_all would then hit an unrelated descriptor.
    if (sockets_) sockets_->remove(fd_);
    if (reset_) {
      // Lingering switched on with zero seconds makes close drop unsent data and send a reset
      // instead of an orderly end.
      linger hard{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd_);
  }
  int fd() const { return fd_; }
  // Close with a reset: the receiver sees the batch broken off, never a complete file.
  void reset_on_close() { reset_ = true; }

 private:
  int fd_;
  TransferSockets* sockets_;
  bool reset_ = false;
};

// `stall` limits the time without progress, not the whole send: each accepted piece renews the
// deadline, so a slow receiver may take as long as it needs while bytes keep moving.
Status send_all(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  auto deadline = Clock::now() + stall;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; by default it would raise
    // SIGPIPE and could end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      deadline = Clock::now() + stall;
      continue;
    }
    if (n == 0) return fail(codes::kSendFailed, "the connection takes no more data");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(codes::kSendFailed, errno_text(errno));
    auto ready = wait_for(fd, POLLOUT, deadline);
    if (!ready) return fail(codes::kSendFailed, ready.error().detail);
    if (!*ready) return fail(codes::kSendFailed, "send timed out");
  }
  return {};
}

// Unlike send_all, the deadline stays fixed, so a peer trickling single bytes cannot stretch the
// wait. Either `size` bytes are delivered or an error comes back, with `out` possibly partly
// filled; a size of zero succeeds without reading.
Status read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n > 0) {
      out += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return fail(codes::kConnectionLost, "unexpected end of data");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(codes::kConnectionLost, errno_text(errno));
    auto ready = wait_for(fd, POLLIN, deadline);
    if (!ready) return fail(codes::kConnectionLost, ready.error().detail);
    if (!*ready) return fail(codes::kConnectionLost, "no answer in time");
  }
  return {};
}

// One type byte, then the payload length as four bytes, highest first, then the payload. For 300
// bytes the length goes out as 00 00 01 2C, since 300 is 1 * 256 + 44.
std::string frame(std::uint8_t type, std::string_view payload) {
  std::string out(5, '\0');
  out[0] = static_cast<char>(type);
  auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
  out.append(payload);
  return out;
}

Result<Connection> connect_to(const DeviceAddress& device, const TransferContext& context) {
  sockaddr_storage address{};
  socklen_t length = 0;
  // Both pointers view the same storage, which is large enough for either family; the parse that
  // succeeds decides which layout is filled in. Host names are not looked up, so anything but a
  // literal address fails.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, device.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(device.port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, device.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(device.port);
    length = sizeof *v6;
  } else {
    return fail(codes::kConnectFailed);
  }
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(codes::kConnectFailed, errno_text(errno));
  // From here the Connection owns the descriptor, so the failing returns below unregister and
  // close it. Registering before the connect also lets shut_down_all reach a connection still
  // being set up.
  Result<Connection> connection(std::in_place, fd, context.sockets);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) return fail(codes::kConnectFailed, errno_text(errno));
    auto ready = wait_for(fd, POLLOUT, Clock::now() + context.limits.connect);
    if (!ready) return fail(codes::kConnectFailed, ready.error().detail);
    if (!*ready) return fail(codes::kConnectFailed, "connection timed out");
    // Writable means the attempt has ended, not that it succeeded; SO_ERROR holds the outcome,
    // with zero for a connection made.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return fail(codes::kConnectFailed, errno_text(error));
  }
  // Switches off the gathering of small writes, so short frames such as the headers leave without
  // waiting for earlier data to be acknowledged.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return connection;
}

// The answer frame within one deadline for the whole of it.
Status read_answer(int fd, std::chrono::milliseconds limit) {
  // Shared by both reads below, so the header and the payload together must arrive within `limit`.
  auto deadline = Clock::now() + limit;
  std::array<char, 5> head{};
  if (auto read = read_exact(fd, head.data(), head.size(), deadline); !read) return read;
  std::uint32_t length = 0;
  for (int i = 1; i < 5; ++i) length = (length << 8) | static_cast<unsigned char>(head[i]);
  // Checked before the buffer is allocated, because the length comes from the other side and could
  // ask for up to 4 GiB.
  if (length > kAnswerFrameLimit) return fail(codes::kConnectionLost, "answer frame too large");
  std::string payload(length, '\0');
  if (auto read = read_exact(fd, payload.data(), payload.size(), deadline); !read) return read;
  // A wrong frame type or an unreadable payload counts as a refusal, just like an explicit no:
  // sending goes on only after a clear acceptance.
  if (head[0] != 2 || !parse_peer_accept(payload)) return fail(codes::kDeclined);
  return {};
}

// Watches one file while it is sent: any change, move or unlink counts.
class FileWatch {
 public:
  explicit FileWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.get() >= 0)
      watch_ = ::inotify_add_watch(fd_.get(), path.c_str(),
                                   IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
  }
  bool watching() const { return watch_ >= 0; }
  // The descriptor is non-blocking, so with no events queued the read fails at once and this gives
  // false. Reading consumes the events, so a true answer may not repeat; callers must act on the
  // first one.
  bool changed() const {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_.get(), buffer, sizeof buffer) > 0;
  }

 private:
  Fd fd_;
  int watch_ = -1;
};

// The two tests complement each other: the identity catches changes made between preparation and
// the start of the watch, the watch catches later ones even if size and time end up the same.
// Using fstat checks the file actually open, not whatever the path names now.
Status unchanged(int file, const FileWatch& watch, const FileIdentity& identity) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return fail(codes::kFileUnreadable, errno_text(errno));
  if (watch.changed() || identity_of(st) != identity)
    return fail(codes::kFileUnreadable, "the file changed while it was being sent");
  return {};
}

// Exactly the prepared size of the unchanged file; the last chunk waits for the check.
Status send_file(int socket, const PreparedTrack& track, const TransferContext& context,
                 const std::function<void(std::uint64_t)>& chunk_sent) {
  // The watch starts before the open and the first check, so there is no gap in which a change
  // goes unnoticed. The order open, check, watch would leave one after the check.
  FileWatch watch(track.path);
  if (!watch.watching()) return fail(codes::kFileUnreadable, errno_text(errno));
  Fd file(::open(track.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return fail(codes::kFileUnreadable, errno_text(errno));
  if (auto same = unchanged(file.get(), watch, track.identity); !same) return same;
  const std::uint64_t size = track.identity.size;
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const std::uint64_t step = std::min<std::uint64_t>(kChunkBytes, size - static_cast<std::uint64_t>(offset));
    // Holding back the last chunk means a changed file is never delivered at full length. With a
    // chunk size of 100 and a file of 250 bytes, the steps are 100, 100 and 50, and the check runs
    // before the 50. An empty file skips the loop and has passed the check above.
    if (static_cast<std::uint64_t>(offset) + step == size)
      if (auto same = unchanged(file.get(), watch, track.identity); !same) return same;
    const off_t step_end = offset + static_cast<off_t>(step);
    auto deadline = Clock::now() + context.limits.send_stall;
    while (offset < step_end) {
      // sendfile advances `offset` itself, so `n` is not added anywhere; after a partial send the
      // next call asks for just the rest of the step.
      ssize_t n = ::sendfile(socket, file.get(), &offset, static_cast<std::size_t>(step_end - offset));
      if (n > 0) {
        deadline = Clock::now() + context.limits.send_stall;
        continue;
      }
      // End of file before the prepared size means the file was shortened. The header has already
      // promised that size, so the transfer cannot go on.
      if (n == 0) return fail(codes::kFileUnreadable, "the file ended early");
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        // sendfile reports the socket's and the file's failures alike; the socket tells.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || errno == EPIPE || errno == ECONNRESET)
          return fail(codes::kSendFailed, errno_text(error != 0 ? error : errno));
        return fail(codes::kFileUnreadable, errno_text(errno));
      }
      auto ready = wait_for(socket, POLLOUT, deadline);
      if (!ready) return fail(codes::kSendFailed, ready.error().detail);
      if (!*ready) return fail(codes::kSendFailed, "send timed out");
    }
    chunk_sent(step);
  }
  return {};
}

// After the end frame: no more sending, drop whatever the receiver says until it closes,
// or until everything sent has been taken and a short grace has passed.
Status finish(int fd, const TransferLimits& limits) {
  ::shutdown(fd, SHUT_WR);
  const auto give_up = Clock::now() + limits.send_stall;
  std::optional<Clock::time_point> drained_at;
  std::array<char, 4096> sink{};
  for (;;) {
    auto now = Clock::now();
    int queued = 0;
    // SIOCOUTQ gives the bytes the peer has not yet acknowledged. The first time it reads zero is
    // kept, and the grace period runs from there.
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0 && !drained_at) drained_at = now;
    if (drained_at && now >= *drained_at + limits.end_grace) return {};
    if (now >= give_up) return fail(codes::kSendFailed, "the receiver took not all data in time");
    // Waits in slices of 20 ms at most, because poll does not wake when the send queue empties;
    // the queue has to be asked again.
    auto ready = wait_for(fd, POLLIN, std::min(give_up, now + std::chrono::milliseconds(20)));
    if (!ready) return {};
    if (!*ready) continue;
    ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n == 0) return {};
    if (n < 0 && errno != EINTR && errno != EAGAIN) {
      // A reset after everything was taken loses nothing.
      if (drained_at) return {};
      return fail(codes::kSendFailed, errno_text(errno));
    }
  }
}

}  // namespace

void TransferSockets::add(int fd) {
  std::lock_guard lock(mutex_);
  fds_.insert(fd);
}

void TransferSockets::remove(int fd) {
  std::lock_guard lock(mutex_);
  fds_.erase(fd);
}

void TransferSockets::shut_down_all() {
  std::lock_guard lock(mutex_);
  // Shuts down without closing, since the descriptors still belong to their Connections; waits on
  // them wake up and the transfers fail in their own threads. Holding the lock keeps a Connection
  // from unregistering and closing a descriptor during the loop.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

std::string peer_sender_name() {
  // A name counts only if valid_utf8 gives it back unchanged, as it goes into the JSON offer;
  // otherwise the next source is tried, down to the fixed name.
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"})
    if (const char* value = std::getenv(variable); value && valid_utf8(value) == value) return value;
  std::array<char, 256> host{};
  // One byte less than the array is offered, so the zero-filled last byte ends the text even if
  // the host name was cut off.
  if (::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0' && valid_utf8(host.data()) == host.data())
    return host.data();
  return "Linux-PC";
}

// The first 8 bytes of the path's SHA-256 as 16 lower-case hex digits, a byte A7 giving "a7". It
// depends on the path alone, not the content, so a path listed twice gets the same id twice.
std::string peer_track_id(std::string_view path) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(path.data(), path.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0x0F];
  }
  return id;
}

std::string peer_file_extension(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // "/music/a.tar.gz" gives "gz". A name with no dot, with its sole dot in front (".hidden") or
  // with a dot at the end ("song.") falls back to "mp3".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "mp3";
  return std::string(name.substr(dot + 1));
}

std::vector<PreparedTrack> prepare_tracks(const std::vector<SendableTrack>& tracks,
                                          const std::function<bool(const std::filesystem::path&)>& may_send) {
  std::vector<PreparedTrack> prepared;
  for (const auto& track : tracks) {
    struct stat st {};
    // Unusable tracks are left out silently instead of failing the batch. stat follows symbolic
    // links, so a link to a regular file passes, while directories and devices do not.
    if (track.file_path.empty() || ::stat(track.file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Without a `may_send` rule nothing is let through.
    if (!may_send || !may_send(std::filesystem::path(track.file_path))) continue;
    PreparedTrack out;
    out.id = peer_track_id(track.file_path);
    out.title = track.title;
    out.artist = track.artist;
    out.album = track.album;
    if (track.station && !track.station->empty()) out.station = track.station;
    out.duration = track.duration;
    out.file_name = out.id + "." + peer_file_extension(track.file_path);
    out.path = track.file_path;
    // Taken from the same stat call that accepted the file; send_file later refuses the file if it
    // no longer matches.
    out.identity = identity_of(st);
    prepared.push_back(std::move(out));
  }
  return prepared;
}

std::string peer_offer_json(std::string_view sender_name, const std::vector<PreparedTrack>& tracks,
                            const std::optional<std::string>& playlist_name) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& track : tracks) {
    nlohmann::ordered_json entry{{"id", track.id}, {"title", track.title}, {"artist", track.artist},
                                 {"album", track.album}};
    if (track.station) entry["station"] = *track.station;
    entry["duration"] = track.duration;
    entry["fileName"] = track.file_name;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json batch{{"tracks", std::move(list)}};
  if (playlist_name) batch["playlistName"] = *playlist_name;
  nlohmann::ordered_json offer{{"senderName", std::string(sender_name)}, {"batch", std::move(batch)}};
  // Bytes that are not valid UTF-8, as tags may contain, are written as the replacement character;
  // the default handler would throw. The ordered type keeps the keys in the order they were added.
  return offer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool parse_peer_accept(std::string_view payload) {
  // Repeated keys are refused, so {"accepted":false,"accepted":true} cannot pass as a yes. The
  // value must be a real boolean: 1 or "true" does not count.
  auto parsed = parse_json_refusing_duplicates(payload);
  if (!parsed || !parsed->is_object()) return false;
  auto accepted = parsed->find("accepted");
  return accepted != parsed->end() && accepted->is_boolean() && accepted->get<bool>();
}

Result<std::uint64_t> peer_send(const std::vector<SendableTrack>& tracks, const std::optional<std::string>& playlist_name,
                                const DeviceAddress& device, const TransferContext& context) {
  const auto prepared = prepare_tracks(tracks, context.may_send);
  // Decided before connecting, so the receiver is not bothered with an empty offer.
  if (prepared.empty()) return fail(codes::kNothingToSend);
  auto connection = connect_to(device, context);
  if (!connection) return std::unexpected(connection.error());
  const int fd = connection->fd();

  const std::string name = context.sender_name.empty() ? peer_sender_name() : context.sender_name;
  if (auto sent = send_all(fd, frame(1, peer_offer_json(name, prepared, playlist_name)), context.limits.send_stall); !sent)
    return std::unexpected(sent.error());
  // No file header or content goes out until the receiver has accepted.
  if (auto answered = read_answer(fd, context.limits.answer); !answered) return std::unexpected(answered.error());

  std::uint64_t total = 0;
  for (const auto& track : prepared) total += track.identity.size;
  // With empty files alone the total is 0; 1.0 keeps the divisor from being zero.
  const double whole = total == 0 ? 1.0 : static_cast<double>(total);
  std::uint64_t sent = 0;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const auto& track = prepared[i];
    nlohmann::ordered_json header{{"id", track.id}, {"size", track.identity.size}};
    if (auto out = send_all(fd, frame(3, header.dump()), context.limits.send_stall); !out)
      return std::unexpected(out.error());
    auto chunk_sent = [&](std::uint64_t bytes) {
      sent += bytes;
      // The fraction covers the whole batch, while `i` is the zero-based file index: for files of
      // 300 and 100 bytes, the end of the first reports 0.75 with index 0.
      if (context.progress) context.progress(Progress{std::min(static_cast<double>(sent) / whole, 1.0), i, prepared.size()});
    };
    if (auto file = send_file(fd, track, context, chunk_sent); !file) {
      // The receiver is still owed bytes of this file, and the reset makes the break unmistakable.
      // Socket failures skip it, the connection being broken already.
      if (file.error().code == codes::kFileUnreadable) connection->reset_on_close();
      return std::unexpected(file.error());
    }
  }
  if (auto end = send_all(fd, frame(4, {}), context.limits.send_stall); !end) return std::unexpected(end.error());
  if (auto done = finish(fd, context.limits); !done) return std::unexpected(done.error());
  // Counts the files sent; tracks dropped during preparation are not included.
  return prepared.size();
}

}  // namespace wc::peer

namespace wc::peer {
namespace {

// The error names the key and tells a missing field from one of the wrong type. `value` must be an
// object, which both callers check first.
std::expected<std::string, std::string> text_at(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (!found->is_string()) return std::unexpected(std::string("field `") + key + "` is not a string");
  return found->get<std::string>();
}

}  // namespace

std::expected<SendableTrack, std::string> read_sendable_track(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("expected a track object");
  SendableTrack track;
  for (auto [key, field] : {std::pair{"title", &track.title}, {"artist", &track.artist}, {"album", &track.album},
                            {"filePath", &track.file_path}}) {
    auto text = text_at(value, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  // The system's calls would end the name at a NUL and send the file named before it.
  if (track.file_path.find('\0') != std::string::npos) return std::unexpected("field `filePath` holds NUL");
  // A station of null is treated like a missing one; any other value that is not text is an error.
  if (auto station = value.find("station"); station != value.end() && !station->is_null()) {
    if (!station->is_string()) return std::unexpected("field `station` is not a string");
    track.station = station->get<std::string>();
  }
  auto duration = value.find("duration");
  if (duration == value.end() || !duration->is_number()) return std::unexpected("field `duration` is not a number");
  track.duration = duration->get<double>();
  return track;
}

std::expected<DeviceAddress, std::string> read_device_input(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("expected a device object");
  auto host = text_at(value, "host");
  if (!host) return std::unexpected(host.error());
  auto port = value.find("port");
  // A port must be a JSON integer from 0 to 65535, so "8080" in quotes, 80.5 and 65536 are
  // refused. The range test comes before the cast to 16 bits, which would turn 65536 into 0.
  if (port == value.end() || !port->is_number_integer() || port->get<std::int64_t>() < 0 ||
      port->get<std::int64_t>() > 65535)
    return std::unexpected("field `port` is not a port number");
  return DeviceAddress{std::move(*host), static_cast<std::uint16_t>(port->get<std::int64_t>())};
}

}  // namespace wc::peer
