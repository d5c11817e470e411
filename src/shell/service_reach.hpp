#pragma once
// A lookup whose answer keeps its shape when the outside service could not be reached (an
// empty list, as when nothing was found) tells the pages beside the answer: the event
// "service-unreachable" {service, command} goes out before the answer. Both travel on the
// page's one connection in the order they were sent, so a page that listens while its call
// runs knows that its empty answer means "not reached", not "nothing found".
#include <string_view>

#include "shell/events.hpp"

namespace wc::shell {

inline constexpr const char* kServiceUnreachableEvent = "service-unreachable";

// The services the pages tell apart.
inline constexpr std::string_view kRadioDirectoryService = "radioDirectory";
inline constexpr std::string_view kPodcastSearchService = "podcastSearch";

inline void announce_unreachable(EventHub* hub, std::string_view service, std::string_view command) {
  if (!hub) return;
  nlohmann::ordered_json payload;
  payload["service"] = service;
  payload["command"] = command;
  hub->emit(kServiceUnreachableEvent, std::move(payload));
}

}  // namespace wc::shell
