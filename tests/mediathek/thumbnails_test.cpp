// Page thumbnails: the meta-tag forms, the hand-out fixes, what is remembered, one request for
// concurrent lookups, the index file; and the start-up clean-up of download leftovers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "mediathek/cleanup.hpp"
#include "mediathek/thumbnails.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::mediathek {
namespace {

namespace fs = std::filesystem;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// Attribute order, quote style and letter case don't matter, and entities in the address are
// decoded. og:image wins over twitter:image even when it comes later in the page. A page without a
// picture gives an empty string.
TEST(ThumbnailPage, MetaTagForms) {
  struct Case {
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      {R"(<meta property="og:image" content="https://i/a.jpg">)", "https://i/a.jpg"},
      {R"(<META CONTENT='https://i/b.jpg' Property='og:image'>)", "https://i/b.jpg"},
      {R"(<meta name="twitter:image" content="https://i/c.jpg?a=1&amp;b=2">)", "https://i/c.jpg?a=1&b=2"},
      {R"(<meta content="//i/d.jpg" name="twitter:image"><meta property="og:image" content="https://i/e.jpg">)",
       "https://i/e.jpg"},
      {R"(<meta property="og:title" content="x">)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(thumbnail_in_page(c.html), c.expected) << c.html;
}

TEST(ThumbnailPage, HandOutTable) {
  struct Case {
    const char* stored;
    bool large;
    std::optional<std::string> expected;
  };
  // Sizes are rewritten only for known picture hosts; other.host keeps its 320. Large asks for a
  // width of 1280 and small for 640, with 1280x720 and 640x360 where the address holds both sides.
  // Each imwidth in the ARD address changes, even the one nested in another parameter.
  const Case cases[] = {
      {"//i/a.jpg", false, "https://i/a.jpg"},
      {"http://i/a.jpg", false, "https://i/a.jpg"},
      {"https://api.ardmediathek.de/img?imwidth=320&x=imwidth=200", true, "https://api.ardmediathek.de/img?imwidth=1280&x=imwidth=1280"},
      {"https://api.ardmediathek.de/img?imwidth=320", false, "https://api.ardmediathek.de/img?imwidth=640"},
      {"https://other.host/img?imwidth=320", true, "https://other.host/img?imwidth=320"},
      {"https://www.zdf.de/assets/a~384x216?cb=1", true, "https://www.zdf.de/assets/a~1280x720?cb=1"},
      {"https://api-cdn.arte.tv/img/v2/image/x/265x149?type=TEXT", false, "https://api-cdn.arte.tv/img/v2/image/x/640x360?type=TEXT"},
      {"not a url", true, std::nullopt},
      {"javascript:alert(1)", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(thumbnail_hand_out(c.stored, c.large), c.expected) << c.stored;
}

TEST(ThumbnailPage, ImageTypes) {
  EXPECT_EQ(image_type_from_bytes("\xFF\xD8\xFF\xE0"), "jpg");
  // Two bytes of a JPEG start are too few to decide.
  EXPECT_EQ(image_type_from_bytes(std::string_view("\xFF\xD8", 2)), std::nullopt);
  EXPECT_EQ(image_type_from_bytes("\x89PNG\r\n"), "png");
  EXPECT_EQ(image_type_from_bytes("GIF89a"), "gif");
  EXPECT_EQ(image_type_from_bytes("RIFF\x10\0\0\0WEBPVP8 "), std::nullopt);  // cut at the NUL: too short
  // The length is given because the text holds NUL bytes: 4 for RIFF, 4 for the size, 4 for WEBP
  // and 4 for the chunk name make 16.
  EXPECT_EQ(image_type_from_bytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp");
  // WAVE files share the RIFF start, so the name at bytes 8 to 11 has to be checked as well.
  EXPECT_EQ(image_type_from_bytes(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), std::nullopt);
}

// Members are built in the order written and destroyed in reverse. The file path needs the root
// folder first, and the index goes away before the pool and the clock it holds pointers to.
class Thumbnails : public ::testing::Test {
 protected:
  std::string page(std::string_view path) const { return server_.url(path); }
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }
  wc::testing::TempRoot root_;
  wc::testing::FakeHttpServer server_;
  // Time on this clock moves when a test advances it, so the delayed save can be triggered without
  // a real wait.
  ManualClock clock_;
  BlockingPool pool_{"thumb-test"};
  fs::path file_ = root_.path() / "Mediathek" / "thumbnails.json";
  std::unique_ptr<ThumbnailIndex> index_ = std::make_unique<ThumbnailIndex>(file_, &clock_, &pool_);
};

TEST_F(Thumbnails, WhatIsRememberedAndTheDelayedSave) {
  server_.on("/a", FakeResponse::text(R"(<meta property="og:image" content="http://i/a.jpg">)", "text/html"));
  server_.on("/none", FakeResponse::text("<html></html>", "text/html"));
  server_.on("/gone", FakeResponse{.status = 404});
  // Counts the calls so that the first answer is a 503 and later ones carry the picture.
  int busy = 0;
  server_.on("/busy", [&](const FakeRequest&) {
    return ++busy == 1 ? FakeResponse{.status = 503}
                       : FakeResponse::text(R"(<meta property="og:image" content="https://i/b.jpg">)");
  });
  // The tag lies beyond the first 600000 bytes.
  server_.on("/long", FakeResponse::text(std::string(600001, ' ') + R"(<meta property="og:image" content="https://i/l.jpg">)"));
  // The second round must be answered from memory, for the pages without a picture as well as for
  // the one with it.
  for (int round = 0; round < 2; ++round) {
    // The lookup hands out the https form, while the saved file further down still holds the http
    // address from the page.
    EXPECT_EQ(index_->fetch(page("/a"), false), "https://i/a.jpg");
    EXPECT_EQ(index_->fetch(page("/none"), false), std::nullopt);
    EXPECT_EQ(index_->fetch(page("/gone"), false), std::nullopt);
    EXPECT_EQ(index_->fetch(page("/long"), false), std::nullopt);
  }
  for (auto path : {"/a", "/none", "/gone", "/long"}) EXPECT_EQ(requests_to(path), 1u) << path;
  // A passing 503 is not remembered: the next lookup finds the picture.
  EXPECT_EQ(index_->fetch(page("/busy"), true), std::nullopt);
  // The 503 left no entry behind, so this call goes to the server again.
  EXPECT_EQ(index_->fetch(page("/busy"), true), "https://i/b.jpg");

  // Saved 3 s after the first change, once.
  EXPECT_FALSE(fs::exists(file_));
  // The save must already be waiting on the clock before it is advanced; otherwise the three
  // seconds could pass before its wait begins and the file would not appear.
  clock_.wait_for_waiters(1);
  clock_.advance(std::chrono::seconds(3));
  // Saving happens on another thread, so this polls in real time, up to 200 times 10 ms, or about
  // 2 s.
  for (int i = 0; i < 200 && !fs::exists(file_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto saved = nlohmann::json::parse(wc::testing::read_file(file_));
  EXPECT_EQ(saved[page("/a")], "http://i/a.jpg");
  // An empty string records that the page was asked and has no picture, which spares a second
  // request.
  EXPECT_EQ(saved[page("/gone")], "");
  EXPECT_EQ(saved[page("/busy")], "https://i/b.jpg");

  // A new index reads the file back and asks nothing.
  index_.reset();
  ThumbnailIndex again(file_, &clock_, &pool_);
  EXPECT_EQ(again.fetch(page("/a"), false), "https://i/a.jpg");
  // The count is still the one request made through the first index.
  EXPECT_EQ(requests_to("/a"), 1u);
}

TEST_F(Thumbnails, ConcurrentLookupsOfOnePageMakeOneRequest) {
  // The tag is split between two pieces and the answer is held back, so the four lookups overlap
  // and the pieces have to be joined before the tag can be read.
  server_.on("/slow", FakeResponse::slow({R"(<meta property="og:image" )", R"(content="https://i/s.jpg">)"},
                                         std::chrono::milliseconds(200)));
  std::vector<std::thread> lookups;
  // Four threads add to this count, hence the atomic.
  std::atomic<int> found{0};
  for (int i = 0; i < 4; ++i)
    lookups.emplace_back([&] { found += index_->fetch(page("/slow"), true) == "https://i/s.jpg"; });
  for (auto& t : lookups) t.join();
  EXPECT_EQ(found, 4);
  EXPECT_EQ(requests_to("/slow"), 1u);
}

TEST_F(Thumbnails, IndexFileRules) {
  server_.on("/p", FakeResponse::text(R"(<meta property="og:image" content="https://i/p.jpg">)"));
  struct Case {
    std::string content;
    bool kept;
  };
  // One fault spoils the whole file: a byte order mark, a value that is no string, text after the
  // object or a missing end each lead to an empty index, not to a partial one.
  const Case cases[] = {
      {R"({"x":"https://i/x.jpg"})", true},
      {"\xEF\xBB\xBF{\"x\":\"https://i/x.jpg\"}", false},
      {R"({"x":5})", false},
      {R"({"x":"https://i/x.jpg"} trailing)", false},
      {R"({"x":"https://i/x.jp)", false},  // cut short by a crash
  };
  for (const auto& c : cases) {
    wc::testing::write_file(file_, c.content);
    // Imitates what a save killed halfway leaves behind; the next save must work in spite of it
    // and leave no such file.
    wc::testing::write_file(file_.parent_path() / "thumbnails.json.tmp", "{\"half");
    ThumbnailIndex index(file_, &clock_, &pool_);
    // "x" is no web address, so a picture for it can come only from the index file.
    EXPECT_EQ(index.fetch("x", false).has_value(), c.kept) << c.content;
    index.fetch(page("/p"), false);
    index.save();
    auto saved = nlohmann::json::parse(wc::testing::read_file(file_));
    // Two entries are "x" and the page just fetched. Where the file was refused, only the fetched
    // page remains, since the failed lookup of "x" is not stored.
    EXPECT_EQ(saved.size(), c.kept ? 2u : 1u) << c.content;
    EXPECT_FALSE(fs::exists(file_.parent_path() / "thumbnails.json.tmp"));
  }
  // More than 5000 entries: the whole index is emptied.
  std::string big = "{";
  // Counting from 0 up to and including 5000 makes 5001 entries, one more than is kept.
  for (int i = 0; i <= 5000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"\"";
  wc::testing::write_file(file_, big + "}");
  ThumbnailIndex index(file_, &clock_, &pool_);
  // "0" is no web address either, so this lookup adds nothing and the saved file is exactly an
  // empty object.
  index.fetch("0", false);
  index.save();
  EXPECT_EQ(wc::testing::read_file(file_), "{}");
}

TEST_F(Thumbnails, KilledWhileSavingLeavesTheOldOrTheNewIndex) {
  std::string big = "{";
  // 5000 entries are still within the limit. The long keys bring the file to about 400 kB, so a
  // save takes long enough for a kill to land in the middle of it.
  for (int i = 0; i < 5000; ++i) big += (i ? ",\"" : "\"") + std::string(60, 'p') + std::to_string(i) + "\":\"https://i/0\"";
  wc::testing::write_file(file_, big + "}");
  // The fixed seed repeats the same series of waits from run to run.
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ThumbnailIndex index(file_, &clock_, nullptr);
      // The loop has no end, so the child stays in it until it is killed and does not run on into
      // the rest of the test.
      for (int k = 1;; ++k) {
        // The key is already in the file, so its value is replaced and the number of entries stays
        // 5000.
        index.remember(std::string(60, 'p') + "0", "https://i/" + std::to_string(k));
        index.save();
      }
    }
    // Waiting between 1 and 40 ms spreads the kills over loading, writing and the moments between
    // saves.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(1000, 40000)(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A half-written file would fail to parse here, and an index that started out empty would show
    // in the count.
    auto saved = nlohmann::json::parse(wc::testing::read_file(file_));
    ASSERT_EQ(saved.size(), 5000u) << "round " << round;
  }
  // What a killed save leaves beside the index does no harm, and the next save is whole.
  ThumbnailIndex index(file_, &clock_, &pool_);
  index.remember(std::string(60, 'p') + "0", "https://i/last");
  index.save();
  auto last = nlohmann::json::parse(wc::testing::read_file(file_));
  EXPECT_EQ(last.size(), 5000u);
  EXPECT_EQ(last[std::string(60, 'p') + "0"], "https://i/last");
}

TEST(StartupCleanup, DeletesOnlyPlainLeftoverFiles) {
  wc::testing::TempRoot root;
  const fs::path folder = root.path() / "d";
  // The last two names contain "mt-" but don't begin with ".mt-", so they check that the prefix is
  // matched from the start of the name.
  for (auto name : {".mt-1234.mp4", ".cover-9.mp3", "Show.mp4", "mt-1.ts", "wcmt-1.ts"}) wc::testing::write_file(folder / name, "x");
  fs::create_directories(folder / ".mt-x");
  wc::testing::write_file(root.path() / "keep.mp4", "precious");
  // Its name matches, but it is a link: neither the link nor the file it points to may be deleted.
  fs::create_symlink(root.path() / "keep.mp4", folder / ".mt-link.mp4");
  delete_leftovers(folder, {".mt-", ".cover-"});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".mt-link.mp4", ".mt-x", "Show.mp4", "mt-1.ts", "wcmt-1.ts"}));
  EXPECT_EQ(wc::testing::read_file(root.path() / "keep.mp4"), "precious");
  // "wcmt-" must not take "mt-1.ts" along.
  delete_leftovers(folder, {"wcmt-"});
  EXPECT_FALSE(fs::exists(folder / "wcmt-1.ts"));
  EXPECT_TRUE(fs::exists(folder / "mt-1.ts"));
  delete_leftovers(root.path() / "missing", {".mt-"});  // nothing to list: nothing happens
}

}  // namespace
}  // namespace wc::mediathek
