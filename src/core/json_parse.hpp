#pragma once
// The one reader of JSON texts that come from outside: page and client sockets, request
// bodies, state files, web-service answers. Nesting is bounded, so a hostile text cannot
// exhaust the stack of the code that later walks, copies, writes or frees the value, and a
// text with a hundred thousand members parses in linear time also for ordered_json.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace wc {

// Far deeper than any record of the application or any answer of a web service it reads.
inline constexpr std::size_t kJsonDepthLimit = 256;

struct JsonParseError {
  enum class Kind {
    syntax,    // not JSON (truncated, a stray character, a number out of range, ...)
    too_deep,  // objects and arrays nested beyond the limit
    bad_text,  // JSON syntax, but a string that is not Unicode (a lone surrogate escape)
    duplicate_key,  // a name given twice in one object, where the reader refuses that
    too_large,      // more values, or more objects and arrays, than the reader allows
  };
  Kind kind = Kind::syntax;
  std::string message;
  // Where the reader stopped: member names and array indexes from the top ({"args":{"x":…}}
  // gives "args", "x"); empty at the top level.
  std::vector<std::string> path;

  // "args.x: <message>", or the message alone at the top level.
  std::string text() const;
};

template <class Json>
using JsonParsed = std::expected<Json, JsonParseError>;

struct JsonParseOptions {
  std::size_t depth_limit = kJsonDepthLimit;
  // Refuse a name given twice in one object ("duplicate field `name`") instead of keeping
  // its last value: stored records are read that strictly.
  bool refuse_duplicate_keys = false;
  // Bounds on what one text may make (a value takes 16 bytes, an object or array also its own
  // container): texts from a socket carry them, files and answers of known size need none.
  std::size_t max_values = SIZE_MAX;
  std::size_t max_containers = SIZE_MAX;
};

JsonParsed<nlohmann::json> parse_json(std::string_view text, JsonParseOptions options = {});
JsonParsed<nlohmann::ordered_json> parse_ordered_json(std::string_view text, JsonParseOptions options = {});

// The scalar members (texts, numbers, booleans, null) at the top of an object text that did
// not parse as a whole, so that a reader can still tell who sent it (a message's type and
// id). Lone surrogate escapes count as U+FFFD, nesting is skipped at any depth, and reading
// ends at the first syntax fault: members after it are not seen. An empty object when the
// text is not an object.
nlohmann::json read_json_head(std::string_view text);

}  // namespace wc
