// The feed reader on a generated 50 MB feed of 20,000 episodes, next to a general-purpose feed
// parser (python3-feedparser under Debian's /usr/bin/python3) on the same bytes, run by hand:
//   build/bench/bench_podcast_feed [episodes]   (WAVECASK_BENCH_OURS_ONLY=1: our side alone)
// Our time covers decoding, parsing, building the episodes and writing the answer's JSON. Both
// lists are compared item by item (title, publication time, enclosure address).
// Goal: identical lists, at least 20x faster.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "podcasts/feed.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Begins with Thursday because day 0 of Unix time, 1 January 1970, was one; the order must stay as
// it is for `days % 7` to work.
const char* const kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Formats a time in UTC with English names whatever the locale. 1,600,000,000 is day 18,518, which
// leaves 3 when divided by 7, so the result is "Sun, 13 Sep 2020 12:26:40 +0000". Times before
// 1970 would give a negative index and are not allowed.
std::string rfc2822(std::int64_t t) {
  const auto days = t / 86400;
  const std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kWeekdays[days % 7], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string generate(int episodes) {
  // About 2 KB of notes, the bulk of each item. The markup is escaped once for XML and the
  // quotation marks twice, so that after XML decoding `&quot;` still stands in the HTML.
  std::string notes;
  for (int i = 0; i < 21; ++i)
    notes += "&lt;p&gt;In this episode we talk about &amp;quot;things&amp;quot; and more, at length.&lt;/p&gt; ";
  std::string feed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>Benchmark Show</title><itunes:author>Bench</itunes:author><itunes:image href="https://cdn.example/cover.jpg"/>
)";
  for (int i = 0; i < episodes; ++i) {
    // Items are published an hour apart. Title and enclosure address contain `&amp;`, so a parser
    // that does not decode it shows up in the comparison. The duration follows from the number:
    // episode 100 gets 1:40:40.
    feed += fmt::format(
        "<item>\n  <title>Episode {} &amp; guests: caf\u00e9 talk</title>\n  <guid isPermaLink=\"false\">ep-{}</guid>\n"
        "  <pubDate>{}</pubDate>\n  <description>{}</description>\n"
        "  <enclosure url=\"https://cdn.example/audio/episode-{}.mp3?source=feed&amp;n={}\" length=\"12345678\" "
        "type=\"audio/mpeg\"/>\n  <itunes:duration>{}:{:02}:{:02}</itunes:duration>\n"
        "  <itunes:image href=\"https://cdn.example/art/{}.jpg\"/>\n</item>\n",
        i, i, rfc2822(1'600'000'000 + std::int64_t(i) * 3600), notes, i, i, i % 3, i % 60, (i * 7) % 60, i);
  }
  feed += "</channel></rss>\n";
  return feed;
}

// The three fields compared between the parsers. A missing time is -1 on both sides, so that two
// missing times count as equal.
struct Row {
  std::string title;
  std::int64_t when = 0;
  std::string url;
};

}  // namespace

int main(int argc, char** argv) {
  const int episodes = argc > 1 ? std::atoi(argv[1]) : 20000;
  const auto feed = generate(episodes);
  const auto dir = std::filesystem::temp_directory_path() / "wavecask-feed-bench";
  std::filesystem::create_directories(dir);
  const auto file = dir / "feed.xml";
  // The temporary stream is closed at the end of the statement, so the Python script later finds
  // the complete file.
  std::ofstream(file, std::ios::binary) << feed;
  fmt::print("feed: {:.1f} MB, {} episodes\n", feed.size() / 1e6, episodes);

  double best = 1e9;
  std::vector<Row> ours;
  std::size_t json_bytes = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    auto answer = wc::podcasts::build_feed_answer(wc::podcasts::podcast_feed_job(feed, "https://feeds.example/feed.xml"),
                                                  "https://feeds.example/feed.xml", std::nullopt);
    // Writing the JSON belongs to the measured work; its size is kept for the report.
    json_bytes = wc::podcasts::feed_answer_json(answer).dump().size();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    // One run is enough to collect the rows, and copying them happens after the clock has been
    // read, so it costs the result nothing.
    if (run == 0)
      for (auto& e : answer.episodes) ours.push_back({e.title, e.pub_date.value_or(-1), e.audio_url});
  }
  fmt::print("ours: {:.3f} s (best of 5), answer {:.1f} MB\n", best, json_bytes / 1e6);
  {
    // Where the time goes, one phase at a time.
    auto t0 = Clock::now();
    // An extra run, not counted in `best`, with the clock read between the phases. The parsed feed
    // is moved on to the next step so that no copy is added to the episode phase.
    auto parsed = wc::podcasts::podcast_feed_job(feed, "https://feeds.example/feed.xml");
    auto t2 = Clock::now();
    auto answer = wc::podcasts::build_feed_answer(std::move(parsed), "https://feeds.example/feed.xml", std::nullopt);
    auto t3 = Clock::now();
    (void)wc::podcasts::feed_answer_json(answer).dump();
    auto t4 = Clock::now();
    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    fmt::print("  decode and parse {:.0f} ms, episodes {:.0f} ms, JSON {:.0f} ms\n", ms(t0, t2), ms(t2, t3),
               ms(t3, t4));
  }

  // Only the presence of the variable counts, so even the value 0 skips the comparison.
  if (std::getenv("WAVECASK_BENCH_OURS_ONLY")) return 0;
  const auto script = dir / "parse.py";
  // The script times the parse call alone; starting Python, importing and reading the file are
  // left out. `timegm` reads the parsed time as UTC, and missing values become the same -1 that
  // our rows use.
  std::ofstream(script) << R"(import calendar, json, sys, time
import feedparser
data = open(sys.argv[1], "rb").read()
start = time.perf_counter()
d = feedparser.parse(data)
took = time.perf_counter() - start
rows = [[e.get("title", ""), calendar.timegm(e.published_parsed) if e.get("published_parsed") else -1,
         (e.get("enclosures") or [{}])[0].get("href", "")] for e in d.entries]
json.dump({"seconds": took, "rows": rows}, open(sys.argv[2], "w"))
)";
  const auto out = dir / "feedparser.json";
  const auto command = fmt::format("/usr/bin/python3 '{}' '{}' '{}'", script.string(), file.string(), out.string());
  if (std::system(command.c_str()) != 0) {
    fmt::print("feedparser did not run (is python3-feedparser installed?)\n");
    return 1;
  }
  std::ifstream in(out);
  const auto theirs = nlohmann::json::parse(in);
  const double their_seconds = theirs["seconds"].get<double>();
  fmt::print("feedparser: {:.3f} s\n", their_seconds);

  std::size_t differences = 0;
  const auto& rows = theirs["rows"];
  if (rows.size() != ours.size()) {
    fmt::print("item counts differ: ours {}, feedparser {}\n", ours.size(), rows.size());
    // A different length counts as one difference, and the loop below still compares the items
    // both lists have.
    ++differences;
  }
  for (std::size_t i = 0; i < std::min(rows.size(), ours.size()); ++i) {
    const Row theirs_row{rows[i][0].get<std::string>(), rows[i][1].get<std::int64_t>(), rows[i][2].get<std::string>()};
    if (theirs_row.title != ours[i].title || theirs_row.when != ours[i].when || theirs_row.url != ours[i].url) {
      // Counts each differing item but prints details only while fewer than five differences have
      // been counted. A length mismatch uses up one of the five.
      if (differences++ < 5)
        fmt::print("item {} differs:\n  ours       {} | {} | {}\n  feedparser {} | {} | {}\n", i, ours[i].title,
                   ours[i].when, ours[i].url, theirs_row.title, theirs_row.when, theirs_row.url);
    }
  }
  fmt::print("lists: {}\n", differences == 0 ? "identical" : fmt::format("{} differences", differences));
  // Sets their single parse against our best run: 10 s against 0.4 s is 25x. The ratio is only
  // reported; the exit code depends on the lists being equal.
  fmt::print("ratio: {:.1f}x faster (goal 20x)\n", their_seconds / best);
  std::filesystem::remove_all(dir);
  return differences == 0 ? 0 : 1;
}
