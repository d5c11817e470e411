#pragma once
// A decode that can be stopped from outside. Every running decode of a file (a cache session,
// an analysis decode) registers its job in the process-wide list while it runs, so releasing
// the file or quitting can cancel them all. Cancelling sets a flag that the in-process decoder
// checks per packet and ends the FFmpeg program when one runs.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace wc {
class ChildProcess;
}

namespace wc::playback {

class DecoderJob {
 public:
  // `source_path`: the normalised path of the input (pcm_normalize_path).
  explicit DecoderJob(std::string source_path);
  ~DecoderJob();
  DecoderJob(const DecoderJob&) = delete;
  DecoderJob& operator=(const DecoderJob&) = delete;

  const std::string& source_path() const { return source_path_; }

  // Sets the cancel flag (never cleared) and ends the program the job runs, if any. No wait.
  void cancel();
  bool cancelled() const;

  // Lifts a background decode to normal priority: the program, or the decoding thread.
  // Best effort: lowering a nice value may need a privilege the process lacks.
  void raise_priority();

  void mark_finished();
  bool finished() const;
  // Waits until finished or `timeout` has passed; true when finished.
  bool wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The running program (only while the decode owns it) and the decoding thread's id.
  void attach_process(ChildProcess* child);
  void attach_thread(int tid);

 private:
  struct State;
  std::string source_path_;
  std::unique_ptr<State> state_;
};

using DecoderJobPtr = std::shared_ptr<DecoderJob>;

// The list of running decoder jobs.
void decoder_job_register(const DecoderJobPtr& job);
// Removes every occurrence of this very job, then marks it finished.
void decoder_job_unregister(const DecoderJobPtr& job);
std::vector<DecoderJobPtr> active_decoders();
// Every registered job whose source path equals `normalized_path` (exact comparison).
std::vector<DecoderJobPtr> active_decoders_of(const std::string& normalized_path);
// Exit: cancels every registered job without waiting.
void cancel_all_decoders();

// Registers a job for the lifetime of the scope and unregisters it (finishing it) at the end.
class DecoderRegistration {
 public:
  explicit DecoderRegistration(DecoderJobPtr job) : job_(std::move(job)) { decoder_job_register(job_); }
  ~DecoderRegistration() { decoder_job_unregister(job_); }
  DecoderRegistration(const DecoderRegistration&) = delete;
  DecoderRegistration& operator=(const DecoderRegistration&) = delete;

 private:
  DecoderJobPtr job_;
};

}  // namespace wc::playback
