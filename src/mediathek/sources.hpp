#pragma once
// The search and the home page of one source, chosen by its name ("ct", "tvp", "rtve", "nhk",
// "nhk-en", "nhk-zh", "archive", "arte-" and a language). Any other name is MT_UNAVAILABLE
// before a request is made.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

Result<MtSearchResult> mediathek_search(const SourceContext& context, std::string_view source, std::string_view text,
                                        std::uint64_t offset, std::uint64_t size);
// The source's rows that have items; MT_BAD_RESPONSE when none has.
Result<std::vector<MtHomeRow>> mediathek_home(const SourceContext& context, std::string_view source);
Result<std::vector<MtHomeRow>> arte_home_rows(const SourceContext& context, std::string_view language);

}  // namespace wc::mediathek
