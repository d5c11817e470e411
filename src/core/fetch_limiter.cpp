/*
 * Admits fetches by ticket: acquire draws a number and sleeps until the bound passes it, and
 * releasing a permit raises the bound.
 */
#include "core/fetch_limiter.hpp"

namespace wc {

FetchPermit& FetchPermit::operator=(FetchPermit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void FetchPermit::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->give_back();
}

FetchPermit FetchLimiter::acquire() {
  std::unique_lock hold(lock_);
  const std::uint64_t ticket = next_ticket_++;
  // With 6 permits, tickets 0 to 5 pass at once and ticket 6 waits for the first return.
  admitted_.wait(hold, [&] { return ticket < admitted_below_; });
  return FetchPermit(this);
}

std::size_t FetchLimiter::waiting() const {
  std::lock_guard hold(lock_);
  return next_ticket_ > admitted_below_ ? static_cast<std::size_t>(next_ticket_ - admitted_below_) : 0;
}

void FetchLimiter::give_back() {
  {
    std::lock_guard hold(lock_);
    ++admitted_below_;
  }
  // Waking just one waiter could pick a later ticket and leave the admitted one asleep.
  admitted_.notify_all();
}

std::shared_ptr<FetchLimiter> fetch_limiter() { return std::make_shared<FetchLimiter>(6); }

}  // namespace wc
