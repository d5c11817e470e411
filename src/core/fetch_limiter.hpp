#pragma once
// A counting limiter for bursts of small fetches (artwork, thumbnails) and of helper programs
// (cover extractions, yt-dlp lookups): at most N run at once, and waiting ones are admitted in
// the order they arrived.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace wc {

class FetchLimiter;

// Held while a fetch runs; returns its permit when it goes out of scope.
class FetchPermit {
 public:
  FetchPermit() = default;
  FetchPermit(FetchPermit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  FetchPermit& operator=(FetchPermit&& other) noexcept;
  ~FetchPermit() { release(); }

  void release();

 private:
  friend class FetchLimiter;
  explicit FetchPermit(FetchLimiter* owner) : owner_(owner) {}
  FetchLimiter* owner_ = nullptr;
};

class FetchLimiter {
 public:
  explicit FetchLimiter(std::size_t permits) : admitted_below_(permits) {}
  FetchLimiter(const FetchLimiter&) = delete;
  FetchLimiter& operator=(const FetchLimiter&) = delete;

  // Blocks until a permit is free and every earlier arrival has been admitted.
  FetchPermit acquire();
  // Fetches that arrived and are not yet admitted.
  std::size_t waiting() const;

 private:
  friend class FetchPermit;
  void give_back();

  mutable std::mutex lock_;
  std::condition_variable admitted_;
  // Arrivals draw increasing tickets; a ticket below this bound may run. Each
  // returned permit moves the bound up by one, which keeps admission in order.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_below_;
};

// A new limiter with 6 permits; each user keeps its own process-wide one.
std::shared_ptr<FetchLimiter> fetch_limiter();

}  // namespace wc
