/*
 * Ties each decode to a registry entry, a detached thread and a cache file with one descriptor for
 * writing and one for reading. open() finds or registers a session under the registry's lock,
 * evicts what exceeds the limit and starts the thread, which appends frames to the file and
 * publishes their number in the session's shared state. Readers wait on that state, then read the
 * published frames from the file. A session ends either done or with an error, not both. Where
 * both locks are held, the registry's is taken before the session's.
 */
#include "playback/pcm_cache.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/codes.hpp"
#include "core/unique_fd.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/codes.hpp"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace wc::playback {

// ---------------------------------------------------------------- session

struct PcmSession::Shared {
  UniqueFd read_fd;
  // Stored by the decoder thread without the lock, so asking for the count never waits. The
  // optional fields and flags below are guarded by lock.
  std::atomic<std::uint64_t> decoded_frames{0};
  std::atomic<bool> priority_raised{false};
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::optional<std::uint64_t> total_frames;
  std::optional<StreamInfo> info;
  std::optional<std::string> error;
  bool info_ready = false;
  bool done = false;

  // The frame count changes outside the lock, so a waiter may have tested the old count without
  // sleeping yet. Taking the lock once lets it reach its sleep first, and the notification is not
  // lost.
  void wake() {
    { std::lock_guard guard(lock); }
    changed.notify_all();
  }
};

PcmSession::PcmSession() : shared_(std::make_unique<Shared>()) {}
// Defined here because unique_ptr needs the complete Shared to delete it.
PcmSession::~PcmSession() = default;

std::uint64_t PcmSession::decoded_frames() const { return shared_->decoded_frames.load(); }

// One lock covers the copy, so done and total_frames agree; the frame count may already be higher
// when the caller looks.
PcmSession::Snapshot PcmSession::snapshot() const {
  std::lock_guard guard(shared_->lock);
  return {shared_->decoded_frames.load(), shared_->total_frames, shared_->info, shared_->error,
          shared_->info_ready, shared_->done};
}

PcmProgress PcmSession::progress() const {
  std::lock_guard guard(shared_->lock);
  return {id_, shared_->decoded_frames.load(), shared_->total_frames, shared_->done, shared_->error};
}

void PcmSession::fail(const std::string& error) {
  {
    std::lock_guard guard(shared_->lock);
    // The first reason stays: a decode stopped with kTooLong keeps that error when a cancellation
    // follows.
    if (!shared_->error && !shared_->done) shared_->error = error;
    // Set on failure too, or wait_info() would sleep out its timeout for information that may
    // never come.
    shared_->info_ready = true;
  }
  shared_->changed.notify_all();
}

// After a finished decode fail() changes nothing, and whoever still holds the session can read its
// frames through read_fd although the file's name is gone. Removal errors are ignored, so a second
// call does no more.
void PcmSession::cancel() {
  job_->cancel();
  fail(wc::codes::kCancelled);
  std::error_code ec;
  fs::remove(cache_file_, ec);
}

void PcmSession::wait_info(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(shared_->lock);
  shared_->changed.wait_for(guard, timeout, [&] { return shared_->info_ready; });
}

void PcmSession::wait_frames(std::uint64_t target, Steady::time_point deadline) const {
  std::unique_lock guard(shared_->lock);
  // The count alone is not enough: with 1000 frames in all, a target of 1500 would hold the caller
  // until the deadline.
  shared_->changed.wait_until(guard, deadline, [&] {
    return shared_->decoded_frames.load() >= target || shared_->done || shared_->error.has_value();
  });
}

bool PcmSession::wait_done(Steady::time_point deadline, const std::function<bool()>& give_up) const {
  std::unique_lock guard(shared_->lock);
  while (true) {
    if (shared_->done) return true;
    auto now = Steady::now();
    if (shared_->error || give_up() || now >= deadline) return false;
    // Nothing signals a change in what give_up answers, so the sleep is cut into slices and the
    // question asked again after each.
    shared_->changed.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(200)));
  }
}

// Existing bytes stay in front: with 32 bytes in `out`, 100 frames make it 832 bytes long and
// start at byte 32. After a failure `out` has its old size again.
Status PcmSession::read_frames(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& out) const {
  if (count > (std::numeric_limits<std::uint64_t>::max() - out.size()) / 8) return wc::fail(codes::kFileUnreadable);
  auto start = out.size();
  out.resize(start + count * 8);
  auto read = read_frames_to(first, count, out.data() + start);
  if (!read) out.resize(start);
  return read;
}

Status PcmSession::read_frames_to(std::uint64_t first, std::uint64_t count, void* out) const {
  // The byte count must fit 64 bits and the start offset the signed off_t.
  if (count > std::numeric_limits<std::uint64_t>::max() / 8 || first > LLONG_MAX / 8)
    return wc::fail(codes::kFileUnreadable);
  auto* at = static_cast<std::uint8_t*>(out);
  std::uint64_t left = count * 8;
  auto offset = static_cast<off_t>(first * 8);
  while (left > 0) {
    // pread takes its own offset and leaves the descriptor's position alone, so several threads
    // can read through read_fd at once.
    auto n = ::pread(shared_->read_fd.get(), at, left, offset);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file. Frames not written yet therefore fail here at once; callers
    // wait for them beforehand.
    if (n <= 0) return wc::fail(codes::kFileUnreadable);
    at += n;
    left -= static_cast<std::uint64_t>(n);
    offset += n;
  }
  return {};
}

// ---------------------------------------------------------------- decoder thread

namespace {

// Moved into the decoder thread, whose session pointer keeps the session alive after the cache has
// dropped it.
struct ThreadInput {
  PcmSessionPtr session;
  UniqueFd write_fd;
  DecodeFunction decode;
  std::function<void(const PcmProgress&)> progress;
};

}  // namespace

// Each decoder thread holds a reference to this, so it can still report its end after the PcmCache
// is destroyed.
struct PcmCache::State {
  PcmCacheOptions options;
  mutable std::mutex lock;
  struct Entry {
    Steady::time_point last_access;
    PcmSessionPtr session;
    std::uint32_t open_count = 0;
  };
  std::vector<Entry> entries;
  std::uint32_t next_id = 1;

  // Decoder threads still running.
  mutable std::mutex threads_lock;
  mutable std::condition_variable threads_changed;
  // Counted apart from entries, because a cancelled session leaves the registry before its thread
  // has ended.
  std::size_t threads = 0;

  void thread_ended() {
    {
      std::lock_guard guard(threads_lock);
      --threads;
    }
    threads_changed.notify_all();
  }
};

namespace {

// A single write may take only part of the bytes, so the rest is offered again until none is left.
// An interrupted call is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void decoder_thread_main(ThreadInput input, PcmSession::Shared& shared) {
  auto& session = *input.session;
  const auto& job = session.job();
  auto end_early = [&] {
    session.fail(wc::codes::kCancelled);
    job->mark_finished();
  };

  // Declared outside the branch so that the hold lasts until this function returns, covering the
  // whole decode.
  std::optional<AnalysisGateHold> gate;
  bool background_priority = false;
  if (session.background()) {
    // Both conditions make waiting pointless: the player now wants the file, or nobody does.
    gate.emplace([&] { return shared.priority_raised.load() || job->cancelled(); });
    if (job->cancelled()) return end_early();
    // Read after the gate, so a session raised while it waited starts its decode without
    // background priority.
    background_priority = !shared.priority_raised.load();
  } else if (job->cancelled()) {
    return end_early();
  }

  std::uint64_t bytes_written = 0;
  double limit_value = static_cast<double>(session.rate()) * kPcmMaxDecodeSeconds;
  // Converting a double beyond the 64-bit range is undefined, hence the clamp.
  const auto frame_limit = limit_value >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(limit_value);
  auto last_progress = Steady::now();
  int write_fd = input.write_fd.get();

  auto on_info = [&](const StreamInfo& info) {
    {
      std::lock_guard guard(shared.lock);
      shared.info = info;
      shared.info_ready = true;
    }
    shared.changed.notify_all();
  };
  auto on_data = [&](std::string_view bytes) {
    if (!write_all(write_fd, bytes)) {
      session.fail(wc::codes::kFileSaveFailed);
      return false;
    }
    bytes_written += bytes.size();
    // A chunk may end inside a frame: 20 bytes give 2 frames, and the other 4 bytes count once the
    // rest of their frame arrives.
    auto frames = bytes_written / 8;
    // Published only after the write, so readers find every counted frame in the file.
    shared.decoded_frames.store(frames);
    shared.wake();
    // At 48000 Hz the limit is 48000 * 1320 = 63,360,000 frames, about 507 MB. The chunk that
    // crosses it is already written and counted.
    if (frames > frame_limit) {
      session.fail(codes::kTooLong);
      return false;
    }
    if (input.progress && Steady::now() - last_progress >= std::chrono::milliseconds(250)) {
      last_progress = Steady::now();
      input.progress(session.progress());
    }
    return true;
  };

  DecodeRequest request{job, session.source_path(), session.rate(), background_priority};
  auto outcome = input.decode(request, on_info, on_data);
  // Closed before the result is published, so whoever sees done finds the writing side finished.
  input.write_fd.reset();

  {
    std::lock_guard guard(shared.lock);
    shared.info_ready = true;
    // An error recorded during the decode, such as a failed write, outranks whatever the outcome
    // says.
    if (!shared.error) {
      if (!outcome) {
        shared.error = outcome.error().text();
      } else if (outcome->cancelled) {
        shared.error = wc::codes::kCancelled;
      } else if (shared.decoded_frames.load() > 0) {
        if (!shared.info && outcome->info) shared.info = outcome->info;
        shared.done = true;
        shared.total_frames = shared.decoded_frames.load();
      } else {
        // No error but no frame either is a failure too; the decoder's own messages decide which
        // one.
        shared.error = map_decoder_failure(outcome->error_lines, outcome->audio_seen);
      }
    }
  }
  shared.changed.notify_all();
  // Sent whatever the 250 ms spacing, so the final state is reported. It must follow the release
  // of the lock, which progress() takes itself.
  if (input.progress) input.progress(session.progress());
}

// Times before 1970 become 0. For example, 12 s and 345678901 ns give 12345.
std::uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

// ---------------------------------------------------------------- cache

std::string pcm_normalize_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

// Size and time are part of the text, so a changed file gets a new key and its old decode is not
// reused. Each byte gives two digits, 16 in all.
std::string pcm_cache_key(const std::string& path, std::uint64_t size, std::uint64_t mtime, std::uint32_t rate) {
  auto text = path + "|" + std::to_string(size) + "|" + std::to_string(mtime) + "|" + std::to_string(rate);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 8; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 15];
  }
  return key;
}

PcmCache::PcmCache(PcmCacheOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

PcmCache::~PcmCache() = default;

const fs::path& PcmCache::folder() const { return state_->options.folder; }

Result<PcmSessionPtr> PcmCache::open(const std::string& path, std::uint32_t rate, bool background, bool internal) {
  if (rate < 8000 || rate > 384000) return fail(codes::kFfmpegFailed, codes::kSampleRateDetail);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(codes::kSourceMissing);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(codes::kFileUnreadable);
  auto key = pcm_cache_key(path, static_cast<std::uint64_t>(st.st_size), mtime_ms(st), rate);

  auto& s = *state_;
  std::vector<PcmSessionPtr> evicted;
  PcmSessionPtr session;
  UniqueFd write_fd;
  {
    std::lock_guard guard(s.lock);
    for (auto& entry : s.entries) {
      auto& shared = *entry.session->shared_;
      bool usable;
      {
        std::lock_guard session_guard(shared.lock);
        // A failed session is passed over but stays registered, so the same key can occur twice.
        // The id in the file name keeps their files apart.
        usable = entry.session->key_ == key && !shared.error;
      }
      if (!usable) continue;
      entry.last_access = Steady::now();
      if (!internal) ++entry.open_count;
      // exchange lets just one caller raise the priority. The flag is set before the gate is
      // notified, so a decoder woken there sees it.
      if (!background && entry.session->background_ && !shared.priority_raised.exchange(true)) {
        entry.session->job_->raise_priority();
        analysis_gate_notify();
      }
      return entry.session;
    }

    std::uint32_t id = s.next_id;
    // Wraps from UINT32_MAX to 1, leaving out 0.
    s.next_id = id == UINT32_MAX ? 1 : id + 1;

    fs::create_directories(s.options.folder, ec);
    if (ec) return fail(wc::codes::kFileSaveFailed, ec.message());
    auto file = s.options.folder / (key + "-" + std::to_string(id) + ".f32");
    write_fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!write_fd) return fail(wc::codes::kFileSaveFailed, system_text(errno));
    UniqueFd read_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!read_fd) return fail(wc::codes::kFileSaveFailed, system_text(errno));

    session.reset(new PcmSession());
    session->id_ = id;
    session->rate_ = rate;
    session->background_ = background;
    session->key_ = key;
    session->source_path_ = path;
    session->normalized_path_ = pcm_normalize_path(path);
    session->cache_file_ = file;
    session->job_ = std::make_shared<DecoderJob>(session->normalized_path_);
    session->shared_->read_fd = std::move(read_fd);
    s.entries.push_back({Steady::now(), session, internal ? 0u : 1u});

    // Eviction: unopened sessions first, then open ones; least recently used first.
    while (s.entries.size() > s.options.max_sessions) {
      auto pick = [&](bool opened) {
        auto best = s.entries.end();
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
          // The new session is never its own victim, even when every other one is open.
          if (it->session == session || (it->open_count > 0) != opened) continue;
          if (best == s.entries.end() || it->last_access < best->last_access) best = it;
        }
        return best;
      };
      auto victim = pick(false);
      if (victim == s.entries.end()) victim = pick(true);
      // With max_sessions at 0 only the new session remains here, and the loop must end.
      if (victim == s.entries.end()) break;
      evicted.push_back(victim->session);
      s.entries.erase(victim);
    }
  }
  // Cancelled after the registry's lock is released, so deleting files does not hold up other
  // callers.
  for (const auto& old : evicted) old->cancel();

  {
    std::lock_guard guard(s.threads_lock);
    // Counted before the thread starts, or wait_idle() could see zero while one is about to run.
    ++s.threads;
  }
  ThreadInput input{session, std::move(write_fd), s.options.decode, s.options.progress};
  try {
    std::thread([input = std::move(input), state = state_]() mutable {
      auto name = "pcm-" + std::to_string(input.session->id());
      // Linux allows 15 characters plus the terminator; the longest name, "pcm-4294967295", has
      // 14.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      auto& shared = *input.session->shared_;
      decoder_thread_main(std::move(input), shared);
      state->thread_ended();
    }).detach();
  } catch (const std::system_error& e) {
    s.thread_ended();
    // A session without a decoder would be reused and never end: it leaves at once.
    {
      std::lock_guard guard(s.lock);
      std::erase_if(s.entries, [&](const State::Entry& entry) { return entry.session == session; });
    }
    // Another caller may have picked up the session meanwhile; cancelling ends its waits.
    session->cancel();
    return fail(codes::kFfmpegFailed, e.what());
  }
  return session;
}

void PcmCache::close(std::uint32_t id) {
  PcmSessionPtr removed;
  {
    std::lock_guard guard(state_->lock);
    auto& entries = state_->entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.session->id() == id; });
    if (it == entries.end()) return;
    // Three opens drop to two and the session stays. A count of 1 or 0 falls through to removal.
    auto count = it->open_count;
    it->open_count = count == 0 ? 0 : count - 1;
    if (count > 1) return;
    removed = it->session;
    entries.erase(it);
  }
  removed->cancel();
}

PcmSessionPtr PcmCache::find(std::uint32_t id) {
  std::lock_guard guard(state_->lock);
  for (auto& entry : state_->entries) {
    if (entry.session->id() == id) {
      entry.last_access = Steady::now();
      return entry.session;
    }
  }
  return nullptr;
}

void PcmCache::release_source(const std::string& path) {
  auto normalized = pcm_normalize_path(path);
  auto jobs = active_decoders_of(normalized);
  for (const auto& job : jobs) job->cancel();
  // All jobs are cancelled before the first wait, so they wind down together.
  for (const auto& job : jobs) job->wait_exit();

  std::vector<PcmSessionPtr> removed;
  {
    std::lock_guard guard(state_->lock);
    std::erase_if(state_->entries, [&](const State::Entry& entry) {
      if (entry.session->normalized_path() != normalized) return false;
      // A finished session no longer reads the source, so the player keeps it. An open but
      // unfinished one is dropped.
      if (entry.open_count > 0 && entry.session->snapshot().done) return false;
      removed.push_back(entry.session);
      return true;
    });
  }
  // Covers sessions that the first pass did not stop, such as one registered in between.
  for (const auto& session : removed) session->job()->cancel();
  for (const auto& session : removed) {
    session->job()->wait_exit();
    session->cancel();
  }
}

// The count is checked and the entry erased under one lock, so no open can slip in between.
bool PcmCache::remove_unopened(std::uint32_t id) {
  PcmSessionPtr removed;
  {
    std::lock_guard guard(state_->lock);
    auto& entries = state_->entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.session->id() == id; });
    if (it == entries.end() || it->open_count > 0) return false;
    removed = it->session;
    entries.erase(it);
  }
  removed->cancel();
  return true;
}

std::optional<std::uint32_t> PcmCache::open_count(std::uint32_t id) const {
  std::lock_guard guard(state_->lock);
  for (const auto& entry : state_->entries)
    if (entry.session->id() == id) return entry.open_count;
  return std::nullopt;
}

std::vector<std::uint32_t> PcmCache::session_ids() const {
  std::lock_guard guard(state_->lock);
  std::vector<std::uint32_t> ids;
  for (const auto& entry : state_->entries) ids.push_back(entry.session->id());
  return ids;
}

void PcmCache::shutdown() {
  std::vector<State::Entry> taken;
  {
    std::lock_guard guard(state_->lock);
    // Emptying the list under the lock and cancelling afterwards keeps the lock short.
    taken.swap(state_->entries);
  }
  for (const auto& entry : taken) entry.session->cancel();
}

bool PcmCache::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(state_->threads_lock);
  return state_->threads_changed.wait_for(guard, timeout, [&] { return state_->threads == 0; });
}

void PcmCache::set_next_id(std::uint32_t id) {
  std::lock_guard guard(state_->lock);
  state_->next_id = id == 0 ? 1 : id;
}

}  // namespace wc::playback
