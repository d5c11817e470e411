#pragma once
// Whether a stream title names a song: pure tests of the title, the station's name and the
// station's recording options.
#include <string>
#include <string_view>

#include "core/settings.hpp"

namespace wc::radio {

bool title_is_skipped(std::string_view title, std::string_view station_name, const EngineSettings& options);
bool title_is_not_song(std::string_view title, std::string_view station_name);
bool title_has_marker_prefix(std::string_view title);
bool title_matches_station_name(std::string_view title, std::string_view station_name);
bool title_is_advert_or_empty(std::string_view title);
std::string normalize_title_words(std::string_view text);

}  // namespace wc::radio
