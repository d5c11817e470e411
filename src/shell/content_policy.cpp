/*
 * Adds one source to what a policy lets pages connect to. The text is cut at semicolons, the
 * trimmed directives are kept in their order, connect-src is extended or appended, and the pieces
 * are joined again with "; ".
 */
#include "shell/content_policy.hpp"

#include <vector>

#include "shell/http_text.hpp"

namespace wc::shell {

namespace {

std::string_view directive_name(std::string_view d) { return d.substr(0, d.find(' ')); }

bool has_source(std::string_view directive, std::string_view source) {
  auto rest = directive.substr(directive_name(directive).size());
  while (!rest.empty()) {
    rest = trim_blanks(rest);
    auto token = rest.substr(0, rest.find(' '));
    if (token == source) return true;
    rest.remove_prefix(token.size());
  }
  return false;
}

}  // namespace

std::string policy_with_connect_source(std::string_view policy, std::string_view source) {
  std::vector<std::string> directives;
  std::string default_sources = " 'self'";
  bool found = false;
  std::string_view rest = policy;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    auto d = trim_blanks(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (d.empty()) continue;
    std::string text(d);
    // 11 is the length of "default-src"; the rest keeps its leading blank, so "default-src 'self'"
    // leaves " 'self'", ready to append to "connect-src".
    if (directive_name(d) == "default-src" && d.size() > 11) default_sources = std::string(d.substr(11));
    if (directive_name(d) == "connect-src" && !found) {
      found = true;
      if (!has_source(d, source)) text += " " + std::string(source);
    }
    directives.push_back(std::move(text));
  }
  if (!found) directives.push_back("connect-src" + default_sources + " " + std::string(source));

  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace wc::shell
