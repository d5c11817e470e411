/*
 * Reads yt-dlp's output line by line into a running sample and folds that sample into the queue
 * item. The caller owns the sample and the time of the last push, and must feed the lines in
 * order, since each destination line closes the part before it.
 */
#include "downloads/progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/white_space.hpp"

namespace wc::downloads {
namespace {

std::uint64_t byte_count(double value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0)) return 0;
  // The constant is 2^64, the first double that no longer fits; casting it would be undefined.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

constexpr std::string_view kProcessors[] = {"[Merger]",          "[ExtractAudio]", "[VideoRemuxer]", "[VideoConvertor]",
                                            "[EmbedThumbnail]", "[Metadata]",     "[FixupM3u8]"};

}  // namespace

std::optional<double> parse_progress_number(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  // `from_chars` takes no leading plus sign. It must also use up the whole text, so "12MB" gives
  // nothing.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

LineEffect handle_output_line(std::string_view line, DlProgress& sample, std::chrono::steady_clock::time_point now,
                              std::chrono::steady_clock::time_point& last_push) {
  std::string_view text = trim_white_space(line);
  if (text.size() >= 4 && text.starts_with("WCP ")) {
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(4);
    for (;;) {
      auto bar = rest.find('|');
      fields.push_back(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (fields.size() < 5) return LineEffect::none;
    sample.downloaded = byte_count(parse_progress_number(fields[0]).value_or(0));
    auto total = parse_progress_number(fields[1]);
    if (!total) total = parse_progress_number(fields[2]);
    // An unknown or zero total keeps the one already known.
    if (total && byte_count(*total) != 0) sample.part_total = byte_count(*total);
    sample.speed = parse_progress_number(fields[3]).value_or(0);
    sample.eta = parse_progress_number(fields[4]).value_or(-1);
    if (sample.parts == 0) sample.parts = 1;
    // The sample is updated on each line; only the push is held to the interval.
    if (now - last_push >= kProgressInterval) {
      last_push = now;
      return LineEffect::push;
    }
    return LineEffect::none;
  }
  if (text.starts_with("[download] Destination:")) {
    // The larger number counts, as either may lag: 90 loaded of 100 adds 100.
    if (sample.parts > 0) sample.done_parts += std::max(sample.downloaded, sample.part_total);
    sample.parts += 1;
    sample.downloaded = 0;
    sample.part_total = 0;
    return LineEffect::none;
  }
  for (auto prefix : kProcessors) {
    if (text.starts_with(prefix)) {
      last_push = now;
      return LineEffect::processing;
    }
  }
  return LineEffect::none;
}

void fold_progress(DlItem& item, const DlProgress& sample) {
  const std::uint64_t done = sample.done_parts + sample.downloaded;
  const std::uint64_t total = sample.done_parts + sample.part_total;
  const std::uint64_t reference = std::max(total, sample.expected);
  // With 80 done, 10 of 20 loaded and 200 expected, this gives 90 / 200 = 0.45. The cap keeps a
  // running item below complete.
  if (reference > 0) item.progress = std::min(0.995, static_cast<double>(done) / static_cast<double>(reference));
  item.bytes = done;
  if (item.size < total && !item.clip_start) item.size = total;
  item.speed = sample.speed;
  item.eta = sample.eta;
}

}  // namespace wc::downloads
