/*
 * Both public overloads forward to one template, which words a value by its stored type: scalars
 * are quoted with their content, containers only named.
 */
#include "core/json_messages.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace wc {
namespace {

template <class Json>
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.template get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.template get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.template get<std::uint64_t>());
    // dump writes 2.0 as `2.0`, so a whole floating point value stays distinct from an integer.
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // With the default handler, invalid UTF-8 would throw here instead of giving a message.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "bytes";
  }
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) { return describe(value); }
std::string describe_json_value(const nlohmann::ordered_json& value) { return describe(value); }

}  // namespace wc
