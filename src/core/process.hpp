#pragma once
// The one way the application starts child processes (FFmpeg, yt-dlp and anything else).
//
// Every child: standard input from /dev/null, output and errors piped back, no descriptor of ours
// inherited, its own process group, and killed by the kernel when the application dies. Its whole
// tree can be ended from any thread, and end_all_children() ends every tree still running at exit.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace wc {

// What to start. Callers get one from hidden_command() (or ffmpeg_command()/ytdlp_command()) and add
// arguments and environment variables.
struct ProcessCommand {
  std::filesystem::path program;  // absolute, or a bare name looked up in the absolute PATH folders
  std::vector<std::string> args;  // without the program name
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) our environment
  std::optional<std::filesystem::path> working_dir;      // inherited when empty
  bool background_priority = false;                      // start at nice 10
  bool merge_stderr = false;                             // errors go into the output pipe

  ProcessCommand& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  ProcessCommand& env_var(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// A command for `program` with no arguments, normal priority, separate output and error pipes,
// inherited environment and working folder.
ProcessCommand hidden_command(std::filesystem::path program);

// A cancellation shared between threads: copies refer to the same flag. A runner waiting on output
// wakes at once when another thread cancels.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  int wake_fd() const;  // readable once cancelled; -1 when none could be made

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct RunOptions {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<CancelToken> cancel;
};

struct ExitStatus {
  int exit_code = -1;   // set when the child exited normally
  int term_signal = 0;  // set when a signal ended it
};

struct ProcessOutput {
  int exit_code = -1;
  int term_signal = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;  // the deadline passed and the tree was killed
  bool cancelled = false;  // the token was cancelled and the tree was killed

  bool succeeded() const { return exit_code == 0 && term_signal == 0 && !timed_out && !cancelled; }
};

enum class OutputStream { out, err };

struct ReadResult {
  enum class Kind { data, ended, timed_out, cancelled };
  Kind kind = Kind::ended;
  OutputStream stream = OutputStream::out;
  std::string_view bytes;  // valid until the next read
};

struct ChildState;

// A running child. Not copyable; one thread reads it, any thread may terminate_tree() it.
// Destroying it ends the tree and reaps the child if that has not happened yet.
class ChildProcess {
 public:
  static Result<ChildProcess> start(const ProcessCommand& command);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const;

  // Waits for output on either pipe and returns the next chunk, or `ended` when both pipes are at
  // their end, or why it stopped waiting. Once the child itself has exited, its leftover process
  // group is killed so that a straggler cannot hold the pipes open.
  ReadResult read(const RunOptions& options = {});

  // Reads both pipes to their end, handing every chunk to `sink`; returns `ended` or why it stopped.
  ReadResult::Kind drain(const std::function<void(OutputStream, std::string_view)>& sink,
                         const RunOptions& options = {});

  // Like drain(), split into lines at "\n" or "\r" (FFmpeg ends progress lines with "\r"); empty
  // lines are skipped and a last line without its break is delivered at the end.
  ReadResult::Kind drain_lines(const std::function<void(OutputStream, std::string_view)>& on_line,
                               const RunOptions& options = {});

  // SIGKILL to the child and its process group. Never reaches a reused pid: nothing is sent once
  // the child has been reaped. Safe from any thread, any number of times.
  void terminate_tree();

  // Waits for the child to exit and reaps it; none when the deadline passed or the token was
  // cancelled first (the child still runs then). Later calls return the same status.
  std::optional<ExitStatus> wait(const RunOptions& options = {});

 private:
  explicit ChildProcess(std::shared_ptr<ChildState> state);
  std::shared_ptr<ChildState> state_;
};

// Starts `command`, collects output and errors in full and reaps it. On deadline or cancellation the
// tree is killed and the flag set. Fails only when the child cannot be started.
Result<ProcessOutput> run_to_completion(const ProcessCommand& command, const RunOptions& options = {});

// Kills the tree of every child this process started that has not been reaped yet (exit sequence).
void end_all_children();

// Splits bytes that arrive in pieces into lines ended by "\n" or "\r"; empty lines are dropped.
class LineSplitter {
 public:
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
  void finish(const std::function<void(std::string_view)>& on_line);

 private:
  std::string pending_;
};

}  // namespace wc
