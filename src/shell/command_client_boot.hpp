#pragma once
// The client's one plain HTTP request: asks the running instance for a page's boot address.
// Kept apart from the WebSocket client so that neither unit carries the other's templates.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/session_file.hpp"

namespace wc::shell {

Result<std::string> request_boot_url(const SessionInfo& session, std::string_view label,
                                     std::chrono::milliseconds timeout);

}  // namespace wc::shell
