#pragma once
// The per-launch secrets that keep other local programs and web sites away from the
// server: one-time boot tickets, one cookie secret per window label, and the bearer
// token of the command client.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace wc::shell {

// The pages the server knows, by window label.
bool is_window_label(std::string_view label);
// "/index.html" for "main", "/tray.html" for "tray", empty otherwise.
std::string_view page_of_window(std::string_view label);
// "wc_main", "wc_tray".
std::string window_cookie_name(std::string_view label);

// 32 random bytes as lower-case hex.
std::string random_secret();
// Compares in time independent of where the texts differ.
bool secrets_equal(std::string_view a, std::string_view b);
// The value of cookie `name` in a Cookie header ("a=1; b=2"), if present.
std::optional<std::string_view> cookie_value(std::string_view cookie_header, std::string_view name);

class LaunchSecrets {
 public:
  explicit LaunchSecrets(Clock& clock, Clock::Duration ticket_lifetime = std::chrono::seconds(60));

  // A fresh ticket for `label` that works once, within the lifetime.
  Result<std::string> issue_ticket(std::string_view label);
  // The label of an unused, unexpired ticket; the ticket is used up.
  std::optional<std::string> redeem_ticket(std::string_view ticket);

  const std::string& window_secret(std::string_view label) const;
  // True when the Cookie header carries the secret of `label`.
  bool cookie_admits(std::string_view cookie_header, std::string_view label) const;
  // True when the Cookie header carries the secret of any window.
  bool cookie_admits_any(std::string_view cookie_header) const;

  const std::string& client_token() const { return client_token_; }
  // True for "Bearer <client token>".
  bool bearer_admits(std::string_view authorization_header) const;

 private:
  struct Ticket {
    std::string value;
    std::string label;
    Clock::SteadyTime expires;
  };
  Clock& clock_;
  Clock::Duration lifetime_;
  std::string main_secret_;
  std::string tray_secret_;
  std::string client_token_;
  std::mutex mutex_;
  std::vector<Ticket> tickets_;
};

}  // namespace wc::shell
