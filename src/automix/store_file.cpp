// The analysis store's file format and the two record helpers that go with it (the file
// signature and the stamp clock).
#include "automix/store_file.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>

#include "core/folders.hpp"
#include "core/json_text.hpp"
#include "core/json_store.hpp"

namespace wc::automix {
namespace {

// A parsed JSON value that keeps what the reader must tell apart: integers from numbers with
// a fraction or exponent, and keys given twice.
struct Value {
  enum class Kind { null, boolean, integer, number, string, array, object } kind = Kind::null;
  // Set for integers as well, so read_number takes 120 and 120.0 alike.
  double number = 0;
  std::int64_t integer = 0;
  bool integer_ok = false;  // an integer in the signed 64-bit range
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  // Set for any repeated name, even one that no reader asks for.
  bool duplicate_key = false;
};

// Builds the Value tree from the parser's events. `stack_` holds the open containers, outermost
// first: place puts a value into the innermost one, open pushes the container it has just placed
// and close pops it. A callback that returns false ends the parse.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;

  bool null() override { return add(Value{}); }
  // Only the kind is kept: no field is read as a boolean, and the kind is enough for the readers
  // to refuse one.
  bool boolean(bool) override { return add(Value{.kind = Value::Kind::boolean}); }
  bool number_integer(number_integer_t v) override {
    return add(Value{.kind = Value::Kind::integer, .number = static_cast<double>(v), .integer = v, .integer_ok = true});
  }
  bool number_unsigned(number_unsigned_t v) override {
    // A larger value keeps its double but fails read_integer; 9223372036854775808 is the first
    // that does not fit.
    bool fits = v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
    return add(Value{.kind = Value::Kind::integer,
                     .number = static_cast<double>(v),
                     .integer = fits ? static_cast<std::int64_t>(v) : 0,
                     .integer_ok = fits});
  }
  bool number_float(number_float_t v, const string_t&) override {
    return add(Value{.kind = Value::Kind::number, .number = v});
  }
  bool string(string_t& v) override { return add(Value{.kind = Value::Kind::string, .text = std::move(v)}); }
  // JSON text yields no binary values, but the base class declares this pure virtual.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::Kind::object); }
  bool key(string_t& v) override {
    auto& object = *stack_.back();
    // Both members are kept. The nested readers refuse an object with this flag, while
    // read_store_text ignores it at the root and lets the later path win.
    for (const auto& member : object.members) {
      if (member.first == v) object.duplicate_key = true;
    }
    pending_key_ = std::move(v);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Kind::array); }
  bool end_array() override { return close(); }
  // Returning false makes sax_parse report failure, so a partly built tree is not read.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Pointers into `root` and its vectors. They stay valid because only the innermost open
  // container grows: that may move its finished children, but none of those is on the stack.
  std::vector<Value*> stack_;
  // Used up by the next value placed in an object. A nested object takes it on opening, before its
  // own keys overwrite it.
  std::string pending_key_;
  bool started_ = false;

  // Returns the address inside the tree, because open must push the stored value: members added to
  // the argument would be lost.
  Value* place(Value value) {
    if (stack_.empty()) {
      root = std::move(value);
      started_ = true;
      return &root;
    }
    auto& parent = *stack_.back();
    if (parent.kind == Value::Kind::array) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(value));
    return &parent.members.back().second;
  }
  bool add(Value value) {
    place(std::move(value));
    return true;
  }
  bool open(Value::Kind kind) {
    stack_.push_back(place(Value{.kind = kind}));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

// Gives the first match, which is the only one once the caller has refused objects with
// `duplicate_key`.
const Value* member(const Value& object, std::string_view name) {
  for (const auto& [key, value] : object.members) {
    if (key == name) return &value;
  }
  return nullptr;
}

// A missing name, a null or any other kind fails and leaves `out` as it was.
bool read_number(const Value& object, std::string_view name, double& out) {
  const Value* v = member(object, name);
  if (!v || (v->kind != Value::Kind::integer && v->kind != Value::Kind::number)) return false;
  out = v->number;
  return true;
}

// Stricter than read_number: 1.0 and 1e0 arrive as Kind::number and are refused, so these fields
// must be written without a fraction or exponent.
bool read_integer(const Value& object, std::string_view name, std::int64_t& out) {
  const Value* v = member(object, name);
  if (!v || v->kind != Value::Kind::integer || !v->integer_ok) return false;
  out = v->integer;
  return true;
}

// One item that is no number fails the whole list, and `out` may then hold the items before it, so
// callers drop the result. An empty array is valid.
template <class T>
bool read_list(const Value& list, std::vector<T>& out) {
  if (list.kind != Value::Kind::array) return false;
  out.clear();
  for (const auto& item : list.items) {
    if (item.kind != Value::Kind::integer && item.kind != Value::Kind::number) return false;
    out.push_back(static_cast<T>(item.number));
  }
  return true;
}

// The fields up to `energy` are required. `phaseMargin` and `barScores` may be missing and then
// keep their defaults, 0 and an empty list; when present they must be valid, and a null there
// refuses the grid.
std::optional<AutoMixGrid> read_grid(const Value& v) {
  if (v.kind != Value::Kind::object || v.duplicate_key) return std::nullopt;
  AutoMixGrid g;
  if (!read_number(v, "start", g.start) || !read_number(v, "end", g.end) || !read_number(v, "period", g.period) ||
      !read_number(v, "downbeat", g.downbeat) || !read_number(v, "strength", g.strength) ||
      !read_number(v, "jitter", g.jitter) || !read_integer(v, "firstBeat", g.first_beat)) {
    return std::nullopt;
  }
  const Value* energy = member(v, "energy");
  if (!energy || !read_list(*energy, g.energy)) return std::nullopt;
  if (member(v, "phaseMargin") && !read_number(v, "phaseMargin", g.phase_margin)) return std::nullopt;
  if (const Value* scores = member(v, "barScores"); scores && !read_list(*scores, g.bar_scores)) return std::nullopt;
  return g;
}

// A grid key may be absent or null; anything else must be a valid grid.
bool read_optional_grid(const Value& analysis, std::string_view name, std::optional<AutoMixGrid>& out) {
  const Value* v = member(analysis, name);
  if (!v || v->kind == Value::Kind::null) return true;
  out = read_grid(*v);
  return out.has_value();
}

// The plain fields are required, and only the two grids may be missing. Another version refuses
// the analysis, so raising kAnalysisVersion drops the entries saved under the old one at the next
// load.
std::optional<AutoMixAnalysis> read_analysis(const Value& v) {
  if (v.kind != Value::Kind::object || v.duplicate_key) return std::nullopt;
  AutoMixAnalysis a;
  if (!read_integer(v, "version", a.version) || !read_number(v, "duration", a.duration) ||
      !read_number(v, "bpm", a.bpm) || !read_number(v, "tempoClarity", a.tempo_clarity) ||
      !read_integer(v, "key", a.key) || !read_number(v, "keyClarity", a.key_clarity) ||
      !read_number(v, "musicStart", a.music_start) || !read_number(v, "audibleEnd", a.audible_end) ||
      !read_number(v, "bodyLevel", a.body_level) || !read_number(v, "introEnd", a.intro_end) ||
      !read_optional_grid(v, "head", a.head) || !read_optional_grid(v, "tail", a.tail)) {
    return std::nullopt;
  }
  if (a.version != kAnalysisVersion) return std::nullopt;
  return a;
}

// Any bad part refuses the whole entry, so a half-filled one never reaches the store; the other
// paths are not affected.
std::optional<AnalysisEntry> read_entry(const Value& v) {
  if (v.kind != Value::Kind::object || v.duplicate_key) return std::nullopt;
  AnalysisEntry entry;
  const Value* signature = member(v, "signature");
  const Value* analysis = member(v, "analysis");
  if (!signature || signature->kind != Value::Kind::string || !read_number(v, "stamp", entry.stamp) || !analysis) {
    return std::nullopt;
  }
  entry.signature = signature->text;
  auto read = read_analysis(*analysis);
  if (!read) return std::nullopt;
  entry.analysis = std::move(*read);
  return entry;
}

// Refuses stray or missing continuation bytes, overlong forms, surrogates and code points above
// 0x10FFFF. Empty text is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 0xC3 starts with 110 and means 2, while
    // 0xA9, a continuation byte, matches no pattern and gives 0.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
      cp = (cp << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Writes the shortest digits that read back to the same T, so a float 0.1 stays 0.1 and does not
// show the digits of its double. JSON has no NaN or infinity; the null written for them is no
// number to the readers, which then refuse the entry.
template <class T>
void write_number(std::string& out, T value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, so the result needs no error check.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_integer(std::string& out, std::int64_t value) { out += std::to_string(value); }

void write_key(std::string& out, std::string_view key) {
  append_json_string(out, key);
  out += ':';
}

template <class T>
void write_list(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    write_number(out, values[i]);
  }
  out += ']';
}

}  // namespace

// The names, and which fields are integers, must match read_grid: a required field renamed here
// alone would make the reader refuse the grid and with it the whole entry.
void write_automix_grid(std::string& out, const AutoMixGrid& g) {
  out += '{';
  write_key(out, "start"), write_number(out, g.start), out += ',';
  write_key(out, "end"), write_number(out, g.end), out += ',';
  write_key(out, "period"), write_number(out, g.period), out += ',';
  write_key(out, "downbeat"), write_number(out, g.downbeat), out += ',';
  write_key(out, "strength"), write_number(out, g.strength), out += ',';
  write_key(out, "jitter"), write_number(out, g.jitter), out += ',';
  write_key(out, "firstBeat"), write_integer(out, g.first_beat), out += ',';
  write_key(out, "energy"), write_list(out, g.energy), out += ',';
  write_key(out, "phaseMargin"), write_number(out, g.phase_margin), out += ',';
  write_key(out, "barScores"), write_list(out, g.bar_scores);
  out += '}';
}

void write_automix_analysis(std::string& out, const AutoMixAnalysis& a) {
  out += '{';
  write_key(out, "version"), write_integer(out, a.version), out += ',';
  write_key(out, "duration"), write_number(out, a.duration), out += ',';
  write_key(out, "bpm"), write_number(out, a.bpm), out += ',';
  write_key(out, "tempoClarity"), write_number(out, a.tempo_clarity), out += ',';
  write_key(out, "key"), write_integer(out, a.key), out += ',';
  write_key(out, "keyClarity"), write_number(out, a.key_clarity), out += ',';
  write_key(out, "musicStart"), write_number(out, a.music_start), out += ',';
  write_key(out, "audibleEnd"), write_number(out, a.audible_end), out += ',';
  write_key(out, "bodyLevel"), write_number(out, a.body_level), out += ',';
  // No comma follows this field. Each grid brings its own in front, so the text is valid with
  // none, one or both, and a grid left out reads back as none.
  write_key(out, "introEnd"), write_number(out, a.intro_end);
  if (a.head) out += ',', write_key(out, "head"), write_automix_grid(out, *a.head);
  if (a.tail) out += ',', write_key(out, "tail"), write_automix_grid(out, *a.tail);
  out += '}';
}

// Text that fails as a whole gives no entries, while a single refused entry costs only its own
// path.
AnalysisEntries read_store_text(std::string_view text) {
  AnalysisEntries entries;
  // The parser would skip a byte order mark, so it has to be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF") || !valid_utf8(text)) return entries;
  TreeBuilder builder;
  bool ok = false;
  try {
    // The last argument makes anything but whitespace after the root value an error.
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || builder.root.kind != Value::Kind::object) return entries;
  // Members come in file order, so of several values for one path the last decides.
  for (const auto& [path, value] : builder.root.members) {
    auto entry = read_entry(value);
    if (entry) {
      entries.insert_or_assign(path, std::move(*entry));
    } else {
      entries.erase(path);  // a later broken value replaces an earlier good one
    }
  }
  return entries;
}

std::string write_store_text(const AnalysisEntries& entries) {
  std::string out = "{";
  bool first = true;
  for (const auto& [path, entry] : entries) {
    // One bad sequence would make read_store_text refuse the whole text, so only this entry is
    // left out of the file; it stays in memory.
    if (!valid_utf8(path)) continue;
    if (!first) out += ',';
    first = false;
    write_key(out, path);
    out += '{';
    write_key(out, "signature"), append_json_string(out, entry.signature), out += ',';
    write_key(out, "stamp"), write_number(out, entry.stamp), out += ',';
    write_key(out, "analysis"), write_automix_analysis(out, entry.analysis);
    out += '}';
  }
  out += '}';
  return out;
}

AnalysisEntries read_store_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened, such as before the first save, counts as an empty store.
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  return read_store_text(buffer.str());
}

bool write_store_file(const std::filesystem::path& path, const AnalysisEntries& entries) {
  // Passed so that create_directories does not throw. It is not looked at, because the answer
  // comes from the write alone.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return write_text_atomic(path, write_store_text(entries)).has_value();
}

std::filesystem::path store_file_path(const std::filesystem::path& folder) { return folder / "analysis-v1.json"; }

std::filesystem::path default_store_folder() { return local_cache_dir() / "AutoMix"; }

std::optional<std::string> automix_file_signature(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Widened before the multiplication so that the product is formed in 64 bits: 1700000000 s and
  // 123456789 ns give 1700000000123.
  std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  if (ms < 0) ms = 0;
  return std::to_string(static_cast<std::uint64_t>(info.st_size)) + "|" + std::to_string(ms);
}

double unix_time_secs_f64() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return seconds < 0 ? 0.0 : seconds;
}

}  // namespace wc::automix
