/*
 * Decides at start whether this process is the first instance, using a connection attempt on a
 * unix socket made under a file lock. If something accepts the connection, the process sends its
 * request, waits for the acknowledgement and gets an empty claim. Otherwise it replaces the
 * leftover socket, binds its own and starts a thread that answers later starts one at a time.
 * Destroying the listener wakes that thread through an eventfd, joins it and only then closes the
 * descriptors the thread was using.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/unique_fd.hpp"
#include "shell/codes.hpp"

namespace wc::shell {
namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kOk = "ok\n";
// A running instance answers at once; these only keep a hung peer from holding us forever.
constexpr int kAnswerWaitSeconds = 5;
constexpr int kRequestWaitSeconds = 2;

std::unexpected<Error> socket_failure(std::string_view what, int err) {
  return fail(codes::kInstanceSocketFailed, std::string(what) + ": " + std::strerror(err));
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path must leave room for its terminating zero, which the copy below includes, so a path
  // exactly as long as sun_path is refused too.
  if (s.empty() || s.size() >= sizeof(addr.sun_path))
    return fail(codes::kInstanceSocketFailed, "socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

void set_receive_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one short line (newline included); empty on time-out, error or end of stream.
std::string read_line(int fd) {
  std::string line;
  char c;
  // Reading byte by byte stops exactly at the newline. A peer that sends 64 bytes without one is
  // treated like a failed read.
  while (line.size() < 64) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    line.push_back(c);
    if (c == '\n') return line;
  }
  return {};
}

// The socket's folder belongs to us alone: created 0700, or tightened to it.
Status make_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st{};
  // The result of the creation is not looked at: if the folder is missing, lstat fails here. A
  // symbolic link is not followed and so is refused below.
  if (::lstat(dir.c_str(), &st) != 0) return socket_failure("folder " + dir.string(), errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return fail(codes::kInstanceForeignOwner, "folder not ours: " + dir.string());
  // Only group and other bits matter: 0755 leaves 0055 and is tightened, 0700 leaves nothing and
  // stays.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return socket_failure("chmod " + dir.string(), errno);
  return {};
}

// Tells the running instance to show itself and waits for its acknowledgement.
Status ask_running_instance(UniqueFd& fd) {
  if (!peer_is_us(fd.get()))
    return fail(codes::kInstanceForeignOwner, "the listening instance belongs to another user");
  set_receive_timeout(fd.get(), kAnswerWaitSeconds);
  if (!send_all(fd.get(), kShow)) return socket_failure("send", errno);
  if (read_line(fd.get()) != kOk) return fail(codes::kInstanceNoAnswer);
  return {};
}

}  // namespace

std::filesystem::path instance_socket_path(const std::filesystem::path& fallback_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset.
  if (runtime && *runtime) return std::filesystem::path(runtime) / "wavecask" / "instance.sock";
  return fallback_dir / "instance.sock";
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket_path,
                                            std::function<void()> on_second_instance) {
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  if (auto ok = make_private_folder(socket_path.parent_path()); !ok) return std::unexpected(ok.error());

  // Starts racing each other take turns here, so a stale socket is never removed after a
  // rival has bound a fresh one.
  std::filesystem::path lock_path = socket_path;
  lock_path += ".lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return socket_failure("open " + lock_path.string(), errno);
  // Blocks until a rival start is done; a signal only restarts the wait.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return socket_failure("lock", errno);
  }

  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return socket_failure("socket", errno);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    ::flock(lock.get(), LOCK_UN);
    // The lock is already released, so waiting for the answer does not hold up other starts.
    if (auto ok = ask_running_instance(client); !ok) return std::unexpected(ok.error());
    return InstanceClaim{};
  }
  // Refused means a socket file without a listener, ENOENT means no file. Any other error says
  // nothing about a listener, so the file must not be removed.
  if (errno != ECONNREFUSED && errno != ENOENT) return socket_failure("connect", errno);

  // Nobody listens: whatever lies at the path is a leftover of an ended run.
  ::unlink(socket_path.c_str());
  UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.get() < 0) return socket_failure("socket", errno);
  if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return socket_failure("bind " + socket_path.string(), errno);
  ::chmod(socket_path.c_str(), 0600);
  // The lock is still held here. A rival connecting between bind and listen would be refused, take
  // this socket for a leftover and unlink it.
  if (::listen(server.get(), 8) != 0) return socket_failure("listen", errno);

  // The listener takes over the descriptor and closes it when destroyed. The constructor is
  // private, so make_unique could not call it.
  std::unique_ptr<InstanceListener> listener(
      new InstanceListener(server.release(), socket_path, std::move(on_second_instance)));
  if (listener->stop_fd_ < 0) return socket_failure("eventfd", errno);
  // Started only once the object is complete and its eventfd is known to be valid. The raw pointer
  // stays good because the destructor joins the thread, and moving the unique_ptr does not move
  // the object.
  listener->thread_ = std::thread([l = listener.get()] { l->serve(); });
  return InstanceClaim{std::move(listener)};
}

InstanceListener::InstanceListener(int listen_fd, std::filesystem::path path,
                                   std::function<void()> on_second)
    : listen_fd_(listen_fd),
      stop_fd_(::eventfd(0, EFD_CLOEXEC)),
      path_(std::move(path)),
      on_second_(std::move(on_second)) {
  // Read just after the bind, while the start lock is still held, so this is the identity of the
  // file we created.
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

InstanceListener::~InstanceListener() {
  // No thread exists when the eventfd could not be made. Otherwise the join waits for a running
  // callback to return, so the callback must neither wait for the destroying thread nor destroy
  // the listener itself.
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    ::unlink(path_.c_str());
  ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void InstanceListener::serve() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping goes before a waiting connection. The counter is never read back, so the stop
    // signal stays visible until it is seen here.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      UniqueFd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0) answer(client.get());
    }
  }
}

void InstanceListener::answer(int client_fd) {
  if (!peer_is_us(client_fd)) return;
  set_receive_timeout(client_fd, kRequestWaitSeconds);
  // A wrong or late request gets no reply; the connection just closes, and the asking side reports
  // that no answer came.
  if (read_line(client_fd) != kShow) return;
  // The callback must return well within kAnswerWaitSeconds, since the other start is waiting for
  // the "ok" sent after it.
  if (on_second_) on_second_();
  send_all(client_fd, kOk);
}

}  // namespace wc::shell
