#pragma once
// What the Mediathek's commands need from the rest of the process; the composition root fills
// it once. Unset members fall back to the process-wide ones (service bases read at each call,
// the system clock, the shared blocking pool, the NHK list cache).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/service_urls.hpp"
#include "mediathek/context.hpp"
#include "platform/system_region.hpp"

namespace wc::shell {
class EventHub;
}

namespace wc::mediathek {

class MtJobs;
class ThumbnailIndex;

struct MediathekServices {
  // Fixed bases for this process; none: service_urls() at every call.
  std::optional<ServiceUrls> urls;
  Clock* clock = nullptr;
  BlockingPool* blocking = nullptr;
  NhkCache* nhk = nullptr;
  // Where `mediathek_open_folder` points, and how it opens a folder.
  std::function<std::filesystem::path()> download_folder;
  std::function<Status(const std::filesystem::path&)> open_folder;
  // The environment the region is told from.
  std::function<platform::RegionEnvironment()> region_environment = platform::process_region_environment;
  // Where "mediathek-progress" and "library-changed" go; none: nowhere.
  std::shared_ptr<shell::EventHub> events;
  MtJobs* jobs = nullptr;                // none: the process-wide registry
  ThumbnailIndex* thumbnails = nullptr;  // none: the process-wide index

  SourceContext sources() const;
};

// The user's Videos folder joined with "Wavecask Mediatheken" (not created here).
std::filesystem::path mediathek_download_folder();

}  // namespace wc::mediathek
