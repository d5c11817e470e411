#pragma once
// The content security policy of the application's pages.
#include <string>
#include <string_view>

namespace wc::shell {

// The configured policy, the same for every page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' asset: http://asset.localhost https: data: blob:; "
    "media-src 'self' asset: http://asset.localhost https: http: blob: data:; "
    "connect-src 'self' ipc: http://ipc.localhost https: http:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

// `policy` with `source` added to its connect-src directive, keeping every other source.
// Without a connect-src, one is made from default-src (or 'self') so that the page's
// other fetches keep the rules they had.
std::string policy_with_connect_source(std::string_view policy, std::string_view source);

}  // namespace wc::shell
