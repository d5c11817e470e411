#pragma once
// The UI text table: the front end hands over the texts of its current language;
// native places (tray menu, quit confirmation, notifications) look them up by key.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wc {

// Keys are looked up by string_view without building a std::string.
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using TextTable = std::unordered_map<std::string, std::string, TextKeyHash, std::equal_to<>>;

// UI language codes the front end offers, in its order.
inline constexpr std::array<std::string_view, 12> kUiLanguages = {
    "de", "en", "es", "fr", "it", "pt", "nl", "pl", "cs", "ru", "ja", "zh-Hans"};

// The text of `key`; the key itself when the table lacks it or its text is empty.
std::string text_lookup(std::string_view key);

// The text of `key` with its placeholders filled from `args` (see fill_placeholders).
std::string text_format(std::string_view key, const std::vector<std::string>& args);

// Fills "{N}" with args[N] (left as written when N has no argument), and "%@" and
// "%d" with args[0] ("%d" only when no letter a-z follows). The front end follows
// the same rules, so a text formats alike on both sides.
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& args);

// True while no texts have been handed over (or an empty table was).
bool text_table_empty();

// Replaces the whole table, then runs the text-change hooks in registration order
// on the calling thread, with no lock held (a hook may look texts up).
void replace_native_texts(TextTable texts);

// Adds a callback run after every replacement of the table. Hooks are never removed.
void add_text_change_hook(std::function<void()> hook);

// Stores the UI language when `lang` is a supported code or maps to one
// (ui_language_code); otherwise the previous language stays.
void set_ui_language(std::string_view lang);

// Maps a locale or language tag ("de-AT", "zh-TW", "EN") to a supported code.
std::optional<std::string> ui_language_code(std::string_view tag);

// The language last stored by set_ui_language, if any.
std::optional<std::string> ui_language();

}  // namespace wc
