// TEMPORARY stand-ins for the splitter module's file and title steps until that module is
// merged; the lead deletes this file at merge. Only what the container and HLS code needs:
// one temporary file per run, container steps before each write, titles recorded.
#include <fcntl.h>
#include <unistd.h>

#include "core/folders.hpp"
#include "core/white_space.hpp"
#include "library/random_uuid.hpp"
#include "radio/codec_bits.hpp"
#include "radio/splitter.hpp"

namespace wc::radio {

void open_temp_file(RecordingSession& session) {
  std::error_code ignored;
  std::filesystem::create_directories(radio_tmp_dir(), ignored);
  const auto extension = audio_kind_extension(audio_kind_from_codec(session.container.contentType));
  auto path = radio_tmp_dir() / ("." + library::random_uuid() + "." + std::string(extension));
  session.tempFile.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  session.tempPath = std::move(path);
  session.dataWritten = false;
  session.container.headersPending = true;
}

std::vector<std::filesystem::path> close_temp_file(RecordingSession& session) {
  session.tempFile.reset();
  auto files = std::exchange(session.finishedFiles, {});
  if (session.tempPath) {
    if (session.dataWritten) {
      files.push_back(*session.tempPath);
    } else {
      std::error_code ignored;
      std::filesystem::remove(*session.tempPath, ignored);
    }
  }
  session.tempPath.reset();
  session.dataWritten = false;
  return files;
}

void write_audio_chunk(const RadioContext&, const SessionPtr& session, std::string_view bytes) {
  std::lock_guard lock(session->mutex);
  const auto head = container_steps(session->container, bytes);
  for (std::string_view part : {std::string_view(head), bytes}) {
    if (!session->tempFile) break;
    while (!part.empty()) {
      const auto n = ::write(session->tempFile.get(), part.data(), part.size());
      if (n <= 0) break;
      part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (!bytes.empty()) session->dataWritten = true;
}

void apply_stream_title(const RadioContext&, const SessionPtr& session, std::string_view title) {
  const auto text = std::string(trim_white_space(title));
  if (text.empty()) return;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(session->mutex);
    if (text == session->trackTitle) return;
    session->trackTitle = text;
    session->currentStreamTitle = text;
    hook = session->hooks.title;
  }
  if (hook) hook(text);
}

}  // namespace wc::radio
