// Reading and writing the settings records as JSON.
//
// The parsed JSON value of nlohmann keeps only one member per key, but a settings text with
// a key given twice must be refused. So the text is parsed into a small tree of our own that
// keeps every member in order, and parsed values from commands are turned into the same
// tree; one reader then serves both.
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/codes.hpp"
#include "core/json_store.hpp"
#include "core/settings.hpp"

namespace wc {
namespace {

// Deeper values are never record fields; limiting depth keeps recursion bounded.
constexpr size_t kMaxDepth = 64;
constexpr std::string_view kSettingsByteOrderMark = "\xEF\xBB\xBF";

// A new Node is a null scalar, which serves as the placeholder for a member whose value has not
// arrived yet. Only the part that matches kind carries meaning; the others stay empty.
struct Node {
  enum class Kind { scalar, array, object } kind = Kind::scalar;
  nlohmann::json scalar;  // null, boolean, number or string
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;  // duplicates kept
};

// Builds the tree from parser events; a callback that returns false ends the parse. For
// {"engine":[5]} start_object opens root, key adds the member "engine" with a null node,
// start_array turns that node into an array and opens it, and the number is put into a new item.
// The two end events then close the array and the object.
class NodeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  // Adds a member even when the name is already there, so a repeated key stays visible to
  // read_record. The value that follows is stored in this last member by slot().
  bool key(string_t& name) override {
    open_.back()->members.emplace_back(std::move(name), Node{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  std::vector<Node*> open_;  // stable: only the innermost open container grows

  // Gives the node the next value belongs in: the root, a new array item, or the member that key()
  // has just added. Adding an item may move its finished siblings, but no pointer in open_ refers
  // to those.
  Node* slot() {
    if (open_.empty()) return &root;
    Node* parent = open_.back();
    if (parent->kind == Node::Kind::array) return &parent->items.emplace_back();
    return &parent->members.back().second;
  }
  bool put(nlohmann::json value) {
    slot()->scalar = std::move(value);
    return true;
  }
  bool open(Node::Kind kind) {
    // The outermost container is checked at size 0, so 64 nested containers pass and the 65th ends
    // the parse with this message.
    if (open_.size() >= kMaxDepth) {
      error = "the value is nested too deeply";
      return false;
    }
    Node* node = slot();
    node->kind = kind;
    open_.push_back(node);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

// Turns an already parsed value into the same tree the text parser builds. Containers at depth 64
// keep their kind but lose their contents, without an error, unlike in NodeBuilder. That does not
// affect the records, whose fields lie only a few levels deep.
template <class Json>
Node to_node(const Json& value, size_t depth = 0) {
  Node node;
  if (value.is_object()) {
    node.kind = Node::Kind::object;
    if (depth < kMaxDepth)
      for (const auto& [key, member] : value.items()) node.members.emplace_back(key, to_node(member, depth + 1));
  } else if (value.is_array()) {
    node.kind = Node::Kind::array;
    if (depth < kMaxDepth)
      for (const auto& item : value) node.items.push_back(to_node(item, depth + 1));
  } else {
    // With ordered_json this converts to the plain json type; only scalars get here, so no member
    // order is lost.
    node.scalar = value;
  }
  return node;
}

// Names what was found, for error messages. Numbers and booleans are shown with their value, as in
// "number 1.5", while a string's content is left out.
std::string describe(const Node& node) {
  if (node.kind == Node::Kind::object) return "an object";
  if (node.kind == Node::Kind::array) return "an array";
  const auto& v = node.scalar;
  if (v.is_string()) return "a string";
  if (v.is_null()) return "null";
  return fmt::format("{} {}", v.is_boolean() ? "boolean" : "number", v.dump());
}

// Extends the path used in messages: an empty path and "engine" give "engine", and "engine" with
// "leadInSec" gives "engine.leadInSec".
std::string place(std::string_view where, std::string_view name) {
  return where.empty() ? std::string(name) : fmt::format("{}.{}", where, name);
}

std::unexpected<Error> mismatch(std::string_view where, std::string_view expected, const Node& node) {
  return fail(codes::kInvalidValue, fmt::format("{}: expected {}, found {}", where, expected, describe(node)));
}

using StationOptions = std::map<std::string, EngineSettings, std::less<>>;

// The member types a record may hold. std::visit compiles its lambda for every alternative, so a
// new type here needs both a read_value and a write_value overload before the code builds.
template <class T>
using Member = std::variant<std::int64_t T::*, bool T::*, std::optional<bool> T::*, std::optional<std::string> T::*,
                            std::vector<std::string> T::*, EngineSettings T::*, StationOptions T::*>;

template <class T>
struct Field {
  std::string_view name;
  std::string_view alias;  // empty when the key has none
  Member<T> member;
};

// The tables give the written key order and the order of the array form.
const Field<EngineSettings> kEngineFields[] = {
    {"leadInSec", "lead_in_sec", &EngineSettings::leadInSec},
    {"leadOutSec", "lead_out_sec", &EngineSettings::leadOutSec},
    {"minDurationSec", "min_duration_sec", &EngineSettings::minDurationSec},
    {"skipJingles", "skip_jingles", &EngineSettings::skipJingles},
    {"lossless", "", &EngineSettings::lossless},
    {"continuous", "", &EngineSettings::continuous},
    {"songsNeedSeparator", "", &EngineSettings::songsNeedSeparator},
    {"ignoreTitles", "", &EngineSettings::ignoreTitles},
    {"allowInvalidCerts", "", &EngineSettings::allowInvalidCerts},
    {"bbcTitles", "", &EngineSettings::bbcTitles},
};

// Position matters in the array form: the fourth value is read as engine, so a row inserted before
// it would make existing arrays land in the wrong fields.
const Field<Settings> kSettingsFields[] = {
    {"radioSaveDir", "radio_save_dir", &Settings::radioSaveDir},
    {"namePattern", "name_pattern", &Settings::namePattern},
    {"folderPattern", "folder_pattern", &Settings::folderPattern},
    {"engine", "", &Settings::engine},
    {"engineStations", "engine_stations", &Settings::engineStations},
    {"trayShow", "", &Settings::trayShow},
    {"keepRunning", "", &Settings::keepRunning},
    {"lidEnabled", "", &Settings::lidEnabled},
    {"lidOffered", "", &Settings::lidOffered},
    {"telemetryEnabled", "", &Settings::telemetryEnabled},
};

// Declared ahead because read_record and the EngineSettings overload call each other. On failure
// `out` may be partly filled; read_record therefore fills a record of its own and drops it on the
// first error.
Status read_value(const Node& node, std::int64_t& out, const std::string& where);
Status read_value(const Node& node, bool& out, const std::string& where);
Status read_value(const Node& node, std::optional<bool>& out, const std::string& where);
Status read_value(const Node& node, std::optional<std::string>& out, const std::string& where);
Status read_value(const Node& node, std::vector<std::string>& out, const std::string& where);
Status read_value(const Node& node, EngineSettings& out, const std::string& where);
Status read_value(const Node& node, StationOptions& out, const std::string& where);

// Reads a record in object or array form, driven by its field table. It starts from the type's
// defaults, so missing keys, or values missing at the end of an array, keep them: both {} and []
// give a default record.
template <class T, size_t N>
Result<T> read_record(const Node& node, const Field<T> (&fields)[N], const std::string& where) {
  T record{};
  auto read_field = [&](const Node& value, const Field<T>& field) {
    return std::visit([&](auto member) { return read_value(value, record.*member, place(where, field.name)); },
                      field.member);
  };
  if (node.kind == Node::Kind::object) {
    bool seen[N] = {};
    for (const auto& [key, value] : node.members) {
      // Finds the row whose name or alias equals the key; i ends at N when there is none. The test
      // for an empty alias keeps an empty key from matching a row that has no alias.
      size_t i = 0;
      while (i < N && key != fields[i].name && (fields[i].alias.empty() || key != fields[i].alias)) ++i;
      if (i == N) continue;  // unknown keys are skipped whatever they hold
      // Name and alias share one flag, so "leadInSec" together with "lead_in_sec" is refused too.
      // This can also happen with parsed values, where a key itself cannot repeat.
      if (seen[i])
        return fail(codes::kInvalidValue, fmt::format("{}: given twice", place(where, fields[i].name)));
      seen[i] = true;
      if (auto read = read_field(value, fields[i]); !read) return std::unexpected(read.error());
    }
    return record;
  }
  if (node.kind == Node::Kind::array) {
    if (node.items.size() > N)
      return fail(codes::kInvalidValue, fmt::format("{}: expected at most {} values, found {}",
                                                    where.empty() ? "settings" : where, N, node.items.size()));
    // Null does not skip a position: it is accepted only by the optional fields. [null, null,
    // null, null] passes the first three and fails at "engine".
    for (size_t i = 0; i < node.items.size(); ++i)
      if (auto read = read_field(node.items[i], fields[i]); !read) return std::unexpected(read.error());
    return record;
  }
  return mismatch(where.empty() ? "settings" : where, "an object or an array", node);
}

Status read_value(const Node& node, std::int64_t& out, const std::string& where) {
  const auto& v = node.scalar;
  // True for signed and unsigned integers but not for floats, so 5 is accepted while 5.0 and 5e0
  // are refused. An integer too large even for 64 unsigned bits is parsed as a float and also ends
  // in the mismatch below.
  if (node.kind == Node::Kind::scalar && v.is_number_integer()) {
    // The parser stores non-negative integers as unsigned. 9223372036854775807 still fits;
    // 9223372036854775808 would turn negative in the conversion, so it is refused here.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return fail(codes::kInvalidValue, fmt::format("{}: {} is out of the signed 64-bit range", where, v.dump()));
    out = v.get<std::int64_t>();
    return {};
  }
  return mismatch(where, "an integer", node);
}

// No conversion from other types: 0, 1 and "true" are all refused.
Status read_value(const Node& node, bool& out, const std::string& where) {
  if (node.kind != Node::Kind::scalar || !node.scalar.is_boolean()) return mismatch(where, "a boolean", node);
  out = node.scalar.get<bool>();
  return {};
}

// Null and a missing key both end as "none", because the record starts out with the optional
// empty.
Status read_value(const Node& node, std::optional<bool>& out, const std::string& where) {
  if (node.kind == Node::Kind::scalar && node.scalar.is_null()) {
    out.reset();
    return {};
  }
  if (node.kind != Node::Kind::scalar || !node.scalar.is_boolean()) return mismatch(where, "a boolean or null", node);
  out = node.scalar.get<bool>();
  return {};
}

Status read_value(const Node& node, std::optional<std::string>& out, const std::string& where) {
  if (node.kind == Node::Kind::scalar && node.scalar.is_null()) {
    out.reset();
    return {};
  }
  if (node.kind != Node::Kind::scalar || !node.scalar.is_string()) return mismatch(where, "a string or null", node);
  out = node.scalar.get<std::string>();
  return {};
}

// A single item that is not a string fails the whole list, and the message gives its zero-based
// index, as in "engine.ignoreTitles[2]".
Status read_value(const Node& node, std::vector<std::string>& out, const std::string& where) {
  if (node.kind != Node::Kind::array) return mismatch(where, "an array of strings", node);
  out.clear();
  for (size_t i = 0; i < node.items.size(); ++i) {
    const auto& item = node.items[i];
    if (item.kind != Node::Kind::scalar || !item.scalar.is_string())
      return mismatch(fmt::format("{}[{}]", where, i), "a string", item);
    out.push_back(item.scalar.get<std::string>());
  }
  return {};
}

// Replaces the whole of `out`, so keys left out get the built-in defaults and not the values `out`
// held before.
Status read_value(const Node& node, EngineSettings& out, const std::string& where) {
  auto read = read_record(node, kEngineFields, where);
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return {};
}

// There is no array form here, since the station ids are the keys. A fault in one station fails
// the whole value, even when a later entry with the same id would have replaced it.
Status read_value(const Node& node, StationOptions& out, const std::string& where) {
  if (node.kind != Node::Kind::object) return mismatch(where, "an object", node);
  out.clear();
  for (const auto& [id, value] : node.members) {
    // A fresh record for each station: {"leadInSec": 5} gives a minimum duration of 45, the
    // built-in default, whatever the global engine options say.
    EngineSettings engine;
    if (auto read = read_value(value, engine, place(where, id)); !read) return read;
    out.insert_or_assign(id, std::move(engine));  // a repeated station id: the later entry wins
  }
  return {};
}

// The counterparts of read_value, one for each alternative of Member. What they write must be
// accepted by the matching reader, or a saved file could not be loaded again.
nlohmann::ordered_json write_value(std::int64_t value) { return value; }
nlohmann::ordered_json write_value(bool value) { return value; }
// An empty optional is written as null, not left out, so the file holds every key.
nlohmann::ordered_json write_value(const std::optional<bool>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json write_value(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json write_value(const std::vector<std::string>& value) {
  // Starts as an explicit array because a default JSON value is null: an empty list must be
  // written as [], which the reader accepts, while it refuses null.
  auto array = nlohmann::ordered_json::array();
  for (const auto& text : value) array.push_back(text);
  return array;
}
// The conversion goes through the to_json overload for EngineSettings, so nested options get the
// same key order as top-level ones.
nlohmann::ordered_json write_value(const EngineSettings& value) { return value; }
nlohmann::ordered_json write_value(const StationOptions& value) {
  // Explicitly an object, so that no stations gives {} and not null. ordered_json keeps insertion
  // order, here the sorted order of the map.
  auto object = nlohmann::ordered_json::object();
  for (const auto& [id, engine] : value) object[id] = engine;
  return object;
}

// Writes all rows in table order under their main name. Aliases are only read, so a text that used
// "lead_in_sec" comes back with "leadInSec".
template <class T, size_t N>
nlohmann::ordered_json write_record(const T& record, const Field<T> (&fields)[N]) {
  auto json = nlohmann::ordered_json::object();
  for (const auto& field : fields)
    std::visit([&](auto member) { json[std::string(field.name)] = write_value(record.*member); }, field.member);
  return json;
}

// The path starts empty so that messages begin with the field itself, such as "engine.leadInSec";
// read_record puts "settings" in its place when the outermost value is at fault.
Result<Settings> settings_from_node(const Node& node) { return read_record(node, kSettingsFields, ""); }
Result<EngineSettings> engine_from_node(const Node& node) { return read_record(node, kEngineFields, ""); }

}  // namespace

// Parses into a tree first and reads the record from it only when the whole text was valid. Empty
// text and anything after the JSON value count as parse errors, so the caller gets either a
// complete record or an error.
Result<Settings> settings_from_text(std::string_view text) {
  // The parser would skip a byte-order mark silently; the settings file must not have one.
  if (text.starts_with(kSettingsByteOrderMark)) return fail(codes::kInvalidValue, "the text begins with a byte-order mark");
  NodeBuilder builder;
  // The error is filled by parse_error() or by the depth check in open(); the fixed text covers a
  // parse that stopped without either.
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder))
    return fail(codes::kInvalidValue, builder.error.empty() ? "not valid JSON" : builder.error);
  return settings_from_node(builder.root);
}

Result<Settings> settings_from_json(const nlohmann::json& value) { return settings_from_node(to_node(value)); }
Result<Settings> settings_from_json(const nlohmann::ordered_json& value) {
  return settings_from_node(to_node(value));
}
Result<EngineSettings> engine_settings_from_json(const nlohmann::json& value) {
  return engine_from_node(to_node(value));
}
Result<EngineSettings> engine_settings_from_json(const nlohmann::ordered_json& value) {
  return engine_from_node(to_node(value));
}

// Called by the JSON library whenever an EngineSettings is converted, including the ones nested in
// Settings.
void to_json(nlohmann::ordered_json& json, const EngineSettings& engine) {
  json = write_record(engine, kEngineFields);
}
void to_json(nlohmann::ordered_json& json, const Settings& settings) {
  json = write_record(settings, kSettingsFields);
}

std::string settings_pretty(const Settings& settings) { return pretty_json(settings); }
std::string settings_compact(const Settings& settings) { return compact_json(settings); }

}  // namespace wc
