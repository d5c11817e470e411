// Track splitting: what each sequence of audio and titles hands to finalisation, byte for byte.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "radio/splitter.hpp"
#include "recording_fixture.hpp"

namespace wc::radio::testing {
namespace {

// One step of a sequence: a title (starting with "T:") or audio bytes.
using Step = std::string;

class SplitterTest : public RecordingTest {
 protected:
  SessionPtr start(std::optional<std::string> full_show = std::nullopt) {
    ctx_ = context();
    auto s = session("http://127.0.0.1:1/stream");
    s->fullShowTitle = std::move(full_show);
    s->hooks.title = [this](const std::string& title) { accepted_.push_back(title); };
    std::lock_guard hold(s->mutex);
    begin_stream_format(s->container, "audio/mpeg");
    open_temp_file(*s);
    return s;
  }

  void play(const SessionPtr& s, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      if (step.starts_with("T:")) {
        apply_stream_title(*ctx_, s, step.substr(2));
      } else {
        write_audio_chunk(*ctx_, s, step);
      }
    }
  }

  // The part file being written; every other file in the temporary folder is a leftover.
  std::string current_file(const SessionPtr& s) {
    std::lock_guard hold(s->mutex);
    const std::string open = s->tempPath ? s->tempPath->string() : std::string();
    for (const auto& file : temp_part_files()) EXPECT_EQ(file.string(), open) << "left over";
    return s->tempPath ? read_whole(*s->tempPath) : std::string();
  }

  void set_leads(std::int64_t lead_in, std::int64_t lead_out) {
    settings_update([&](Settings& settings) {
      settings.engine.leadInSec = lead_in;
      settings.engine.leadOutSec = lead_out;
    });
  }

  ContextPtr ctx_;
  std::vector<std::string> accepted_;
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<HandedTrack> tracks;
  std::vector<std::string> accepted;  // titles the title hook heard
  std::string current;                // what the open part file holds at the end
};

TEST_F(SplitterTest, SequencesOfTitlesGiveTheseTracks) {
  const std::string ad = "Werbung";
  const std::vector<SequenceCase> cases = {
      {"audio before the first title is thrown away",
       {"pre", "T:Band - A", "a1", "T:Band - B", "b1"},
       {{"Band - A", {"a1"}}},
       {"Band - A", "Band - B"},
       "b1"},
      {"an advert inside a song that goes on stays in the song",
       {"T:Band - A", "a1", "T:" + ad, "x", "T:Band - A", "a2", "T:Band - B"},
       {{"Band - A", {"a1", "xa2"}}},
       {"Band - A", ad, "Band - A", "Band - B"},
       ""},
      {"an advert between two songs is a track of its own",
       {"T:Band - A", "a1", "T:" + ad, "x", "T:Band - B", "b1"},
       {{"Band - A", {"a1"}}, {ad, {"x"}}},
       {"Band - A", ad, "Band - B"},
       "b1"},
      {"the same title twice is one boundary",
       {"T:Band - A", "a1", "T:Band - B", "T:  Band - B ", "b1", "T:Band - C"},
       {{"Band - A", {"a1"}}, {"Band - B", {"b1"}}},
       {"Band - A", "Band - B", "Band - C"},
       ""},
      {"a resumed song does not swallow the interludes of later songs",
       {"T:Band - A", "a1", "T:" + ad, "x", "T:Band - A", "a2", "T:Band - B", "b1", "T:Jingle", "j", "T:Band - C"},
       {{"Band - A", {"a1", "xa2"}}, {"Band - B", {"b1"}}, {"Jingle", {"j"}}},
       {"Band - A", ad, "Band - A", "Band - B", "Jingle", "Band - C"},
       ""},
      {"a second interlude of a resumed song is split off when another song follows",
       {"T:Band - A", "a1", "T:" + ad, "x", "T:Band - A", "a2", "T:Jingle", "j", "T:Band - B", "b1"},
       {{"Band - A", {"a1", "xa2"}}, {"Jingle", {"j"}}},
       {"Band - A", ad, "Band - A", "Jingle", "Band - B"},
       "b1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    accepted_.clear();
    auto before = handed().size();
    auto s = start();
    play(s, c.steps);
    auto all = handed();
    EXPECT_EQ(std::vector<HandedTrack>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.tracks);
    EXPECT_EQ(accepted_, c.accepted);
    EXPECT_EQ(current_file(s), c.current);
    std::lock_guard hold(s->mutex);
    std::filesystem::remove(*s->tempPath);
    s->tempFile.reset();
  }
}

TEST_F(SplitterTest, FullShowKeepsOneFileAndShowsEachTitle) {
  auto s = start("Abendshow");
  std::vector<Step> steps = {"pre"};
  for (int i = 0; i < 10; ++i) {
    steps.push_back("T:Band - Song " + std::to_string(i));
    steps.push_back(std::to_string(i));
  }
  play(s, steps);
  EXPECT_TRUE(handed().empty());
  EXPECT_EQ(current_file(s), "pre0123456789");
  std::lock_guard hold(s->mutex);
  EXPECT_EQ(s->currentStreamTitle, "Band - Song 9");
}

struct LeadCase {
  const char* name;
  std::int64_t lead_in;
  std::int64_t lead_out;
  std::string before;  // one chunk per letter, each `chunk_before` bytes
  std::string after;   // one chunk per letter, each `chunk_after` bytes
  std::size_t chunk_before;
  std::size_t chunk_after;
  std::string old_track;  // letters of the chunks in the old track, in order
  std::string new_head;   // letters of the chunks the new track holds
};

std::string chunks(std::string_view letters, std::size_t size) {
  std::string out;
  for (char letter : letters) out.append(size, letter);
  return out;
}

TEST_F(SplitterTest, LeadInAndLeadOutAreCutToTheByte) {
  const std::vector<LeadCase> cases = {
      // 96000 bytes (6 s) are not yet more than lead-in plus one second: all of them lead in.
      {"lead-in 5 s, buffer at its limit", 5, 0, "abcdef", "z", 16000, 16000, "abcdef", "abcdefz"},
      // 112000 bytes were trimmed back to exactly 80000.
      {"lead-in 5 s, buffer trimmed", 5, 0, "abcdefg", "z", 16000, 16000, "abcdefg", "cdefgz"},
      // 48000 bytes of lead-out: the chunk that uses them up goes in whole, and the new track
      // begins with exactly what the old one received after the change.
      {"lead-out 3 s", 0, 3, "ab", "wxyz", 16000, 20000, "abwxy", "wxyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_leads(c.lead_in, c.lead_out);
    auto before = handed().size();
    auto s = start();
    std::vector<Step> steps = {"T:Band - A"};
    for (char letter : c.before) steps.push_back(chunks(std::string(1, letter), c.chunk_before));
    steps.push_back("T:Band - B");
    for (char letter : c.after) steps.push_back(chunks(std::string(1, letter), c.chunk_after));
    play(s, steps);

    auto all = handed();
    ASSERT_EQ(all.size(), before + 1);
    std::string expected_old = chunks(c.old_track.substr(0, c.before.size()), c.chunk_before) +
                               chunks(c.old_track.substr(c.before.size()), c.chunk_after);
    EXPECT_EQ(all.back(), (HandedTrack{"Band - A", {expected_old}}));

    std::string expected_new;
    for (char letter : c.new_head)
      expected_new += chunks(std::string(1, letter), c.before.find(letter) != std::string::npos ? c.chunk_before
                                                                                                  : c.chunk_after);
    EXPECT_EQ(current_file(s), expected_new);
    std::lock_guard hold(s->mutex);
    std::filesystem::remove(*s->tempPath);
    s->tempFile.reset();
  }
}

// Thrown away at exit: neither the track waiting for its lead-out nor anything after is
// handed on, and no part file stays behind.
TEST_F(SplitterTest, AnAbortedSessionFilesNothingNotEvenTheTrackAwaitingItsLeadOut) {
  set_leads(0, 3);
  auto s = start();
  play(s, {"T:Band - A", chunks("a", 16000), "T:Band - B", chunks("b", 16000)});
  ASSERT_TRUE(handed().empty());
  {
    std::lock_guard hold(s->mutex);
    ASSERT_TRUE(s->pendingTitle);
  }
  abort_session(*s);
  play(s, {chunks("c", 40000), "T:Band - C", chunks("d", 16000), "T:Band - D"});
  complete_pending_track(*ctx_, s);
  EXPECT_TRUE(handed().empty());
  EXPECT_TRUE(temp_part_files().empty());
  std::lock_guard hold(s->mutex);
  EXPECT_FALSE(s->tempPath);
  EXPECT_EQ(s->trackTitle, "Band - B");
}

std::vector<std::string> names(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.string());
  return out;
}

TEST(SplitFinishedFiles, CutsAtTheInterludeUnlessTheSongResumed) {
  const std::vector<std::filesystem::path> files = {"a", "b", "c"};
  auto split = split_finished_files(files, "X", 2, false);
  EXPECT_EQ(names(split.song), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(split.interlude), (std::vector<std::string>{"c"}));
  EXPECT_EQ(split.interludeTitle, "X");

  split = split_finished_files(files, "X", 7, false);
  EXPECT_EQ(names(split.song), names(files));
  EXPECT_TRUE(split.interlude.empty());

  split = split_finished_files(files, "X", 1, true);
  EXPECT_EQ(names(split.song), names(files));
  EXPECT_FALSE(split.interludeTitle);
}

}  // namespace
}  // namespace wc::radio::testing
