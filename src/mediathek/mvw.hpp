#pragma once
// The search service over the German public broadcasters' archives (with the arte channels):
// the search record the pages send, one POST per page, and the merge of a programme's
// versions (plain, audio-described, subtitled) into one item with several variants.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

enum class MvwCategory { films, series, docs, crime, kids, music };
enum class MvwSort { newest, oldest, longest, shortest };

struct Query {
  std::string text;
  std::vector<std::string> textFields{"title", "topic"};
  std::optional<std::string> channel;
  std::optional<MvwCategory> category;
  std::optional<std::int64_t> durationMin;
  std::optional<std::int64_t> durationMax;
  MvwSort sort = MvwSort::newest;
  std::int64_t offset = 0;
  std::int64_t size = 60;
};

std::expected<Query, std::string> read_query(const nlohmann::json& value);

// The request body: compact JSON, keys in ascending byte order.
std::string mvw_request_body(const Query& query);
// The answer of one page read into items (the arte filter by the first two letters of
// `language`); bad response or the service's own "err" message.
Result<MtSearchResult> mvw_read_answer(const nlohmann::json& answer, std::string_view language);
Result<MtSearchResult> mvw_query(const SourceContext& context, const Query& query, std::string_view language);

}  // namespace wc::mediathek
