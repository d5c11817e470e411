// The wishlist's watch loop over a fake recording engine and a manual clock: which stations
// are watched, the 30 s learning time, silent and ended streams, stale hooks, the user's own
// recordings, saved songs, the popular scan and the exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "radio/session.hpp"
#include "schedule/watch.hpp"
#include "schedule/wishlist.hpp"
#include "testing/temp_root.hpp"

namespace wc::schedule {
namespace {

using namespace std::chrono_literals;

Station watch_station(const std::string& id, const std::string& codec = "MP3") {
  Station s;
  s.id = id;
  s.name = "Station " + id;
  s.streamUrl = "http://127.0.0.1:9/" + id;
  s.codec = codec;
  return s;
}

// One session the fake engine started: its hooks are what the recording task would call.
struct StartedSession {
  Station station;
  radio::RecordingHooks hooks;
  radio::SessionPtr session;
  bool stopped() const { return session->stop.stop_requested(); }
};

class WatchLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WishlistContext wishes;
    wishes.file = root_.path() / "wishlist.json";
    wishes.clock = &clock_;
    wishes.region = [this] { return region_; };
    wishes.emit = [this](const nlohmann::ordered_json& status) { sent_.push_back(status.dump()); };
    wishlist_ = std::make_shared<Wishlist>(std::move(wishes));

    WatchContext context;
    context.wishlist = wishlist_;
    context.clock = &clock_;
    context.favorites = [this] { return favorites_; };
    context.region = [this] { return region_; };
    context.is_recording = [this](const std::string& id) { return recorded_.contains(id); };
    context.start_session = [this](const Station& station, radio::RecordingHooks hooks) {
      auto session = radio::recording_session_new(station, radio::Origin::wishlist, std::nullopt, hooks, clock_);
      started_.push_back({station, std::move(hooks), session});
      return session;
    };
    context.directory_search_url = "http://127.0.0.1:9/json/stations/search";
    context.fetch_stations = [this](const std::string& url) -> std::optional<std::vector<Station>> {
      urls_.push_back(url);
      if (directoryDown_) return std::nullopt;
      return directory_;
    };
    context.notify = [this](const std::string& title, const std::string& body) { shown_.push_back(title + "|" + body); };
    context.text = [](std::string_view key, const std::vector<std::string>& args) {
      std::string out(key);
      for (const auto& arg : args) out += ":" + arg;
      return out;
    };
    watcher_ = WishWatcher::create(std::move(context));
    std::weak_ptr<WishWatcher> weak = watcher_;
    wishlist_->attach_watch([weak] { weak.lock()->reconcile(); },
                            [weak](nlohmann::ordered_json& status) { weak.lock()->fill_status(status); });
  }

  void use_favorites(std::initializer_list<const char*> ids) {
    favorites_.clear();
    for (const char* id : ids) favorites_.push_back(watch_station(id));
    ASSERT_TRUE(wishlist_->set_source("favorites"));
  }

  std::vector<std::string> watched() {
    auto ids = watcher_->watched_station_ids();
    std::ranges::sort(ids);
    return ids;
  }

  // The latest session started for a station.
  StartedSession& last(const std::string& id) {
    auto found = std::ranges::find_if(started_.rbegin(), started_.rend(),
                                      [&](const StartedSession& s) { return s.station.id == id; });
    EXPECT_NE(found, started_.rend()) << id;
    return *found;
  }

  std::size_t starts_of(const std::string& id) {
    return static_cast<std::size_t>(std::ranges::count(started_, id, [](const StartedSession& s) { return s.station.id; }));
  }

  library::LibraryTrack track(const std::string& artist, const std::string& title) {
    library::LibraryTrack t;
    t.artist = artist;
    t.title = title;
    return t;
  }

  wc::testing::TempRoot root_;
  ManualClock clock_;
  std::string region_ = "DE";
  std::vector<Station> favorites_;
  std::vector<Station> directory_;
  bool directoryDown_ = false;
  std::set<std::string> recorded_;
  std::vector<std::string> urls_;
  std::vector<std::string> shown_;
  std::vector<std::string> sent_;
  std::vector<StartedSession> started_;
  std::shared_ptr<Wishlist> wishlist_;
  std::shared_ptr<WishWatcher> watcher_;
};

TEST_F(WatchLoopTest, ASongAlreadyPlayingIsSkippedOnceAndRecordedWhenItComesAgain) {
  use_favorites({"a"});
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  ASSERT_EQ(watched(), std::vector<std::string>{"a"});
  auto& a = last("a");
  EXPECT_TRUE(a.hooks.discard_last_track);

  clock_.advance(10s);
  a.hooks.title("Milo Grant - Paper Boats");
  EXPECT_TRUE(shown_.empty());
  auto status = wishlist_->status();
  EXPECT_EQ(status["watches"][0]["currentStreamTitle"], "Milo Grant - Paper Boats");
  EXPECT_TRUE(status["liveMatches"].empty());

  clock_.advance(20s);  // 30 s of watching: the next song starts in full
  a.hooks.title("Other Band - Other Song");
  EXPECT_FALSE(a.hooks.track_filter("Milo Grant - Paper Boats"));  // begun before the watch could record it
  EXPECT_FALSE(a.hooks.track_filter("Other Band - Other Song"));

  a.hooks.title("Milo Grant - Paper Boats");
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0],
            "wishlist.notifyFoundTitle|wishlist.notifyFoundBody:Milo Grant - Paper Boats:Station a");
  status = wishlist_->status();
  const auto wish = status["items"][0]["id"].get<std::string>();
  EXPECT_EQ(status["liveMatches"][wish], "Station a");
  EXPECT_TRUE(a.hooks.track_filter("Milo Grant - Paper Boats"));

  // Stored: the wish counted, "saved" shown, no wish open any more: every watch stops.
  a.hooks.saved(track("Milo Grant", "Paper Boats"));
  EXPECT_EQ(shown_.back(), "wishlist.notifySavedTitle|wishlist.notifySavedBody:Milo Grant - Paper Boats");
  status = wishlist_->status();
  EXPECT_EQ(status["items"][0]["foundCount"], 1);
  EXPECT_EQ(status["items"][0]["foundStation"], "Station a");
  EXPECT_EQ(status["items"][0]["foundDate"], clock_.unix_seconds());
  EXPECT_EQ(status["status"], "idle");
  EXPECT_EQ(status["watchCount"], 0);
  EXPECT_TRUE(status["liveMatches"].empty());
  EXPECT_TRUE(a.stopped());
  auto file = wishlist_from_text(wc::testing::read_file(root_.path() / "wishlist.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->items[0].foundCount, 1u);

  // Searched again: watched once more.
  ASSERT_TRUE(wishlist_->search_again(wish));
  EXPECT_EQ(watched(), std::vector<std::string>{"a"});
  EXPECT_EQ(starts_of("a"), 2u);

  for (std::size_t i = 1; i < sent_.size(); ++i) EXPECT_NE(sent_[i], sent_[i - 1]) << i;
}

TEST_F(WatchLoopTest, AnArtistWishStaysOpenAndCountsEverySavedSong) {
  use_favorites({"a"});
  ASSERT_TRUE(wishlist_->add("Milo Grant", ""));
  auto& a = last("a");
  for (int i = 1; i <= 2; ++i) {
    a.hooks.saved(track("Milo Grant", "Song " + std::to_string(i)));
    EXPECT_EQ(wishlist_->status()["items"][0]["foundCount"], i);
  }
  EXPECT_FALSE(a.stopped());
  // A stored song no wish names still says so; the pending wish found by its title is counted.
  ASSERT_TRUE(wishlist_->add("", "Yesterday"));
  clock_.advance(31s);
  a.hooks.title("Yesterday");
  a.hooks.saved(track("Unknown", "Yesterdays"));
  auto items = wishlist_->status()["items"];
  EXPECT_EQ(items[0]["title"], "Yesterday");
  EXPECT_EQ(items[0]["foundCount"], 1);
  EXPECT_EQ(shown_.back(), "wishlist.notifySavedTitle|wishlist.notifySavedBody:Unknown - Yesterdays");
}

TEST_F(WatchLoopTest, SilentAndEndedStationsRestAndTheNextCandidateIsWatchedAtOnce) {
  use_favorites({"a", "b", "c"});
  ASSERT_TRUE(wishlist_->set_max_stations(5));
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "b", "c"}));
  last("a").hooks.title("Some - Song");
  last("c").hooks.title("Some - Song");

  // b never sends a title: after 120 s it rests 6 hours.
  clock_.advance(121s);
  watcher_->reconcile();
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(last("b").stopped());

  // a's stream ends by itself: it rests 15 minutes; the stop a pass asks for is no end.
  last("c").hooks.ended(false);
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "c"}));
  last("a").hooks.ended(true);
  EXPECT_EQ(watched(), std::vector<std::string>{"c"});
  clock_.advance(899s);
  watcher_->reconcile();
  EXPECT_EQ(watched(), std::vector<std::string>{"c"});
  clock_.advance(1s);
  last("c").hooks.title("Other - Song");  // c keeps talking
  watcher_->reconcile();
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(starts_of("b"), 1u);
  clock_.advance(21600s);
  last("a").hooks.title("x - y");
  last("c").hooks.title("y - z");
  watcher_->reconcile();
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(WatchLoopTest, AnEndedStreamIsReplacedInTheSameMoment) {
  use_favorites({"a", "b"});
  ASSERT_TRUE(wishlist_->set_max_stations(5));
  favorites_ = {watch_station("a"), watch_station("b"), watch_station("c"), watch_station("d"), watch_station("e"),
                watch_station("f")};
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  last("b").hooks.ended(true);
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "c", "d", "e", "f"}));
}

TEST_F(WatchLoopTest, HooksOfAnEarlierWatchOfTheStationChangeNothing) {
  use_favorites({"a"});
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  auto old_hooks = last("a").hooks;
  ASSERT_TRUE(wishlist_->set_enabled(false));
  EXPECT_TRUE(last("a").stopped());
  EXPECT_EQ(wishlist_->status()["status"], "paused");
  ASSERT_TRUE(wishlist_->set_enabled(true));
  ASSERT_EQ(starts_of("a"), 2u);

  clock_.advance(40s);
  old_hooks.title("Milo Grant - Paper Boats");
  old_hooks.ended(true);
  auto status = wishlist_->status();
  EXPECT_EQ(status["watches"][0]["currentStreamTitle"], "");
  EXPECT_TRUE(status["liveMatches"].empty());
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(watched(), std::vector<std::string>{"a"});
  EXPECT_FALSE(last("a").stopped());
}

TEST_F(WatchLoopTest, TheUsersRecordingTakesTheStationAndGivesItBack) {
  use_favorites({"a", "b"});
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  recorded_.insert("a");
  watcher_->reconcile();  // the pass after a registered start
  EXPECT_EQ(watched(), std::vector<std::string>{"b"});
  EXPECT_TRUE(last("a").stopped());
  recorded_.clear();
  watcher_->reconcile();
  EXPECT_EQ(watched(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(WatchLoopTest, PopularStationsFollowTheFavouritesOncePerIdAndPerRegion) {
  favorites_ = {watch_station("fav"), watch_station("both")};
  directory_ = {watch_station("both", "AAC+"), watch_station("ogg", "OGG"), watch_station("mp3", "mp3"),
                watch_station("plain", ""), watch_station("flac", "FLAC")};
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_EQ(urls_[0],
            "http://127.0.0.1:9/json/stations/search?countrycode=DE&order=clickcount&reverse=true&hidebroken=true&limit=80");
  EXPECT_EQ(watched(), (std::vector<std::string>{"both", "fav", "mp3", "plain"}));
  EXPECT_EQ(starts_of("both"), 1u);

  watcher_->reconcile();
  EXPECT_EQ(urls_.size(), 1u);  // the list is there for this region

  // Another region: the old list stays until the new one arrives; a list without usable
  // stations changes nothing and is asked for again at the next pass.
  region_ = "AT";
  directory_ = {watch_station("ogg", "OGG")};
  watcher_->reconcile();
  watcher_->reconcile();
  ASSERT_EQ(urls_.size(), 3u);
  EXPECT_TRUE(urls_[2].contains("countrycode=AT&"));
  EXPECT_EQ(watched(), (std::vector<std::string>{"both", "fav", "mp3", "plain"}));
  directory_ = {watch_station("wien")};
  watcher_->reconcile();
  EXPECT_EQ(watched(), (std::vector<std::string>{"both", "fav", "wien"}));

  // The favourites alone once the source says so.
  ASSERT_TRUE(wishlist_->set_source("favorites"));
  EXPECT_EQ(watched(), (std::vector<std::string>{"both", "fav"}));
}

// Wishes are not "searched for" while nothing can be reached: the status says so beside them
// until a watched stream is heard, whichever way the stations were to come.
TEST_F(WatchLoopTest, TheStatusSaysWhenTheStationsCouldNotBeReached) {
  const auto unreachable = [this] { return wishlist_->status()["unreachable"].get<bool>(); };

  // The popular list's directory is down: no watch, unreachable; a later pass asks again.
  directoryDown_ = true;
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  EXPECT_TRUE(watched().empty());
  EXPECT_TRUE(unreachable());
  ASSERT_FALSE(sent_.empty());
  EXPECT_TRUE(nlohmann::json::parse(sent_.back())["unreachable"].get<bool>()) << "the page is told unasked";
  directoryDown_ = false;
  directory_ = {watch_station("pop")};
  watcher_->reconcile();
  EXPECT_EQ(urls_.size(), 2u);
  EXPECT_EQ(watched(), std::vector<std::string>{"pop"});
  EXPECT_FALSE(unreachable());

  // Favourites whose streams end before their first title: unreachable until one is heard.
  use_favorites({"a", "b", "c"});
  EXPECT_FALSE(unreachable()) << "still connecting is not a failure";
  last("a").hooks.ended(true);
  EXPECT_TRUE(unreachable());
  // A paused wishlist watches nothing, so nothing is unreachable; it starts afresh.
  ASSERT_TRUE(wishlist_->set_enabled(false));
  EXPECT_FALSE(unreachable());
  ASSERT_TRUE(wishlist_->set_enabled(true));
  EXPECT_EQ(watched(), (std::vector<std::string>{"b", "c"}));
  last("b").hooks.ended(true);
  EXPECT_TRUE(unreachable());
  last("c").hooks.title("Some - Song");
  EXPECT_FALSE(unreachable());
}

// "Try again" in the unreachable state: every station whose stream could not be reached is
// asked again at once, whether it rests or still waits to reconnect; rests with another cause
// stay.
TEST_F(WatchLoopTest, TryingAgainAsksTheUnreachedStreamsAtOnceAndKeepsOtherRests) {
  use_favorites({"heard", "unreached", "silent"});
  ASSERT_TRUE(wishlist_->set_max_stations(5));
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  last("heard").hooks.title("Some - Song");
  last("heard").hooks.ended(true);       // reached, then ended: rests 15 min
  last("unreached").hooks.ended(true);   // ended before it said anything: rests 15 min
  clock_.advance(121s);
  watcher_->reconcile();                 // no title in 120 s: rests 6 h
  favorites_.push_back(watch_station("waiting"));
  watcher_->reconcile();                 // started, not heard yet
  ASSERT_EQ(watched(), std::vector<std::string>{"waiting"});
  ASSERT_TRUE(wishlist_->status()["unreachable"].get<bool>());

  watcher_->retry_unreached();
  struct Case {
    const char* id;
    bool watched;
    std::size_t starts;
  };
  for (const Case& c : std::vector<Case>{
           {"heard", false, 1}, {"unreached", true, 2}, {"silent", false, 1}, {"waiting", true, 2}}) {
    EXPECT_EQ(std::ranges::count(watched(), std::string(c.id)), c.watched ? 1 : 0) << c.id;
    EXPECT_EQ(starts_of(c.id), c.starts) << c.id;
  }
  EXPECT_TRUE(std::ranges::find(started_, "waiting", [](const StartedSession& s) { return s.station.id; })->stopped())
      << "the waiting watch's first session ended";
  EXPECT_FALSE(wishlist_->status()["unreachable"].get<bool>()) << "asking again is not a failure yet";
  last("unreached").hooks.ended(true);
  EXPECT_TRUE(wishlist_->status()["unreachable"].get<bool>());
}

TEST_F(WatchLoopTest, TheStateCommandRunsAPassAndListsWatchesByLowerCasedName) {
  use_favorites({"a"});
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  favorites_ = {watch_station("b"), watch_station("c"), watch_station("d"), watch_station("e")};
  favorites_[0].name = "beta";
  favorites_[1].name = "Alpha";
  favorites_[2].name = "alpha";  // equal once lower-cased: the order stays
  favorites_[3].name = "\u00c4ther";  // "äther" sorts after the ASCII letters
  EXPECT_EQ(wishlist_->status()["watchCount"], 1);  // the list changed behind the loop's back
  const auto state = wishlist_->state();
  EXPECT_EQ(state["watchCount"], 4);
  std::vector<std::string> names;
  for (const auto& watch : state["watches"]) names.push_back(watch["station"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "\u00c4ther"}));
}

TEST_F(WatchLoopTest, MaxStationsCountsOnlyStationsThatMayBeWatched) {
  use_favorites({});
  for (int i = 0; i < 10; ++i) favorites_.push_back(watch_station(std::to_string(i)));
  ASSERT_TRUE(wishlist_->set_max_stations(5));
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  last("1").hooks.ended(true);
  last("3").hooks.ended(true);
  EXPECT_EQ(watched(), (std::vector<std::string>{"0", "2", "4", "5", "6"}));
}

TEST_F(WatchLoopTest, TheExitStopsEveryWatchFilesNothingAndStartsNothingAfter) {
  use_favorites({"a"});
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  auto session = last("a").session;
  const auto part = root_.path() / ".part.mp3";
  wc::testing::write_file(part, "audio");
  {
    std::lock_guard lock(session->mutex);
    session->tempPath = part;
    session->dataWritten = true;
    session->pendingTitle = "Milo Grant - Paper Boats";
    session->leadOutBuffer = "tail";
  }
  watcher_->shutdown();
  EXPECT_TRUE(session->stop.stop_requested());
  {
    std::lock_guard lock(session->mutex);
    EXPECT_TRUE(session->aborted);
    EXPECT_FALSE(session->pendingTitle);
    EXPECT_TRUE(session->leadOutBuffer.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(part));
  watcher_->reconcile();
  EXPECT_TRUE(watched().empty());
  EXPECT_EQ(starts_of("a"), 1u);
  EXPECT_EQ(wishlist_->status()["watchCount"], 0);
}

TEST_F(WatchLoopTest, ThePeriodicPassRunsAfterEightSecondsThenEveryThirty) {
  use_favorites({"a"});
  ASSERT_TRUE(wishlist_->add("Milo Grant", "Paper Boats"));
  ASSERT_TRUE(wishlist_->set_enabled(false));
  // Switched on behind the loop's back (the file edited): only a pass notices.
  ASSERT_TRUE(wishlist_->update([](WishlistFile& file) { return std::exchange(file.enabled, true) != true; }));
  std::stop_source stop;
  std::thread loop([&] { watcher_->run_periodic(stop.get_token()); });
  clock_.wait_for_waiters(1);
  clock_.advance(8s);
  clock_.wait_for_waiters(1);
  EXPECT_EQ(watched(), std::vector<std::string>{"a"});
  // Silent for 121 s: the passes at 38 s, 68 s, ... drop it at the first one after 120 s.
  for (int i = 0; i < 5; ++i) {
    clock_.advance(30s);
    clock_.wait_for_waiters(1);
  }
  EXPECT_TRUE(watched().empty());
  stop.request_stop();
  loop.join();
}

}  // namespace
}  // namespace wc::schedule
