#include "broadcast/listeners.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/white_space.hpp"
#include "stations/icecast_status.hpp"

namespace wc::broadcast {
namespace {

constexpr std::uint64_t kStatusPageLimit = 262144;

std::optional<std::string> fetch_status_page(const std::string& url) {
  HttpClientSettings settings;
  settings.user_agent = std::string(kSharedUserAgent);
  settings.connect_timeout = std::chrono::seconds(6);
  settings.read_timeout = std::chrono::seconds(8);
  HttpRequest request;
  request.url = url;
  request.headers.add("User-Agent", "Mozilla/5.0 Wavecask/1.0");
  request.max_body_bytes = kStatusPageLimit + 1;
  auto response = HttpClient(settings).perform(request);
  if (!response || response->status != 200 || response->truncated) return std::nullopt;
  std::string type = response->headers.value("content-type");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An address that serves the stream or a playlist is no status page.
  if (type.starts_with("audio/") || type.find("ogg") != std::string::npos || type.find("mpegurl") != std::string::npos)
    return std::nullopt;
  return std::move(response->body);
}

}  // namespace

std::optional<std::int64_t> read_listener_count(const nlohmann::json& value) {
  std::optional<std::int64_t> count;
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargestListenerCount)) count = value.get<std::int64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0) count = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number >= 0 && std::floor(number) == number && number <= static_cast<double>(kLargestListenerCount))
      count = static_cast<std::int64_t>(number);
  } else if (value.is_string()) {
    std::string_view text = trim_white_space(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() &&
        parsed <= static_cast<std::uint64_t>(kLargestListenerCount))
      count = static_cast<std::int64_t>(parsed);
  }
  if (count && *count > kLargestListenerCount) return std::nullopt;
  return count;
}

std::optional<std::int64_t> icecast_listener_count(std::string_view stream_url) {
  auto address = stations::icecast_status_address(stream_url);
  if (!address) return std::nullopt;
  auto page = fetch_status_page(address->url);
  if (!page) return std::nullopt;
  auto document = nlohmann::json::parse(*page, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  const nlohmann::json* source = stations::icecast_status_source(document, address->stream_path);
  if (!source || !source->is_object() || !source->contains("listeners")) return std::nullopt;
  return read_listener_count(source->at("listeners"));
}

}  // namespace wc::broadcast
