#pragma once
// Where titles come from besides the stream's own metadata: the text of an ICY metadata
// block, the status page of the stream's Icecast server and the now-playing service of
// stations whose HLS streams carry none.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "radio/context.hpp"
#include "radio/session.hpp"

namespace wc::radio {

// The StreamTitle of one complete metadata block (UTF-8, else by byte-order mark UTF-16,
// else windows-1252); none when the block names none.
std::optional<std::string> icy_block_title(std::string_view block);

// Polls the stream's status page every 5 s and offers its title unless the stream is Ogg,
// carries ICY metadata, or its own title changed less than 8 s before. Runs on a thread of its own until the session
// stops; ends at once for HLS addresses.
void spawn_status_title_poller(const ContextPtr& ctx, const SessionPtr& session);
void status_title_poller(const RadioContext& ctx, const SessionPtr& session);
// scheme://host[:port]/status-json.xsl of a stream address, on the stream's own port.
std::optional<std::string> status_page_url(std::string_view stream_url);

// The service id inside a BBC stream address ("bbc_radio_one"), when there is one.
std::optional<std::string> bbc_service_id(std::string_view url);
// Fills the session's TimedTitleState from the now-playing service every 10 s.
void spawn_bbc_poller(const ContextPtr& ctx, const SessionPtr& session, std::string service_id);
void bbc_now_playing_task(const RadioContext& ctx, const SessionPtr& session, const std::string& service_id);

struct BbcSegment {
  std::string title;
  double start = 0;
  double end = 0;
};
std::optional<BbcSegment> parse_bbc_segment(const nlohmann::json& segment, double broadcast_start, double progress);
// One processed poll: S merged into `state` (seen starts, delay, known-until, titles).
void merge_bbc_segments(TimedTitleState& state, const std::vector<BbcSegment>& segments, double now);

}  // namespace wc::radio
