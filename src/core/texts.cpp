/*
 * Holds the process-wide table of UI texts and the current UI language, and fills placeholders in
 * looked-up texts. Replacing the table swaps it in under its lock and then notifies the registered
 * hooks. Table, hook list and language each have their own lock, and no function here holds two of
 * them at once.
 */
#include "core/texts.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>

namespace wc {
namespace {

// Lives until the process ends: detached threads may still look texts up during exit.
struct TextState {
  std::shared_mutex table_lock;
  TextTable table;
  std::mutex hooks_lock;
  std::vector<std::function<void()>> hooks;
  std::shared_mutex language_lock;
  std::optional<std::string> language;
};

TextState& text_state() {
  static TextState& s = *new TextState;
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

bool is_supported(std::string_view code) {
  return std::ranges::find(kUiLanguages, code) != kUiLanguages.end();
}

}  // namespace

std::string text_lookup(std::string_view key) {
  auto& s = text_state();
  std::shared_lock lock(s.table_lock);
  auto it = s.table.find(key);
  // A copy is returned because a replacement may free the stored string as soon as the lock is
  // released.
  if (it != s.table.end() && !it->second.empty()) return it->second;
  return std::string(key);
}

// Scans the text once from left to right. Inserted arguments are not scanned again, so an argument
// containing "{0}" appears literally. With the single argument "3", "{0} of {1}" becomes "3 of
// {1}".
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '{') {
      std::size_t end = i + 1;
      while (end < text.size() && is_digit(text[end])) ++end;
      // Without digits and a closing brace this is ordinary text: just the brace is emitted and
      // scanning resumes right after it, so the "%@" in "{%@}" is still filled.
      if (end == i + 1 || end >= text.size() || text[end] != '}') {
        out += '{';
        ++i;
        continue;
      }
      std::size_t index = 0;
      auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + end, index);
      // A number too large for size_t sets ec and is kept as written, like an index past the last
      // argument.
      if (ec == std::errc() && index < args.size())
        out += args[index];
      else
        out.append(text.substr(i, end + 1 - i));  // no such argument: keep as written
      i = end + 1;
      continue;
    }
    if (c == '%' && i + 1 < text.size() && !args.empty()) {
      char next = text[i + 1];
      bool at = next == '@';
      // The letter check protects words after a percent sign: with argument "3", "%d." becomes
      // "3." while "%days" stays unchanged.
      bool number = next == 'd' && (i + 2 >= text.size() || !is_lower_letter(text[i + 2]));
      if (at || number) {
        out += args[0];
        i += 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string text_format(std::string_view key, const std::vector<std::string>& args) {
  return fill_placeholders(text_lookup(key), args);
}

bool text_table_empty() {
  auto& s = text_state();
  std::shared_lock lock(s.table_lock);
  return s.table.empty();
}

void replace_native_texts(TextTable texts) {
  auto& s = text_state();
  {
    std::unique_lock lock(s.table_lock);
    s.table.swap(texts);
  }
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(s.hooks_lock);
    // Running a copy lets a hook register another hook without deadlocking on hooks_lock; the new
    // one first runs at the next replacement.
    hooks = s.hooks;
  }
  for (const auto& hook : hooks) hook();
  // The old table is freed here, after the lock was released.
}

void add_text_change_hook(std::function<void()> hook) {
  auto& s = text_state();
  std::lock_guard lock(s.hooks_lock);
  s.hooks.push_back(std::move(hook));
}

std::optional<std::string> ui_language_code(std::string_view tag) {
  std::string lower(tag);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  // Checked before splitting, because the listed code "zh-Hans" contains a dash and a capital and
  // could never equal a lower-cased piece.
  if (lower.starts_with("zh")) return "zh-Hans";
  std::string_view rest = lower;
  while (!rest.empty()) {
    auto dash = rest.find('-');
    std::string_view piece = rest.substr(0, dash);
    // The first non-empty piece decides alone: "de-AT" gives "de", while "xx-de" gives nothing.
    if (!piece.empty()) {
      if (is_supported(piece)) return std::string(piece);
      return std::nullopt;
    }
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  return std::nullopt;
}

void set_ui_language(std::string_view lang) {
  std::optional<std::string> code =
      is_supported(lang) ? std::optional<std::string>(lang) : ui_language_code(lang);
  if (!code) return;
  auto& s = text_state();
  std::unique_lock lock(s.language_lock);
  s.language = std::move(code);
}

std::optional<std::string> ui_language() {
  auto& s = text_state();
  std::shared_lock lock(s.language_lock);
  return s.language;
}

}  // namespace wc
