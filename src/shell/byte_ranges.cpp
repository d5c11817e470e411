/*
 * Handles a Range header in two passes: the text is parsed without regard to the file, then each
 * range is resolved against the file size. This keeps two outcomes apart: a header that cannot be
 * parsed yields the whole file, while a well-formed one that selects nothing is unsatisfiable.
 */
#include "shell/byte_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "shell/http_text.hpp"

namespace wc::shell {

namespace {

// Signs, inner blanks and values beyond 64 bits are refused, and one refusal makes the whole
// header malformed.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Requested {
  std::optional<std::uint64_t> first;  // none: a suffix range
  std::optional<std::uint64_t> last;   // none: open to the end (or the suffix length below)
  std::uint64_t suffix = 0;
};

std::optional<Requested> parse_range(std::string_view s) {
  auto dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = s.substr(0, dash), b = s.substr(dash + 1);
  Requested r;
  // "-500" asks for the last 500 bytes. A lone "-" fails, as number refuses empty text.
  if (a.empty()) {
    auto n = number(b);
    if (!n) return std::nullopt;
    r.suffix = *n;
    return r;
  }
  r.first = number(a);
  if (!r.first) return std::nullopt;
  if (!b.empty()) {
    r.last = number(b);
    if (!r.last) return std::nullopt;
  }
  return r;
}

// The span one requested range selects in a file of `size` bytes, or none when it is unsatisfiable.
std::optional<ByteSpan> resolve(const Requested& s, std::uint64_t size) {
  // An empty file has no last byte, and size - 1 below would wrap around.
  if (size == 0) return std::nullopt;
  if (!s.first) {
    if (s.suffix == 0) return std::nullopt;
    // A suffix of 500 gives 500-999 in a file of 1000 bytes, and 0-199 in one of 200.
    return ByteSpan{size - std::min(s.suffix, size), size - 1};
  }
  if (*s.first >= size) return std::nullopt;
  if (s.last && *s.last < *s.first) return std::nullopt;
  return ByteSpan{*s.first, s.last ? std::min(*s.last, size - 1) : size - 1};
}

}  // namespace

RangePlan plan_ranges(std::string_view header, std::uint64_t file_size) {
  header = trim_blanks(header);
  auto eq = header.find('=');
  if (header.empty() || eq == std::string_view::npos || !iequals_ascii(trim_blanks(header.substr(0, eq)), "bytes"))
    return {};

  std::vector<Requested> requested;
  std::string_view rest = header.substr(eq + 1);
  while (true) {
    auto comma = rest.find(',');
    auto element = trim_blanks(rest.substr(0, comma));
    if (!element.empty()) {  // empty list elements are allowed and skipped
      auto one = parse_range(element);
      if (!one) return {};
      requested.push_back(*one);
      if (requested.size() > kMaxRangesPerRequest) return {};
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (requested.empty()) return {};

  RangePlan plan{RangePlan::Kind::partial, {}};
  for (const auto& one : requested)
    if (auto span = resolve(one, file_size)) plan.spans.push_back(*span);
  if (plan.spans.empty()) plan.kind = RangePlan::Kind::unsatisfiable;
  if (plan.spans.size() < 2) return plan;

  // A multipart body is built in memory: its spans share one cap.
  std::uint64_t budget = kMaxMultipartAnswer;
  std::size_t kept = 0;
  for (auto& span : plan.spans) {
    if (budget == 0) break;
    // With spans 0-799999 and 900000-1699999, the first leaves 224000 of the budget, so the second
    // is cut to 900000-1123999. Spans after the budget is used up are dropped.
    span.last = span.first + std::min(span.length(), budget) - 1;
    budget -= span.length();
    ++kept;
  }
  plan.spans.resize(kept);
  return plan;
}

}  // namespace wc::shell
