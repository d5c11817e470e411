#pragma once
// JSON text written by hand, for answers too large to build as JSON values first. The output
// is what the JSON library writes for the same values: strings with `"`, `\` and control
// characters escaped (the rest of the UTF-8 text as it is), numbers in their shortest form
// that reads back ("120.0" for a whole floating-point number).
#include <cstdint>
#include <string>
#include <string_view>

namespace wc {

// `text` must be UTF-8; the caller checks it where it comes from outside.
void append_json_string(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);
// Null for a value that is not finite, as the JSON library writes it.
void append_json_number(std::string& out, double value);

}  // namespace wc
