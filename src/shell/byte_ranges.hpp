#pragma once
// Which bytes of a local file one answer carries, from the request's Range header.
#include <cstdint>
#include <string_view>
#include <vector>

namespace wc::shell {

// Several ranges in one header are answered in one body built in memory; together they carry
// at most this many bytes. A single range is streamed from the file and answered in full: a
// media engine that seeks asks for `bytes=N-` and may never ask again after a shorter answer.
inline constexpr std::uint64_t kMaxMultipartAnswer = 1'024'000;
// More ranges than this in one header are ignored (the whole file is sent).
inline constexpr std::size_t kMaxRangesPerRequest = 64;

struct ByteSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteSpan&) const = default;
};

struct RangePlan {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  // partial: one span (a plain 206) or several (multipart/byteranges), each inside the file.
  std::vector<ByteSpan> spans;
};

// An absent or malformed header gives the whole file. An end past the file is clamped to
// its last byte; only a start at or past the end of the file, or a start after its end,
// leaves a range unsatisfiable. Several spans are capped at kMaxMultipartAnswer bytes in all.
RangePlan plan_ranges(std::string_view range_header, std::uint64_t file_size);

}  // namespace wc::shell
