#pragma once
// What a command handler gives back: a JSON value whose key order is kept as built, or
// raw bytes for the one binary command; a failure is the system's error (code and detail).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/error.hpp"

namespace wc::shell {

using Reply = wc::Result<nlohmann::ordered_json>;
using BytesReply = wc::Result<std::vector<std::uint8_t>>;

}  // namespace wc::shell
