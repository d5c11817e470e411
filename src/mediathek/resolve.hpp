#pragma once
// Turning an item into the links of one playable version. Most listings put the links into the
// item; Czech TV, TVP, RTVE and Internet Archive items carry only an identifier, and their
// provider (or, for RTVE pages, yt-dlp) is asked. Blocking: the commands run it on the pool.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

// yt-dlp's format choice for RTVE pages: the best combined format over HLS, else the best one.
inline constexpr std::string_view kRtveFormat = "b[protocol^=m3u8]/b";
// A yt-dlp run that has not ended by then is killed and counts as a bad response.
inline constexpr std::chrono::seconds kYtdlpLimit{120};

Result<MtLinks> mediathek_resolve_item(const SourceContext& context, const MtItem& item);

// One media address for a web page, through yt-dlp ("-g"). The page must be an http(s)
// address; it is passed after "--", so it can never be read as an option.
Result<std::string> ytdlp_resolve_url(std::string_view page_url, std::string_view format,
                                      std::chrono::milliseconds limit = kYtdlpLimit);

// The links of a TVP playlist answer: the first https HLS source, unless DRM is announced.
Result<MtLinks> tvp_playlist_links(const nlohmann::json& answer);

// The status of a GET with "Range: bytes=0-1023" (body unread); none when sending failed.
std::optional<long> mediathek_range_probe(const std::string& url);

// The first links of the list `quality` orders (hd: hd, standard, low; standard: standard,
// hd, low; low: low, standard, hd); none when the links hold none.
std::optional<std::string> mt_links_pick(const MtLinks& links, MtQuality quality);

}  // namespace wc::mediathek
