// The queue against a stand-in yt-dlp: loading and setting aside, scheduling, pause and
// resume on the same partial file, removal, the one retry after an update, and the survivors
// of a killed run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "core/json_store.hpp"
#include "core/process.hpp"
#include "downloads/queue.hpp"
#include "downloads/survivors.hpp"
#include "fake_ytdlp.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads {
namespace {

namespace fs = std::filesystem;
using wc::testing::read_file;
using wc::testing::write_file;

// Events as they were sent, and a wait for a condition on the queue.
struct Fixture {
  // Declared first and so destroyed last, after the queue that works in its folders.
  wc::testing::TempRoot root;
  // Guards events, filed and updates, which the queue's callbacks change while the test reads
  // them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> filed;
  int updates = 0;
  std::shared_ptr<DownloadQueue> queue;

  // Points the queue at folders under root and records what it reports. The callbacks hold a
  // pointer to this fixture, so the queue must not run beyond its life.
  QueueEnvironment environment() {
    QueueEnvironment env;
    env.state_file = root.path() / "data" / "downloader.json";
    env.temp_root = root.path() / "tmp";
    env.video_dir = [this] { return root.path() / "Videos"; };
    env.audio_dir = [this] { return root.path() / "Music"; };
    env.emit = [this](const std::string& name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      // Parsed again into plain json, so that tests can look up keys without caring about their
      // order.
      events.emplace_back(name, nlohmann::json::parse(payload.dump()));
      changed.notify_all();
    };
    // Only counts. The fake tool stays as it was, so a run that failed as outdated fails again
    // after the "update".
    env.update_ytdlp = [this] {
      std::lock_guard lock(mutex);
      ++updates;
    };
    env.file_audio = [this](const DlItem&, const fs::path& file, double) {
      std::lock_guard lock(mutex);
      filed.push_back(file.string());
    };
    return env;
  }
  // Kept apart from the fixture's construction because the queue reads its state file when it is
  // built: a test writes that file first.
  void make() { queue = std::make_shared<DownloadQueue>(environment()); }
  // Runs still going (a failed wait) end before the members their environment reaches.
  ~Fixture() {
    if (queue) queue->shut_down();
  }

  // Woken by every event and every 10 ms (for changes on disk); the guard against a hang lies
  // far above the few seconds a run of the fake tool takes on a busy machine.
  bool wait_for(const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::unique_lock lock(mutex);
    while (std::chrono::steady_clock::now() < until) {
      // The condition runs without the lock, since some conditions take this same mutex and would
      // block forever. An event missed in between costs at most the 10 ms of the timed wait.
      lock.unlock();
      if (ready()) return true;
      lock.lock();
      changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return false;
  }
  // The state is sampled, so this suits states in which an item comes to rest, not ones it may
  // pass through between two looks. An id that is not in the queue counts as not there yet.
  bool wait_state(const std::string& id, DlState state) {
    return wait_for([&] {
      auto item = queue->find(id);
      return item && item->state == state;
    });
  }
};

// An item whose link carries the fake tool's word in "v=". The title also names the finished file,
// such as "Title ok.mp4". Each call draws a new id, so two items with the same word stay separate.
DlItem item_for(const std::string& mode, DlKind kind = DlKind::video) {
  NewItem input;
  input.url = "https://www.youtube.com/watch?v=" + mode;
  input.kind = kind;
  input.format = kind == DlKind::audio ? "mp3" : "mp4";
  input.title = "Title " + mode;  // known: no information run
  input.size = 1000;
  return dl_new_item(input, ConverterSite::youtube, input.url, new_item_id(), 1);
}

// Checks what the constructor makes of a state file; start() is not called.
TEST(QueueFile, LoadTable) {
  struct Case {
    const char* text;
    std::size_t items;
    std::uint32_t concurrency;
    bool set_aside;
  };
  // Valid by itself; further down it shares a file with an item that lacks its site.
  const std::string good = item_json(item_for("ok")).dump();
  auto active = item_for("ok");
  active.state = DlState::active;
  active.progress = 0.5;
  active.phase = "download";
  const std::string active_text = item_json(active).dump();
  auto no_site = nlohmann::json::parse(good);
  no_site.erase("site");
  // An empty file is set aside, while odd settings are mended: concurrency 0 becomes 1, 9 becomes
  // 5, and null reads as the default 2.
  const Case cases[] = {
      {"", 0, 2, true},
      {"{\"items\":[]}", 0, 2, false},
      {"{\"items\":[],\"concurrency\":0}", 0, 1, false},
      {"{\"items\":[],\"concurrency\":9}", 0, 5, false},
      {"{\"items\":[],\"concurrency\":null,\"limitMbps\":null}", 0, 2, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    write_file(f.root.path() / "data" / "downloader.json", c.text);
    f.make();
    auto snap = f.queue->snapshot();
    EXPECT_EQ(snap.items.size(), c.items) << c.text;
    EXPECT_EQ(snap.concurrency, c.concurrency) << c.text;
    EXPECT_EQ(fs::exists(f.root.path() / "data" / "downloader.corrupt.json"), c.set_aside) << c.text;
  }
  {
    Fixture f;
    // One unreadable item makes the whole file count as broken. The good item is not loaded
    // either, but stays in the copy set aside.
    write_file(f.root.path() / "data" / "downloader.json", "{\"items\":[" + good + "," + no_site.dump() + "]}");
    f.make();
    EXPECT_TRUE(f.queue->snapshot().items.empty());
    // The copy must hold the old text, not be an empty file.
    EXPECT_EQ(read_file(f.root.path() / "data" / "downloader.corrupt.json").size() > 10, true);
  }
  {
    Fixture f;
    // An item that was active when the file was written has no run any more. It loads as waiting
    // with phase and eta reset, and keeps its progress of 0.5.
    write_file(f.root.path() / "data" / "downloader.json", "{\"items\":[" + active_text + "]}");
    f.make();
    auto item = f.queue->snapshot().items.at(0);
    EXPECT_EQ(item.state, DlState::waiting);
    EXPECT_EQ(item.phase, "");
    EXPECT_EQ(item.eta, -1);
    EXPECT_EQ(item.progress, 0.5);
  }
}

TEST(QueueCommands, WithoutRuns) {
  Fixture f;
  f.make();
  // An empty list is no change: nothing counted, no event, no file written.
  EXPECT_EQ(f.queue->enqueue({}), 0u);
  EXPECT_TRUE(f.events.empty());
  EXPECT_FALSE(fs::exists(f.root.path() / "data" / "downloader.json"));
  // Values out of range are pulled in, not refused: 0 becomes 1 and the limit -3 becomes 0, then 7
  // becomes 5.
  f.queue->set_options(0, -3);
  EXPECT_EQ(f.queue->snapshot().concurrency, 1u);
  EXPECT_EQ(f.queue->snapshot().limit_mbps, 0);
  f.queue->set_options(7, 2.5);
  EXPECT_EQ(f.queue->snapshot().concurrency, 5u);
  EXPECT_EQ(f.queue->snapshot().limit_mbps, 2.5);
  // Paused before anything can run: no yt-dlp is involved.
  f.queue->pause_all();
  auto a = item_for("ok");
  auto b = item_for("ok");
  // Both items go in as paused, so enqueue has nothing to start.
  b.state = DlState::paused;
  a.state = DlState::paused;
  f.queue->enqueue({a, b});
  f.queue->hide(a.id);
  EXPECT_TRUE(f.queue->find(a.id)->in_queue);  // only finished items hide
  // An unknown word clears nothing, and "finished" finds no finished item here, so both stay.
  f.queue->clear("nonsense");
  f.queue->clear("finished");
  EXPECT_EQ(f.queue->snapshot().items.size(), 2u);
  f.queue->remove(b.id);
  // Removing an unknown id is quietly ignored.
  f.queue->remove("dl-unknown");
  EXPECT_EQ(f.queue->snapshot().items.size(), 1u);
  // The file on disk has to follow the commands, with the removed item gone and the concurrency
  // cut to 5.
  auto saved = nlohmann::json::parse(read_file(f.root.path() / "data" / "downloader.json"));
  EXPECT_EQ(saved["items"].size(), 1u);
  EXPECT_EQ(saved["concurrency"], 5);
}

TEST(QueueRuns, VideoAndAudioToDoneWithEvents) {
  Fixture f;
  // Puts the fake tool in place before any item can start.
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  auto video = item_for("ok");
  auto audio = item_for("ok", DlKind::audio);
  f.queue->enqueue({video, audio});
  ASSERT_TRUE(f.wait_state(video.id, DlState::done));
  ASSERT_TRUE(f.wait_state(audio.id, DlState::done));
  auto done = *f.queue->find(video.id);
  EXPECT_EQ(done.file_path, (f.root.path() / "Videos" / "Title ok.mp4").string());
  EXPECT_EQ(done.bytes, 1000u);
  // A finished item reaches a full 1.0, above the 0.995 that caps a running one.
  EXPECT_EQ(done.progress, 1.0);
  EXPECT_EQ(read_file(done.file_path).size(), 1000u);
  // The audio item is handed to the library just after it is marked done.
  ASSERT_TRUE(f.wait_for([&] {
    std::lock_guard lock(f.mutex);
    return !f.filed.empty();
  }));
  // Held to the end because events and filed are read directly. It must come after the waits,
  // whose condition takes the same lock.
  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.filed.size(), 1u);  // only the audio item reaches the library
  EXPECT_EQ(f.filed[0], (f.root.path() / "Music" / "Title ok.mp3").string());
  // Gathers the phases sent for the audio item; a set, because the same phase is sent many times.
  std::set<std::string> phases;
  for (const auto& [name, payload] : f.events)
    if (name == "dl-progress" && payload["id"] == audio.id) phases.insert(payload["phase"].get<std::string>());
  EXPECT_TRUE(phases.contains("download"));
  EXPECT_TRUE(phases.contains("processing"));
  // Every run carries the marker and "--" before the link; the temporary folders are gone.
  for (const auto& run : fake.runs()) {
    // Guards the index below, which would wrap around for a shorter list.
    ASSERT_GE(run.size(), 2u);
    EXPECT_EQ(run[run.size() - 2], "--");
  }
  // The items' own folders are gone, while their parent folder remains.
  EXPECT_TRUE(fs::is_empty(f.root.path() / "tmp" / "WavecaskDownloader"));
}

TEST(QueueRuns, PauseKeepsThePartialFileAndResumeFinishesIt) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  auto item = item_for("block");
  f.queue->enqueue({item});
  // Asks the queue for the folder, as it depends on the item's id and on the target folder.
  const auto part = f.queue->item_temp_dir(item.id, f.root.path() / "Videos") / "Title block.mp4.part";
  // Exactly 300 bytes means the fake has written its first piece and is waiting, so the pause hits
  // a live run.
  ASSERT_TRUE(f.wait_for([&] { return fs::exists(part) && fs::file_size(part) == 300; }));
  f.queue->pause(item.id);
  ASSERT_TRUE(f.wait_state(item.id, DlState::paused));
  EXPECT_EQ(fs::file_size(part), 300u);
  // Released before the resume, so that the second run goes through to the end.
  fake.release();
  f.queue->resume(item.id);
  ASSERT_TRUE(f.wait_state(item.id, DlState::done));
  EXPECT_EQ(read_file(f.root.path() / "Videos" / "Title block.mp4"), std::string(1000, 'x'));
  // The paused run and the resumed one; with the title known there is no information run.
  EXPECT_EQ(fake.runs().size(), 2u);
}

TEST(QueueRuns, RemoveEndsTheRunAndDeletesItsFolder) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  auto item = item_for("block");
  f.queue->enqueue({item});
  const auto temp = f.queue->item_temp_dir(item.id, f.root.path() / "Videos");
  ASSERT_TRUE(f.wait_for([&] { return fs::exists(temp / "Title block.mp4.part"); }));
  f.queue->remove(item.id);
  // The item leaves the list at once, but its process may need a moment longer. The folder is
  // therefore checked only after the running count has fallen to 0.
  EXPECT_FALSE(f.queue->find(item.id));
  ASSERT_TRUE(f.wait_for([&] { return f.queue->running_count() == 0; }));
  EXPECT_FALSE(fs::exists(temp));
}

TEST(QueueRuns, ConcurrencyTwoOfFive) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  f.queue->set_options(2, 0);
  std::vector<DlItem> items;
  // The numbered words give each item its own title and file name, and all five still wait for the
  // same release file.
  for (int i = 0; i < 5; ++i) items.push_back(item_for("block" + std::to_string(i)));
  f.queue->enqueue(items);
  ASSERT_TRUE(f.wait_for([&] { return fake.runs().size() == 2; }));
  EXPECT_EQ(f.queue->running_count(), 2u);
  // One release lets the two waiting runs go on, and later ones find the file already there.
  fake.release();
  for (const auto& item : items) ASSERT_TRUE(f.wait_state(item.id, DlState::done));
  std::lock_guard lock(f.mutex);
  // Looks through each list that was sent, so even a short moment with three active items would
  // show.
  for (const auto& [name, payload] : f.events) {
    if (name != "dl-items") continue;
    int active = 0;
    for (const auto& entry : payload["items"]) active += entry["state"] == "active";
    EXPECT_LE(active, 2);
  }
}

// After "pause all", resuming one row starts that item alone, past the limit; its end starts
// none of the others.
TEST(QueueRuns, StartNowAfterPauseAllStartsThatItemAlone) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  f.queue->set_options(2, 0);
  std::vector<DlItem> items;
  for (int i = 0; i < 4; ++i) items.push_back(item_for("block" + std::to_string(i)));
  f.queue->enqueue(items);
  // Two items are now running and two are waiting; pause_all has to stop both kinds.
  ASSERT_TRUE(f.wait_for([&] { return fake.runs().size() == 2; }));
  f.queue->pause_all();
  for (const auto& item : items) ASSERT_TRUE(f.wait_state(item.id, DlState::paused));
  fake.release();
  f.queue->start_now(items[3].id);
  ASSERT_TRUE(f.wait_state(items[3].id, DlState::done));
  // Waits until the run has fully ended, since its end is the moment at which another item could
  // be started.
  ASSERT_TRUE(f.wait_for([&] { return f.queue->running_count() == 0; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.queue->find(items[i].id)->state, DlState::paused) << i;
  // Two runs from before the pause and one for the item started by hand.
  EXPECT_EQ(fake.runs().size(), 3u);
}

TEST(QueueRuns, OutdatedTwiceMeansOneUpdateAndOneRetry) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  auto item = item_for("nsig");
  f.queue->enqueue({item});
  ASSERT_TRUE(f.wait_state(item.id, DlState::failed));
  // The line comes without a code, from the second run; the first failure led to the update
  // instead of ending the item.
  EXPECT_EQ(f.queue->find(item.id)->error, "[youtube] x: nsig extraction failed");
  EXPECT_EQ(f.updates, 1);
  // The first run and a single retry. A third would mean that the queue retries after each
  // outdated line.
  EXPECT_EQ(fake.runs().size(), 2u);
}

TEST(QueueRuns, FailureTextAndRetry) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  auto item = item_for("fail");
  f.queue->enqueue({item});
  ASSERT_TRUE(f.wait_state(item.id, DlState::failed));
  EXPECT_EQ(f.queue->find(item.id)->error, "SITE_ERR:unavailable: [youtube] x: Video unavailable");
  // An unavailable video does not point to an old tool, so no update is asked for.
  EXPECT_EQ(f.updates, 0);
  f.queue->retry(item.id);
  // Comes first because the item may still show the old failed state; the second run in the log
  // proves that the retry took place.
  ASSERT_TRUE(f.wait_for([&] { return fake.runs().size() == 2; }));
  ASSERT_TRUE(f.wait_state(item.id, DlState::failed));
}

TEST(QueueRuns, InformationRunFillsAnUnknownItem) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  f.make();
  // No title is given, so the item needs an information run before its download.
  NewItem input;
  input.url = "https://www.youtube.com/watch?v=ok";
  input.format = "mp4";
  auto item = dl_new_item(input, ConverterSite::youtube, input.url, new_item_id(), 1);
  f.queue->enqueue({item});
  ASSERT_TRUE(f.wait_state(item.id, DlState::done));
  auto done = *f.queue->find(item.id);
  EXPECT_EQ(done.title, "Title ok");
  EXPECT_EQ(done.channel, "Chan");
  // No height was asked for; the quality text is filled in during the run.
  EXPECT_EQ(done.quality, "720p");
  EXPECT_FALSE(done.needs_info);
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 2u);
  // The information run comes first. The fixed index also pins that exactly two arguments stand
  // before "-J".
  EXPECT_EQ(runs[0][2], "-J");
}

TEST(QueueStart, EndsSurvivorsAndStrayFoldersThenResumes) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  auto item = item_for("ok");
  // Saved as active, as a program that was killed would leave it.
  item.state = DlState::active;
  write_file(f.root.path() / "data" / "downloader.json",
             nlohmann::json{{"items", {nlohmann::json::parse(item_json(item).dump())}}}.dump());
  // A temporary folder whose id is not in the state file; start() has to delete it.
  write_file(f.root.path() / "tmp" / "WavecaskDownloader" / "dl-gone" / "x.part", "x");
  // Takes the place of a run left over from before: a process with the item's marker in its
  // environment. Its 60 s are long enough that it does not end by itself during the test.
  auto survivor = ChildProcess::start(hidden_command("/bin/sleep").arg("60").env_var(kItemMarker, item.id));
  ASSERT_TRUE(survivor);
  // The child carries its mark once it runs the program (before that it shows its parent's).
  ASSERT_TRUE(f.wait_for([&] { return marked_processes(kItemMarker, item.id).size() == 1; }));
  // Loading alone turns the item to waiting; ending the survivor and clearing folders is left to
  // start().
  f.make();
  f.queue->start();
  auto status = survivor->wait();
  ASSERT_TRUE(status);
  // The signal proves that the process was killed and did not simply finish.
  EXPECT_EQ(status->term_signal, SIGKILL);
  // Checked without a wait, so the folder has to be gone by this point.
  EXPECT_FALSE(fs::exists(f.root.path() / "tmp" / "WavecaskDownloader" / "dl-gone"));
  ASSERT_TRUE(f.wait_state(item.id, DlState::done));
}

// A run killed while converting leaves its output cut short under the final name; the next
// run converts again rather than taking it as finished.
TEST(QueueStart, ConvertsAgainOverAnOutputCutShort) {
  Fixture f;
  testing::FakeYtdlp fake(f.root.path());
  auto item = item_for("ok", DlKind::audio);
  item.state = DlState::active;
  write_file(f.root.path() / "data" / "downloader.json",
             nlohmann::json{{"items", {nlohmann::json::parse(item_json(item).dump())}}}.dump());
  // Built before the leftover file is written, because the queue names the temporary folder.
  // Nothing runs until start().
  f.make();
  const auto temp = f.queue->item_temp_dir(item.id, f.root.path() / "Music");
  // Nine bytes under the name the finished conversion will use. If the name alone counted as proof
  // of success, this text would end up in Music.
  write_file(temp / "Title ok.mp3", "cut short");
  f.queue->start();
  ASSERT_TRUE(f.wait_state(item.id, DlState::done));
  // The full 1000 bytes show that the old output was replaced.
  EXPECT_EQ(read_file(f.root.path() / "Music" / "Title ok.mp3"), std::string(1000, 'x'));
}

}  // namespace
}  // namespace wc::downloads
