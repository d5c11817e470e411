/*
 * Compares parsed origins to decide whether a view may load an address, hand it to the desktop or
 * drop it. An address on the app's origin is settled first; only foreign ones go on to the scheme
 * and click tests, which read the scheme from the raw text since a mailto: or tel: address has no
 * host to parse.
 */
#include "shell/navigation.hpp"

#include <boost/url/parse.hpp>
#include <optional>

namespace wc::shell {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Empty when the address does not parse or names no host. Default ports are filled in, so http
// without a port equals http with port 80.
std::optional<Origin> origin_of(std::string_view uri) {
  auto parsed = boost::urls::parse_absolute_uri(uri);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  // Credentials in the address would make it look like our origin while meaning another.
  if (parsed->has_userinfo()) return std::nullopt;
  Origin o{lower(parsed->scheme()), lower(parsed->encoded_host()), std::string(parsed->port())};
  if (o.port.empty()) {
    if (o.scheme == "http") o.port = "80";
    else if (o.scheme == "https") o.port = "443";
  }
  return o;
}

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : lower(uri.substr(0, colon));
}

}  // namespace

// Two addresses that both fail to parse are not the same origin.
bool same_origin(std::string_view uri, std::string_view origin) {
  auto a = origin_of(uri), b = origin_of(origin);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

NavigationDecision decide_navigation(const NavigationRequest& request, std::string_view app_origin) {
  bool ours = request.uri == "about:blank" || same_origin(request.uri, app_origin);
  if (ours) return request.new_window ? NavigationDecision::refuse : NavigationDecision::allow;

  std::string scheme = scheme_of(request.uri);
  bool browser_link = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
  bool plain_primary_click =
      request.link_click && request.mouse_button == 1 && !request.alt && !request.super;
  if (browser_link && plain_primary_click && (request.new_window || request.ctrl || request.shift))
    return NavigationDecision::open_externally;
  return NavigationDecision::refuse;
}

}  // namespace wc::shell
