/*
 * Makes and checks the secrets that admit a caller to the server. A boot ticket is issued for a
 * window label and redeemed once to learn that label; beyond that, a window is recognised by its
 * cookie secret and the command client by its bearer token. Ticket, cookie and token checks all
 * end in one constant-time comparison. The tickets change under a mutex, while the three
 * long-lived secrets are set in the constructor and only read afterwards.
 */
#include "shell/launch_secrets.hpp"

#include <cctype>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "shell/codes.hpp"
#include "shell/http_text.hpp"

namespace wc::shell {

bool is_window_label(std::string_view label) { return label == "main" || label == "tray"; }

std::string_view page_of_window(std::string_view label) {
  if (label == "main") return "/index.html";
  if (label == "tray") return "/tray.html";
  return {};
}

std::string window_cookie_name(std::string_view label) { return "wc_" + std::string(label); }

std::string random_secret() {
  std::array<unsigned char, 32> bytes{};
  // Without entropy there is no secret; running on without one would leave the server open.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    spdlog::critical("no random bytes for the launch secret");
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0xA7 becomes 'a' then '7', so 32 bytes give 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Two empty texts never match, so the empty secret of an unknown label admits nobody.
bool secrets_equal(std::string_view a, std::string_view b) {
  // The lengths are public (every secret has the same length); the contents are not.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Pairs are split at the first '=', so a value may hold more of them, and the first pair of that
// name wins. In "a=1; b=2" a search for b skips "a=1", trims " b=2" and returns "2". The result
// points into the header and must not outlive it.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    auto pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    pair = trim_blanks(pair);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

LaunchSecrets::LaunchSecrets(Clock& clock, Clock::Duration ticket_lifetime)
    : clock_(clock),
      lifetime_(ticket_lifetime),
      main_secret_(random_secret()),
      tray_secret_(random_secret()),
      client_token_(random_secret()) {}

Result<std::string> LaunchSecrets::issue_ticket(std::string_view label) {
  if (!is_window_label(label)) return fail(codes::kUnknownWindow, std::string(label));
  auto now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  // Expired tickets are dropped here, so unredeemed ones do not pile up.
  std::erase_if(tickets_, [&](const Ticket& t) { return t.expires <= now; });
  tickets_.push_back(Ticket{random_secret(), std::string(label), now + lifetime_});
  return tickets_.back().value;
}

std::optional<std::string> LaunchSecrets::redeem_ticket(std::string_view ticket) {
  auto now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  // Every entry is compared, so the time taken says nothing about which one matched.
  auto hit = tickets_.end();
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it)
    if (secrets_equal(it->value, ticket)) hit = it;
  if (hit == tickets_.end()) return std::nullopt;
  // With a 60 second lifetime a ticket from second 0 still works at 59 but not at 60. An expired
  // hit is erased as well.
  auto label = hit->expires > now ? std::optional<std::string>(hit->label) : std::nullopt;
  tickets_.erase(hit);
  return label;
}

const std::string& LaunchSecrets::window_secret(std::string_view label) const {
  static const std::string none;
  if (label == "main") return main_secret_;
  if (label == "tray") return tray_secret_;
  return none;
}

bool LaunchSecrets::cookie_admits(std::string_view cookie_header, std::string_view label) const {
  if (!is_window_label(label)) return false;
  auto value = cookie_value(cookie_header, window_cookie_name(label));
  return value && secrets_equal(*value, window_secret(label));
}

bool LaunchSecrets::cookie_admits_any(std::string_view cookie_header) const {
  return cookie_admits(cookie_header, "main") || cookie_admits(cookie_header, "tray");
}

bool LaunchSecrets::bearer_admits(std::string_view header) const {
  // The scheme's name is case-insensitive; one or more blanks separate it from the token.
  constexpr std::string_view kScheme = "bearer";
  // The size test must come first, because it keeps the index of the blank inside the header.
  if (header.size() <= kScheme.size() || header[kScheme.size()] != ' ') return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return false;
  header.remove_prefix(kScheme.size());
  while (header.starts_with(' ')) header.remove_prefix(1);
  return secrets_equal(header, client_token_);
}

}  // namespace wc::shell
