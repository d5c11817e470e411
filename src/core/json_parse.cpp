#include "core/json_parse.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace wc {
namespace {

// nlohmann's parser itself keeps its nesting on the heap; this builder adds the depth limit,
// remembers where a fault happened and appends ordered members without the ordered map's
// linear search for an equal key (duplicates are folded once, at the end of their object).
template <class Json>
class DomBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  DomBuilder(Json& root, JsonParseOptions options) : root_(root), options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    frame.key = name;
    auto& members = frame.value->template get_ref<typename Json::object_t&>();
    if constexpr (kOrdered) {
      // The ordered map is a vector underneath; append, fold duplicates in end_object.
      auto& list = static_cast<typename Json::object_t::Container&>(members);
      list.emplace_back(std::move(name), nullptr);
      slot_ = &list.back().second;
    } else {
      auto [member, added] = members.try_emplace(std::move(name));
      if (!added && options_.refuse_duplicate_keys) return duplicate(member->first);
      slot_ = &member->second;
      *slot_ = nullptr;  // a repeated key: the last value wins
    }
    return true;
  }

  bool end_object() {
    if constexpr (kOrdered) {
      if (auto repeated = fold_duplicates(*frames_.back().value, options_.refuse_duplicate_keys))
        return duplicate(*repeated);
    }
    return close();
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at …": the bracket adds nothing for a reader.
    if (what.starts_with('[')) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    error_.message = std::string(what);
    // The lexer quotes everything it read of the faulty token, which may be megabytes.
    if (auto quoted = error_.message.find("; last read: "); quoted != std::string::npos) {
      const auto expected = error_.message.rfind("; expected ");
      error_.message.erase(quoted, expected != std::string::npos && expected > quoted
                                       ? expected - quoted
                                       : std::string::npos);
    }
    error_.kind = what.find("surrogate") != std::string_view::npos ||
                          what.find("ill-formed UTF-8") != std::string_view::npos
                      ? JsonParseError::Kind::bad_text
                      : JsonParseError::Kind::syntax;
    error_.path = path();
    return false;
  }

  const JsonParseError& error() const { return error_; }

 private:
  static constexpr bool kOrdered = std::is_same_v<Json, nlohmann::ordered_json>;

  struct Frame {
    Json* value;
    std::string key;        // in an object: the member being read
    std::size_t count = 0;  // in an array: the elements read so far
  };

  // Where the next value goes; null once the whole text is read.
  Json* place(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.template get_ref<typename Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  void element_done() {
    if (!frames_.empty() && frames_.back().value->is_array()) ++frames_.back().count;
  }

  bool put(Json&& value) {
    if (++values_ > options_.max_values) return too_large("values", options_.max_values);
    place(std::move(value));
    element_done();
    return true;
  }

  bool open(typename Json::value_t type) {
    if (++values_ > options_.max_values) return too_large("values", options_.max_values);
    if (++containers_ > options_.max_containers) return too_large("objects and arrays", options_.max_containers);
    if (frames_.size() >= options_.depth_limit) {
      error_.kind = JsonParseError::Kind::too_deep;
      error_.message = "nested deeper than " + std::to_string(options_.depth_limit) + " levels";
      error_.path = path();
      return false;
    }
    Json* value = place(Json(type));
    frames_.push_back(Frame{value, {}, 0});
    return true;
  }

  bool too_large(std::string_view what, std::size_t most) {
    error_.kind = JsonParseError::Kind::too_large;
    error_.message = "more than " + std::to_string(most) + " " + std::string(what);
    error_.path = path();
    return false;
  }

  bool duplicate(const std::string& name) {
    error_.kind = JsonParseError::Kind::duplicate_key;
    error_.message = "duplicate field `" + name + "`";
    error_.path = path();
    return false;
  }

  bool close() {
    frames_.pop_back();
    element_done();
    return true;
  }

  std::vector<std::string> path() const {
    std::vector<std::string> out;
    out.reserve(frames_.size());
    // A member name of megabytes would make a message of megabytes.
    constexpr std::size_t kLongest = 100;
    for (const auto& frame : frames_)
      out.push_back(frame.value->is_array() ? std::to_string(frame.count) : frame.key.substr(0, kLongest));
    return out;
  }

  // An object with a repeated name keeps the name where it first stood, with its last value,
  // as the ordered map's own insert would have done; or, when that is refused, gives the name.
  static std::optional<std::string> fold_duplicates(Json& object, bool refuse) {
    auto& list = static_cast<typename Json::object_t::Container&>(
        object.template get_ref<typename Json::object_t&>());
    if (list.size() < 2) return std::nullopt;
    std::unordered_set<std::string_view> seen;
    seen.reserve(list.size());
    const std::string* repeated = nullptr;
    for (std::size_t i = 0; i < list.size() && !repeated; ++i)
      if (!seen.insert(list[i].first).second) repeated = &list[i].first;
    if (!repeated) return std::nullopt;
    if (refuse) return *repeated;
    typename Json::object_t::Container folded;
    std::unordered_map<std::string, std::size_t> at;
    for (auto& [name, value] : list) {
      auto [it, added] = at.emplace(name, folded.size());
      if (added)
        folded.emplace_back(name, std::move(value));
      else
        folded[it->second].second = std::move(value);
    }
    list.swap(folded);
    return std::nullopt;
  }

  Json& root_;
  JsonParseOptions options_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;
  std::size_t values_ = 0;
  std::size_t containers_ = 0;
  JsonParseError error_;
};

template <class Json>
JsonParsed<Json> parse_with_limit(std::string_view text, JsonParseOptions options) {
  Json root;
  DomBuilder<Json> builder(root, options);
  if (!Json::sax_parse(text, &builder)) return std::unexpected(builder.error());
  return root;
}

// Keeps the top-level scalars and counts its way through everything below them.
class HeadReader {
 public:
  using json = nlohmann::json;
  explicit HeadReader(json& head) : head_(head) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    ++depth_;
    return depth_ > 1 || object_at_top();
  }
  bool start_array(std::size_t) {
    ++depth_;
    return depth_ > 1;  // an array at the top has no members to read
  }
  bool key(std::string& name) {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool object_at_top() {
    head_ = json::object();
    return true;
  }
  bool put(json value) {
    if (depth_ == 1) head_[key_] = std::move(value);
    return depth_ > 0;
  }

  json& head_;
  std::size_t depth_ = 0;
  std::string key_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
long escape_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The text with every lone surrogate escape inside a string replaced by "\ufffd".
std::string without_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    const long unit = escape_unit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = escape_unit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text.substr(i, 2));  // any other escape: its second character cannot end the string
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::string JsonParseError::text() const {
  std::string where;
  for (const auto& step : path) {
    if (!where.empty()) where += '.';
    where += step;
  }
  return where.empty() ? message : where + ": " + message;
}

JsonParsed<nlohmann::json> parse_json(std::string_view text, JsonParseOptions options) {
  return parse_with_limit<nlohmann::json>(text, options);
}

JsonParsed<nlohmann::ordered_json> parse_ordered_json(std::string_view text, JsonParseOptions options) {
  return parse_with_limit<nlohmann::ordered_json>(text, options);
}

nlohmann::json read_json_head(std::string_view text) {
  nlohmann::json head = nlohmann::json::object();
  HeadReader reader(head);
  const std::string repaired = without_lone_surrogates(text);
  nlohmann::json::sax_parse(repaired, &reader);
  return head.is_object() ? head : nlohmann::json::object();
}

}  // namespace wc
