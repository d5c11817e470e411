/*
 * Addresses one station's stream by absolute byte offset: the newest audio sits in chunks with a
 * partly filled `pending` tail behind them, and title changes become marks on the same scale.
 * start_save copies from the playing title's offset into a file, append_audio extends that file
 * with live bytes, and take_title or begin_connection settles where close_save_file cuts it.
 * Results queue up in `outbox` in the order they happen. Nothing here locks, so calls must not
 * overlap.
 */
#include "radio/retro_buffer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "library/random_uuid.hpp"
#include "radio/part_io.hpp"

namespace wc::radio {

namespace {

using Kind = RetroEvent::Kind;

RetroEvent job_failed(std::uint8_t reason) { return RetroEvent{.kind = Kind::job_failed, .reason = reason}; }

}  // namespace

// 10 seconds at 16000 bytes per second give 160000 bytes. The check also keeps a negative value
// from becoming a huge unsigned one in the cast.
std::uint64_t retro_lead_bytes(std::int64_t seconds, std::uint64_t byte_rate) {
  if (seconds < 1) return 0;
  return static_cast<std::uint64_t>(seconds) * byte_rate;
}

// Chunks are older than `pending`, so they are asked first. With nothing buffered the answer is
// totalBytes, which start_save takes as an empty buffer.
std::uint64_t RetroBuffer::oldest_offset() const {
  if (!chunks.empty()) return chunks.front().startOffset;
  if (!pending.empty()) return pendingStart;
  return totalBytes;
}

void RetroBuffer::evict(Clock::SteadyTime now) {
  while (!chunks.empty()) {
    const auto& front = chunks.front();
    // Size runs from the front chunk's start to the live end, `pending` included; age counts from
    // when the chunk was filled. At 16000 bytes per second 300 s are 4800000 bytes, so age decides
    // there.
    if (totalBytes - front.startOffset <= kRetroMaxBytes && now - front.receivedAt <= kRetroMaxAge) break;
    chunks.pop_front();
  }
  // A mark goes only when the next one starts at or before the oldest byte. With marks at 100, 500
  // and 900 and oldest 600, the first goes and 500 stays, since it names the sound at 600.
  const auto oldest = oldest_offset();
  while (marks.size() >= 2 && marks[1].offset <= oldest) marks.pop_front();
}

void RetroBuffer::append_audio(std::string_view bytes, Clock::SteadyTime now) {
  if (bytes.empty()) return;
  if (active) {
    if (pending.empty()) {
      // Taken before totalBytes grows, so it is the offset of the first pending byte.
      pendingStart = totalBytes;
      pending.reserve(kRetroChunkBytes + bytes.size());
    }
    pending.append(bytes);
    totalBytes += bytes.size();
    if (pending.size() >= kRetroChunkBytes) {
      chunks.push_back(RetroChunk{std::exchange(pending, {}), now, pendingStart});
    }
    evict(now);
  } else {
    // Counting goes on while inactive, so marks and a running save's endOffset keep their meaning.
    totalBytes += bytes.size();
  }
  if (saveFile.state == RetroSaveFile::State::none) return;
  // The whole piece is written even if it runs past endOffset; close_save_file cuts off the
  // surplus.
  if (!write_to_save_file(bytes)) return;
  if (saveFile.state == RetroSaveFile::State::until_end && totalBytes >= saveFile.endOffset)
    close_save_file(saveFile.endOffset);
}

bool RetroBuffer::write_to_save_file(std::string_view bytes) {
  if (write_fully(saveFile.file.get(), bytes)) return true;
  discard_save_file();
  outbox.push_back(job_failed(0));
  return false;
}

void RetroBuffer::take_title(const std::string& title) {
  if (firstTitlePending) {
    firstTitlePending = false;
    // The same title after a reconnect keeps its old mark, and a running save goes on across the
    // break.
    if (title == lastTitle && !marks.empty()) return;
    const bool had_title = !lastTitle.empty();
    lastTitle = title;
    marks.push_back(TitleMark{title, titleStartOffset, false});
    outbox.push_back(RetroEvent{.kind = Kind::title, .title = title});
    // A save running when the connection broke ends where the old connection ended.
    if (had_title && saveFile.state != RetroSaveFile::State::none)
      close_save_file(std::max(saveFile.fileStart, titleStartOffset));
    return;
  }
  if (title == lastTitle) return;
  lastTitle = title;
  marks.push_back(TitleMark{title, totalBytes, true});
  outbox.push_back(RetroEvent{.kind = Kind::title, .title = title});
  if (saveFile.state != RetroSaveFile::State::writing) return;
  const auto lead_out = retro_lead_bytes(options.leadOutSec, byteRate);
  saveFile.state = RetroSaveFile::State::until_end;
  // A change at offset 1000000 with 5 s of lead-out at 16000 bytes per second ends the file at
  // 1080000. Later titles do not move this end, because the state is no longer `writing`.
  saveFile.endOffset = totalBytes + lead_out;
  if (lead_out == 0) close_save_file(totalBytes);
}

void RetroBuffer::begin_connection() {
  firstTitlePending = true;
  titleStartOffset = totalBytes;
  // A save still in `writing` stays open here: only the first title of the new connection shows
  // whether its song goes on.
  if (saveFile.state == RetroSaveFile::State::until_end) close_save_file(std::min(saveFile.endOffset, totalBytes));
  outbox.push_back(RetroEvent{.kind = Kind::ready});
}

void RetroBuffer::close_save_file(std::uint64_t offset) {
  if (saveFile.state == RetroSaveFile::State::none) return;
  RetroSaveFile slot = std::exchange(saveFile, RetroSaveFile{});
  // A file begun at 420000 and cut at 1000000 keeps 580000 bytes. The comparison prevents an
  // unsigned wrap when the cut lies before the file's start.
  const std::uint64_t length = offset > slot.fileStart ? offset - slot.fileStart : 0;
  const bool cut = ::ftruncate(slot.file.get(), static_cast<off_t>(length)) == 0;
  slot.file.reset();
  if (cut && length > 0) {
    outbox.push_back(RetroEvent{.kind = Kind::captured,
                                .title = std::move(slot.title),
                                .truncated = slot.truncated,
                                .path = slot.path,
                                .contentType = contentType});
    return;
  }
  remove_quietly(slot.path);
  outbox.push_back(job_failed(0));
}

void RetroBuffer::discard_save_file() {
  if (saveFile.state == RetroSaveFile::State::none) return;
  RetroSaveFile slot = std::exchange(saveFile, RetroSaveFile{});
  slot.file.reset();
  remove_quietly(slot.path);
}

void RetroBuffer::stream_lost() {
  done = true;
  if (saveFile.state != RetroSaveFile::State::none) {
    discard_save_file();
    outbox.push_back(job_failed(1));
  }
  outbox.push_back(RetroEvent{.kind = Kind::failed});
}

void RetroBuffer::set_active(bool value) {
  if (active == value) return;
  active = value;
  if (!active) {
    // Bytes passing while inactive are not kept, so old chunks would no longer join up with new
    // ones. Marks and a running save stay.
    chunks.clear();
    pending.clear();
  }
}

RetroBuffer::SaveStart RetroBuffer::start_save(const std::filesystem::path& folder, const EngineSettings& engine) {
  // An ended capture or a busy slot cannot serve the save: it ends as failed rather than
  // leaving the job waiting for a file that never comes.
  if (done || saveFile.state != RetroSaveFile::State::none) {
    outbox.push_back(job_failed(0));
    return SaveStart::failed;
  }
  // take_title later reads the lead-out from this copy.
  options = engine;
  const std::uint64_t oldest = oldest_offset();
  if (totalBytes <= oldest) {
    outbox.push_back(job_failed(0));
    return SaveStart::failed;
  }
  std::uint64_t start = oldest;
  std::optional<std::string> title;
  bool truncated = false;
  if (!marks.empty()) {
    const auto& mark = marks.back();
    title = mark.title;
    if (mark.boundarySeen) {
      const auto lead_in = retro_lead_bytes(options.leadInSec, byteRate);
      // With the mark at 500000 and a lead-in of 80000 bytes the copy starts at 420000. If the
      // oldest byte is 450000 it starts there, yet is not truncated, as only lead-in is lost.
      start = std::max(oldest, mark.offset > lead_in ? mark.offset - lead_in : 0);
      truncated = mark.offset < oldest;
    } else {
      start = std::max(oldest, mark.offset);
      truncated = true;
    }
  }

  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string extension = contentType.find("aac") != std::string::npos ? "aac" : "mp3";
  auto path = folder / (".retro_" + library::random_uuid() + "." + extension);
  // Created exclusively, readable by this user only: the buffered sound is nobody else's.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) {
    outbox.push_back(job_failed(0));
    return SaveStart::failed;
  }
  // The slot is still empty during the copy, so a failure has to clean up the local file itself.
  auto fail_write = [&] {
    file.reset();
    remove_quietly(path);
    outbox.push_back(job_failed(0));
    return SaveStart::failed;
  };
  for (const auto& chunk : chunks) {
    const auto end = chunk.startOffset + chunk.bytes.size();
    if (end <= start) continue;
    // For a start of 420000, a chunk beginning at 400000 is copied from its byte 20000 on.
    const auto from = start > chunk.startOffset ? start - chunk.startOffset : 0;
    if (!write_fully(file.get(), std::string_view(chunk.bytes).substr(from))) return fail_write();
  }
  if (!pending.empty() && pendingStart + pending.size() > start) {
    const auto from = start > pendingStart ? start - pendingStart : 0;
    if (!write_fully(file.get(), std::string_view(pending).substr(from))) return fail_write();
  }

  saveFile.state = RetroSaveFile::State::writing;
  saveFile.path = path;
  saveFile.title = title;
  saveFile.file = std::move(file);
  saveFile.fileStart = start;
  saveFile.truncated = truncated;
  // Queued before a possible close below, so job_title comes ahead of captured.
  outbox.push_back(RetroEvent{.kind = Kind::job_title, .title = title, .truncated = truncated});
  // Without a title the save is exactly what the buffer holds.
  if (!title) close_save_file(totalBytes);
  return SaveStart::started;
}

}  // namespace wc::radio
