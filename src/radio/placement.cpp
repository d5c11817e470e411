// Moving a built recording to its place in the radio folder without ever losing the recording
// that was there: the longer one stays, and a replacement is one rename over the old file.
#include <array>
#include <functional>
#include <mutex>

#include <spdlog/spdlog.h>

#include "library/decoded_duration.hpp"
#include "library/random_uuid.hpp"
#include "radio/finalize.hpp"
#include "radio/part_io.hpp"

namespace wc::radio {
namespace fs = std::filesystem;
namespace {

// Two finalisations aiming at one name must not both measure the old file and then both
// replace it. A fixed set of locks picked by the path's hash is enough for that.
std::mutex& destination_lock(const fs::path& destination) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(destination.lexically_normal().string()) % locks.size()];
}

bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Across file systems a rename cannot work: copy beside the target first, so the target is
// still replaced by one rename and never left half written.
bool copy_into_place(const fs::path& source, const fs::path& destination) {
  const auto sibling =
      destination.parent_path() / ("." + destination.filename().string() + "." + library::random_uuid() + ".part");
  std::error_code ec;
  fs::copy_file(source, sibling, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(sibling, destination, ec);
  if (ec) {
    spdlog::warn("Recording could not be moved to {}: {}", destination.string(), ec.message());
    remove_quietly(sibling);
    return false;
  }
  remove_quietly(source);
  return true;
}

}  // namespace

PlaceOutcome place_recording_file(const fs::path& source, const fs::path& destination, double new_duration) {
  std::lock_guard hold(destination_lock(destination));
  if (something_at(destination)) {
    const double existing = library::measure_decoded_duration(destination);
    if (new_duration <= existing) {
      remove_quietly(source);
      return PlaceOutcome::existing_kept;
    }
  }
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  fs::rename(source, destination, ec);
  if (!ec) return PlaceOutcome::placed;
  return copy_into_place(source, destination) ? PlaceOutcome::placed : PlaceOutcome::failed;
}

}  // namespace wc::radio
