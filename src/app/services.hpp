#pragma once
// Everything the command handlers reach, one member per subsystem context; the generated
// table hands each handler its subsystem's member. The composition root builds it once.
#include "app/core_services.hpp"
#include "library/services.hpp"
#include "mediathek/services.hpp"
#include "playback/services.hpp"
#include "radio/services.hpp"
#include "stations/services.hpp"
#include "desktop/services.hpp"
#include "podcasts/services.hpp"
#include "downloads/services.hpp"
#include "broadcast/services.hpp"
#include "peer/services.hpp"
#include "schedule/services.hpp"

namespace wc::app {

struct Services {
  CoreServices core;
  stations::StationServices stations;
  library::LibraryServices library;
  radio::RadioServices radio;
  mediathek::MediathekServices mediathek;
  playback::PlaybackServices playback;
  desktop::DesktopServices desktop;
  podcasts::PodcastServices podcasts;
  downloads::DownloadServices downloads;
  broadcast::BroadcastServices broadcast;
  peer::PeerServices peer;
  schedule::ScheduleServices schedule;
};

}  // namespace wc::app
