#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/eventfd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/codes.hpp"
#include "core/tools.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace wc {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Once the child itself has exited, output still arriving after this long of silence can only come
// from a process that left its group on purpose; it must not keep the reader waiting forever.
constexpr auto kEscapedWriterGrace = std::chrono::seconds(2);
constexpr int kBackgroundNice = 10;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errno_text(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// Descriptors handed to the child must not be 0..2, or setting up its standard handles with dup2
// could overwrite one with another. Only a parent started with closed standard handles gets them.
Status move_above_stdio(UniqueFd& fd) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(codes::kProcessFailed, errno_text("fcntl", errno));
  fd.reset(moved);
  return {};
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(codes::kProcessFailed, errno_text("pipe", errno));
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (auto s = move_above_stdio(p.read); !s) return std::unexpected(s.error());
  if (auto s = move_above_stdio(p.write); !s) return std::unexpected(s.error());
  return p;
}

// Everything the forked child needs, prepared before fork: between fork and exec the child may only
// make plain system calls (no allocation, no locks).
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int report_fd = -1;  // receives errno when the child cannot exec
  pid_t parent = 0;
  bool set_nice = false;
  int nice_value = 0;
  int max_fd = 0;
};

// The child code runs on a stack the address sanitizer does not know (see start_child); it is
// left uninstrumented so that a sanitized build neither warns about it nor touches its state.
[[noreturn, gnu::no_sanitize_address]] void report_and_exit(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

[[noreturn, gnu::no_sanitize_address]] void exec_child(const ChildSetup& s) {
  ::setpgid(0, 0);
  // Die with the application, even when it is killed; the parent may already be gone by now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != s.parent) ::_exit(127);

  // Ignored signals (SIGPIPE in a server) and blocked ones would survive exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (s.set_nice) ::setpriority(PRIO_PROCESS, 0, s.nice_value);

  if (::dup2(s.stdin_fd, 0) < 0 || ::dup2(s.stdout_fd, 1) < 0 || ::dup2(s.stderr_fd, 2) < 0)
    report_and_exit(s.report_fd, errno);
  if (s.working_dir && ::chdir(s.working_dir) != 0) report_and_exit(s.report_fd, errno);

  // Descriptors other code opened without close-on-exec must not leak into the child.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < s.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(s.program, s.argv, s.envp);
  report_and_exit(s.report_fd, errno);
}

[[gnu::no_sanitize_address]] int exec_child_entry(void* setup) { exec_child(*static_cast<const ChildSetup*>(setup)); }

// The child runs on this stack, in the application's memory, until its exec. Only the starter
// thread uses it, one child at a time; none when it could not be mapped.
void* child_stack_top() {
  static constexpr std::size_t kSize = 256 * 1024;
  static void* const base = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  return base == MAP_FAILED ? nullptr : static_cast<char*>(base) + kSize;
}

// Starts the child without copying the application's address space: fork() copies every page
// table and leaves each page the application writes afterwards to a copy-on-write fault, which
// for a large process costs more than the whole run of a short child. The child shares the
// memory (CLONE_VM) and the parent waits until it has exec'd (CLONE_VFORK), as posix_spawn does;
// exec_child makes only plain system calls. Every signal stays blocked until the child has reset
// the handlers, so no handler of the application runs on the shared memory.
pid_t start_child(const ChildSetup& setup) {
  void* stack = child_stack_top();
  if (!stack) {
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(setup);
    return pid;
  }
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::clone(exec_child_entry, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildSetup*>(&setup));
  const int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return pid;
}

// All children are forked from one long-lived thread: the kernel sends the parent-death signal when
// the forking *thread* ends, so a child started from a short-lived worker would otherwise die early.
class Starter {
 public:
  static Starter& instance() {
    // Never destroyed: children may still be started while static objects are torn down.
    static Starter* starter = new Starter();
    return *starter;
  }

  void run(const std::function<void()>& job) {
    Job entry{&job};
    std::unique_lock lock(mutex_);
    queue_.push_back(&entry);
    changed_.notify_all();
    changed_.wait(lock, [&] { return entry.done; });
  }

 private:
  struct Job {
    const std::function<void()>* work;
    bool done = false;
  };

  Starter() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    pthread_setname_np(pthread_self(), "child-starter");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*job->work)();
      lock.lock();
      job->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> queue_;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<ChildState>> children;
};

Registry& registry() {
  static Registry* r = new Registry();  // used by the exit sequence, so never destroyed
  return *r;
}

int poll_timeout_ms(SteadyClock::time_point now, SteadyClock::time_point until) {
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

int min_timeout(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

std::vector<std::string> child_environment(const ProcessCommand& command) {
  auto overridden = [&](std::string_view entry) {
    auto name = entry.substr(0, entry.find('='));
    return std::any_of(command.env.begin(), command.env.end(),
                       [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  for (std::size_t i = 0; i < command.env.size(); ++i) {
    const auto& [name, value] = command.env[i];
    bool replaced_later = std::any_of(command.env.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      command.env.end(),
                                      [&](const auto& kv) { return kv.first == name; });
    if (!replaced_later) env.push_back(name + "=" + value);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
  if (program.empty()) return fail(codes::kProcessFailed, "no program given");
  if (program.has_parent_path()) return std::filesystem::absolute(program);
  const char* path_value = std::getenv("PATH");
  auto found = find_on_search_path(program.string(), path_value ? path_value : "");
  if (!found) return fail(codes::kProcessFailed, "program not found: " + program.string());
  return *found;
}

ExitStatus decode_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.term_signal = WTERMSIG(status);
  return out;
}

}  // namespace

struct ChildState {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd out;
  UniqueFd err;

  // Guards reaping against signalling: while the child is unreaped its pid, and so its process
  // group id, cannot be given to another process.
  std::mutex mutex;
  bool reaped = false;
  ExitStatus status;

  // Reader side, used only by the thread that reads.
  bool leader_exited = false;
  bool err_first = false;
  SteadyClock::time_point last_output{};
  std::vector<char> buffer = std::vector<char>(kReadChunk);
  LineSplitter out_lines;
  LineSplitter err_lines;

  void kill_tree_locked() {
    if (reaped) return;
    ::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0);
    ::kill(-pid, SIGKILL);
  }

  void unregister() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.children, [&](const std::weak_ptr<ChildState>& w) {
      auto p = w.lock();
      return !p || p.get() == this;
    });
  }
};

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  int wake_fd = -1;
  State() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  if (state_->cancelled.exchange(true)) return;
  if (state_->wake_fd >= 0) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(state_->wake_fd, &one, sizeof one);
    (void)ignored;
  }
}

bool CancelToken::cancelled() const { return state_->cancelled.load(); }
int CancelToken::wake_fd() const { return state_->wake_fd; }

ProcessCommand hidden_command(std::filesystem::path program) {
  ProcessCommand command;
  command.program = std::move(program);
  return command;
}

Result<ChildProcess> ChildProcess::start(const ProcessCommand& command) {
  auto program = resolve_program(command.program);
  if (!program) return std::unexpected(program.error());

  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return fail(codes::kProcessFailed, errno_text("/dev/null", errno));
  if (auto s = move_above_stdio(null_in); !s) return std::unexpected(s.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  Result<Pipe> err = command.merge_stderr ? Result<Pipe>(Pipe{}) : make_pipe();
  if (!err) return std::unexpected(err.error());
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  std::string program_text = program->string();
  std::vector<std::string> arg_strings;
  arg_strings.push_back(command.program.string());
  arg_strings.insert(arg_strings.end(), command.args.begin(), command.args.end());
  auto argv = c_strings(arg_strings);
  auto env_strings = child_environment(command);
  auto envp = c_strings(env_strings);
  std::string working_dir = command.working_dir ? command.working_dir->string() : std::string();

  ChildSetup setup;
  setup.program = program_text.c_str();
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.working_dir = command.working_dir ? working_dir.c_str() : nullptr;
  setup.stdin_fd = null_in.get();
  setup.stdout_fd = out->write.get();
  setup.stderr_fd = command.merge_stderr ? out->write.get() : err->write.get();
  setup.report_fd = report->write.get();
  setup.parent = ::getpid();
  if (command.background_priority) {
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, 0);
    setup.set_nice = true;
    setup.nice_value = errno == 0 ? std::max(current, kBackgroundNice) : kBackgroundNice;
  }
  struct rlimit limit {};
  setup.max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                     ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                     : 1 << 16;

  pid_t pid = -1;
  int fork_errno = 0;
  int pidfd = -1;
  int pidfd_errno = 0;
  Starter::instance().run([&] {
    pid = start_child(setup);
    if (pid < 0) {
      fork_errno = errno;
      return;
    }
    ::setpgid(pid, pid);  // also from this side, so the group exists before anyone signals it
    pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) pidfd_errno = errno;
  });
  if (pid < 0) return fail(codes::kProcessFailed, errno_text("fork", fork_errno));

  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd.reset(pidfd);
  if (pidfd < 0) {
    // Cannot happen on kernels this runs on; never leave the child behind.
    ::kill(pid, SIGKILL);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(codes::kProcessFailed, errno_text("pidfd_open", pidfd_errno));
  }

  out->write.reset();
  err->write.reset();
  report->write.reset();
  null_in.reset();

  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(report->read.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    state->reaped = true;
    return fail(codes::kProcessFailed, errno_text(program_text, exec_errno));
  }

  ::fcntl(out->read.get(), F_SETFL, O_NONBLOCK);
  state->out = std::move(out->read);
  if (!command.merge_stderr) {
    ::fcntl(err->read.get(), F_SETFL, O_NONBLOCK);
    state->err = std::move(err->read);
  }
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.children.push_back(state);
  }
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  terminate_tree();
  wait();
}

int ChildProcess::pid() const { return state_->pid; }

ReadResult ChildProcess::read(const RunOptions& options) {
  using Kind = ReadResult::Kind;
  ChildState& s = *state_;
  for (;;) {
    if (!s.out && !s.err) return {Kind::ended};
    if (options.cancel && options.cancel->cancelled()) return {Kind::cancelled};

    auto now = SteadyClock::now();
    int timeout = -1;
    if (options.deadline) {
      if (now >= *options.deadline) return {Kind::timed_out};
      timeout = poll_timeout_ms(now, *options.deadline);
    }
    if (s.leader_exited) {
      auto give_up = s.last_output + kEscapedWriterGrace;
      if (now >= give_up) {
        s.out.reset();
        s.err.reset();
        return {Kind::ended};
      }
      timeout = min_timeout(timeout, poll_timeout_ms(now, give_up));
    }

    pollfd fds[4];
    nfds_t count = 0;
    auto add = [&](int fd) -> int {
      if (fd < 0) return -1;
      fds[count] = {fd, POLLIN, 0};
      return static_cast<int>(count++);
    };
    int out_i = add(s.out.get());
    int err_i = add(s.err.get());
    int cancel_i = options.cancel ? add(options.cancel->wake_fd()) : -1;
    int leader_i = s.leader_exited ? -1 : add(s.pidfd.get());
    if (options.cancel && cancel_i < 0) timeout = min_timeout(timeout, 50);

    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      s.out.reset();
      s.err.reset();
      return {Kind::ended};
    }
    if (leader_i >= 0 && fds[leader_i].revents != 0) {
      // The child is gone; whatever is left of its group could hold the pipes open for ever.
      s.leader_exited = true;
      s.last_output = SteadyClock::now();
      std::lock_guard lock(s.mutex);
      if (!s.reaped) ::kill(-s.pid, SIGKILL);
    }

    struct Source {
      int index;
      UniqueFd* fd;
      OutputStream stream;
    };
    Source order[2] = {{out_i, &s.out, OutputStream::out}, {err_i, &s.err, OutputStream::err}};
    if (s.err_first) std::swap(order[0], order[1]);
    for (auto& src : order) {
      if (src.index < 0 || fds[src.index].revents == 0) continue;
      ssize_t n = ::read(src.fd->get(), s.buffer.data(), s.buffer.size());
      if (n > 0) {
        s.err_first = src.stream == OutputStream::out;  // take turns so neither pipe starves
        s.last_output = SteadyClock::now();
        return {Kind::data, src.stream, std::string_view(s.buffer.data(), static_cast<std::size_t>(n))};
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) src.fd->reset();
    }
  }
}

ReadResult::Kind ChildProcess::drain(const std::function<void(OutputStream, std::string_view)>& sink,
                                     const RunOptions& options) {
  for (;;) {
    auto r = read(options);
    if (r.kind != ReadResult::Kind::data) return r.kind;
    sink(r.stream, r.bytes);
  }
}

ReadResult::Kind ChildProcess::drain_lines(
    const std::function<void(OutputStream, std::string_view)>& on_line, const RunOptions& options) {
  ChildState& s = *state_;
  auto out_line = [&](std::string_view line) { on_line(OutputStream::out, line); };
  auto err_line = [&](std::string_view line) { on_line(OutputStream::err, line); };
  auto kind = drain(
      [&](OutputStream stream, std::string_view bytes) {
        if (stream == OutputStream::out)
          s.out_lines.feed(bytes, out_line);
        else
          s.err_lines.feed(bytes, err_line);
      },
      options);
  if (kind == ReadResult::Kind::ended) {
    s.out_lines.finish(out_line);
    s.err_lines.finish(err_line);
  }
  return kind;
}

void ChildProcess::terminate_tree() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->kill_tree_locked();
}

std::optional<ExitStatus> ChildProcess::wait(const RunOptions& options) {
  if (!state_) return std::nullopt;
  ChildState& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.reaped) return s.status;
  }
  for (;;) {
    if (options.cancel && options.cancel->cancelled()) return std::nullopt;
    auto now = SteadyClock::now();
    int timeout = -1;
    if (options.deadline) {
      if (now >= *options.deadline) return std::nullopt;
      timeout = poll_timeout_ms(now, *options.deadline);
    }
    pollfd fds[2] = {{s.pidfd.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (options.cancel) {
      fds[1].fd = options.cancel->wake_fd();
      if (fds[1].fd >= 0)
        count = 2;
      else
        timeout = min_timeout(timeout, 50);
    }
    int r = ::poll(fds, count, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && fds[0].revents != 0) break;
  }

  std::lock_guard lock(s.mutex);
  if (!s.reaped) {
    ::kill(-s.pid, SIGKILL);  // stragglers of the group; the leader has exited but is not reaped
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(s.pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    s.status = got == s.pid ? decode_wait_status(status) : ExitStatus{};
    s.reaped = true;
    s.unregister();
  }
  return s.status;
}

Result<ProcessOutput> run_to_completion(const ProcessCommand& command, const RunOptions& options) {
  auto child = ChildProcess::start(command);
  if (!child) return std::unexpected(child.error());

  ProcessOutput output;
  RunOptions current = options;
  auto stop = [&](ReadResult::Kind why) {
    if (why == ReadResult::Kind::timed_out) output.timed_out = true;
    if (why == ReadResult::Kind::cancelled) output.cancelled = true;
    child->terminate_tree();
    current = {};  // the tree is dead: read what is left and reap without limits
  };
  for (;;) {
    auto r = child->read(current);
    if (r.kind == ReadResult::Kind::data) {
      (r.stream == OutputStream::out ? output.stdout_bytes : output.stderr_bytes).append(r.bytes);
      continue;
    }
    if (r.kind == ReadResult::Kind::ended) break;
    stop(r.kind);
  }
  auto status = child->wait(current);
  if (!status) {
    stop(current.cancel && current.cancel->cancelled() ? ReadResult::Kind::cancelled
                                                       : ReadResult::Kind::timed_out);
    status = child->wait();
  }
  output.exit_code = status->exit_code;
  output.term_signal = status->term_signal;
  return output;
}

void end_all_children() {
  std::vector<std::shared_ptr<ChildState>> running;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& w : r.children)
      if (auto p = w.lock()) running.push_back(std::move(p));
  }
  for (auto& child : running) {
    std::lock_guard lock(child->mutex);
    child->kill_tree_locked();
  }
}

void LineSplitter::feed(std::string_view bytes,
                        const std::function<void(std::string_view)>& on_line) {
  std::size_t start = 0;
  for (;;) {
    std::size_t brk = bytes.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) break;
    auto piece = bytes.substr(start, brk - start);
    if (pending_.empty()) {
      if (!piece.empty()) on_line(piece);
    } else {
      pending_.append(piece);
      on_line(pending_);
      pending_.clear();
    }
    start = brk + 1;
  }
  pending_.append(bytes.substr(start));
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
  if (!pending_.empty()) on_line(pending_);
  pending_.clear();
}

}  // namespace wc
