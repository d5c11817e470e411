// Progress lines, parts and post-processors folded into the item, throttled on a given clock.
#include <gtest/gtest.h>

#include "core/tools.hpp"
#include "downloads/progress.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Plays a video part followed by its audio part through one sample, then folds the sum into an
// item. A "Destination" line opens a part and moves the bytes of the part before it into
// done_parts, so the item's bytes go on growing instead of falling back to 0 when the second part
// starts.
TEST(Progress, TwoPartsAddUp) {
  DlProgress sample;
  Time t{};
  // Set a second back so that the first progress line is not held up by the 250 ms throttle.
  Time last = t - 1s;
  DlItem item;
  handle_output_line("[download] Destination: a.f137.mp4", sample, t, last);
  // The fields after WCP are bytes so far, total, estimated total, speed and remaining seconds,
  // with NA for an unknown value.
  EXPECT_EQ(handle_output_line("WCP 80000000|80000000|NA|1000|0", sample, t, last), LineEffect::push);
  // The leading spaces must not hide the line. Without this step the second part would replace the
  // first 80,000,000 bytes instead of adding to them.
  handle_output_line("  [download] Destination: a.f140.m4a", sample, t, last);
  EXPECT_EQ(sample.done_parts, 80000000u);
  // 300 ms after the last push, so this line may push again.
  EXPECT_EQ(handle_output_line("WCP 5000000|5000000|NA|NA|NA", sample, t + 300ms, last), LineEffect::push);
  fold_progress(item, sample);
  // 80,000,000 done plus 5,000,000 in the current part gives 85,000,000 for both bytes and size.
  EXPECT_EQ(item.bytes, 85000000u);
  EXPECT_EQ(item.size, 85000000u);
  // The full fraction would be 1.0; it is held at 0.995 while the run has not ended.
  EXPECT_DOUBLE_EQ(item.progress, 0.995);
  // NA in the last line resets speed and eta to their unknown values. The 1000 and 0 of the first
  // part must not linger.
  EXPECT_EQ(item.speed, 0);
  EXPECT_EQ(item.eta, -1);
}

// The rows build on each other: the sample and the time of the last push carry over, so their
// order and times matter. The ignored line at 300 ms must not count as a push, or the next line at
// the same moment would be throttled. The marker lines at 310 and 320 ms come through despite the
// push just before.
TEST(Progress, LinesTable) {
  struct Case {
    const char* line;
    std::chrono::milliseconds at;
    LineEffect effect;
    // The sample's total after the row, including rows that change nothing.
    std::uint64_t part_total;
  };
  // One sample through all rows, the first push at 0 ms.
  const Case cases[] = {
      {"WCP 10|100|NA|5|2", 0ms, LineEffect::push, 100},
      {"WCP 20|NA|NA|5|2", 100ms, LineEffect::none, 100},   // within 250 ms; total kept
      {"WCP 30|100|NA|5", 300ms, LineEffect::none, 100},    // four fields: ignored
      {"WCP 40|NA|200|5|2", 300ms, LineEffect::push, 200},  // estimate as total
      {"[Merger] Merging", 310ms, LineEffect::processing, 200},
      {"[Metadata] Adding", 320ms, LineEffect::processing, 200},
      {"[info] something", 330ms, LineEffect::none, 200},
  };
  DlProgress sample;
  Time t0{};
  Time last = t0 - 1s;
  for (const auto& c : cases) {
    // Names the failing line, since the checks sit in a shared loop.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(handle_output_line(c.line, sample, t0 + c.at, last), c.effect);
    EXPECT_EQ(sample.part_total, c.part_total);
  }
}

// Two cases where a sample must leave part of the item alone.
TEST(Progress, NoTotalLeavesFractionAndClipKeepsSize) {
  DlProgress sample;
  Time t{};
  Time last = t - 1s;
  handle_output_line("WCP 500|NA|NA|10|NA", sample, t, last);
  DlItem item;
  // A value from before, to show that a sample without a total leaves the fraction as it was and
  // updates just the bytes.
  item.progress = 0.25;
  fold_progress(item, sample);
  EXPECT_EQ(item.progress, 0.25);
  EXPECT_EQ(item.bytes, 500u);
  DlItem clip;
  // For a clip the reported total is not taken as the item's size: it stays 10 although the next
  // line says 1000.
  clip.clip_start = 1;
  clip.size = 10;
  // One second on, past the throttle, and with the same sample, which now has a total.
  handle_output_line("WCP 500|1000|NA|10|NA", sample, t + 1s, last);
  fold_progress(clip, sample);
  EXPECT_EQ(clip.size, 10u);
}

TEST(Progress, NumberTable) {
  EXPECT_EQ(parse_progress_number(" 12.5 "), 12.5);
  EXPECT_EQ(parse_progress_number("1e3"), 1000);
  EXPECT_FALSE(parse_progress_number("NA"));
  EXPECT_FALSE(parse_progress_number(""));
  // Infinity is refused too, although common number parsers accept the word; a speed or size has
  // to be finite.
  EXPECT_FALSE(parse_progress_number("inf"));
}

TEST(ErrorMessage, Table) {
  // The last line with "ERROR:" is used, even when other output follows it. A doubled prefix and
  // outer spaces are cut away. Without such a line the plain output is told, and without output
  // YouTube gives UNKNOWN_ERROR while Mixcloud gives SITE_ERR:generic. The nsig line gets no code
  // on Vimeo either.
  const std::tuple<std::vector<std::string>, ConverterSite, const char*> cases[] = {
      {{"ERROR: first", "ERROR: [youtube] x: Video unavailable", "trailing"}, ConverterSite::youtube,
       "SITE_ERR:unavailable: [youtube] x: Video unavailable"},
      {{"ERROR: [youtube] x: odd", "ERROR:ERROR:  [youtube] x: odder ", "trailing"}, ConverterSite::youtube,
       "[youtube] x: odder"},
      {{}, ConverterSite::youtube, "UNKNOWN_ERROR"},
      {{"only line"}, ConverterSite::youtube, "only line"},
      {{"ERROR: HTTP Error 404"}, ConverterSite::soundcloud, "SITE_ERR:unavailable: HTTP Error 404"},
      {{}, ConverterSite::mixcloud, "SITE_ERR:generic"},
      {{"ERROR: nsig extraction failed"}, ConverterSite::vimeo, "nsig extraction failed"},
  };
  for (const auto& [lines, site, expected] : cases) EXPECT_EQ(ytdlp_error_message(lines, site), expected);
  // These phrases mark a yt-dlp that may be too old. Upper and lower case do not matter, and a
  // plain unavailable video is not one of them.
  EXPECT_TRUE(ytdlp_output_outdated("HTTP Error 403: Forbidden"));
  EXPECT_TRUE(ytdlp_output_outdated("Sign In To Confirm you're not a bot"));
  EXPECT_FALSE(ytdlp_output_outdated("Video unavailable"));
}

// yt-dlp's own lines (as Debian's yt-dlp prints them, or as its extractors build them from the
// site's reasons): a known failure becomes our code with the line kept after it; any other
// YouTube line stays as it is.
TEST(ErrorMessage, RealYtdlpLinesOfKnownFailures) {
  // Each pair is a full line and the code expected for it. Several share the words "Unable to
  // download webpage", so the code has to come from the cause further on: a failed name lookup is
  // "network", status 403 "forbidden", 404 and 410 "unavailable", 429 "rateLimited". A full disk
  // is told the same way in a download and in a conversion.
  const std::pair<const char*, const char*> youtube[] = {
      {"ERROR: [youtube] dQw4w9WgXcQ: Unable to download API page: <urlopen error [Errno -2] Name or service not "
       "known> (caused by URLError(gaierror(-2, 'Name or service not known')))",
       "network"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in "
       "name resolution> (caused by URLError(gaierror(-3, 'Temporary failure in name resolution')))",
       "network"},
      {"ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused> (caused "
       "by URLError(ConnectionRefusedError(111, 'Connection refused')))",
       "network"},
      {"ERROR: [generic] None: Unable to download webpage: HTTP Error 403: Forbidden (caused by <HTTPError 403: "
       "'Forbidden'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the "
       "appropriate issue template. Confirm you are on the latest version using  yt-dlp -U",
       "forbidden"},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", "forbidden"},
      {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: "
       "'Not Found'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the "
       "appropriate issue template. Confirm you are on the latest version using  yt-dlp -U",
       "unavailable"},
      {"ERROR: [generic] None: Unable to download webpage: HTTP Error 410: Gone (caused by <HTTPError 410: "
       "'Gone'>)",
       "unavailable"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Unable to download API page: HTTP Error 429: Too Many Requests (caused by "
       "<HTTPError 429: 'Too Many Requests'>)",
       "rateLimited"},
      {"ERROR: Unsupported URL: https://example.com/page", "unsupported"},
      {"ERROR: No suitable extractor found for URL ftp://example/x", "unsupported"},
      {"ERROR: [youtube] dQw4w9WgXcQ: The uploader has not made this video available in your country.", "geo"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to this video",
       "unavailable"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video has been removed by the uploader",
       "unavailable"},
      {"ERROR: unable to write data: [Errno 28] No space left on device", "diskFull"},
      {"ERROR: Postprocessing: audio conversion failed: Error writing trailer of song.mp3: No space left on device",
       "diskFull"},
  };
  for (const auto& [line, code] : youtube) {
    // Cuts the seven characters of "ERROR: "; the rest has to come back unchanged after the code.
    const std::string message = std::string(line).substr(7);
    // The destination line in front shows that ordinary output does not get into the message.
    EXPECT_EQ(ytdlp_error_message({"[download] Destination: x.webm", line}, ConverterSite::youtube),
              std::string("SITE_ERR:") + code + ": " + message);
  }

  // Not one of them: the line as yt-dlp wrote it.
  const char* age = "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm your age. This video may be inappropriate "
                    "for some users.";
  EXPECT_EQ(ytdlp_error_message({age}, ConverterSite::youtube), std::string(age).substr(7));

  // Another site: the stated cause wins over the words of the phrase tables ("removed" in the
  // link would read as a removed item), and an outdated marker keeps the line for the retry.
  const char* offline = "ERROR: [soundcloud] artist/removed-mix: Unable to download JSON metadata: <urlopen error "
                        "[Errno -2] Name or service not known>";
  EXPECT_EQ(ytdlp_error_message({offline}, ConverterSite::soundcloud),
            std::string("SITE_ERR:network: ") + (offline + 7));
  const char* refused = "ERROR: [vimeo] 12345: Unable to download webpage: HTTP Error 403: Forbidden";
  const std::string kept = ytdlp_error_message({refused}, ConverterSite::vimeo);
  EXPECT_EQ(kept, std::string("SITE_ERR:forbidden: ") + (refused + 7));
  // The coded message still contains "HTTP Error 403", which this check looks for. If just the
  // code were kept, the marker would be lost.
  EXPECT_TRUE(ytdlp_output_outdated(kept));
}

// A transfer the network cut off: yt-dlp gives up after its retries with "ERROR: ", a "\r" and
// its downloader's words, which the worker's reader hands over as two lines. The cause is told
// in our words, with yt-dlp's line kept for the details.
TEST(ErrorMessage, ATransferCutOffByTheNetwork) {
  // Different words for one cause: a short transfer, a reset, an incomplete read, a timeout and a
  // closed connection all have to give "network".
  const char* said[] = {
      "[download] Got error: Downloaded 882039 bytes, expected 1764078 bytes. Giving up after 10 retries",
      "[download] Got error: [Errno 104] Connection reset by peer. Giving up after 10 retries",
      "[download] Got error: IncompleteRead(300 bytes read, 700 more expected). Giving up after 10 retries",
      "[download] Got error: The read operation timed out. Giving up after 10 retries",
      "[download] Got error: ('Connection aborted.', RemoteDisconnected('Remote end closed connection without "
      "response'))",
  };
  for (const char* line : said) {
    SCOPED_TRACE(line);
    const std::string expected = std::string("SITE_ERR:network: ") + line;
    // The "ERROR: " line is empty here, so the message is taken from the line after it, with its
    // "[download]" mark kept.
    EXPECT_EQ(ytdlp_error_message({"WCP 882039|1764078", "ERROR: ", line}, ConverterSite::youtube), expected);
    // The same text unsplit, with the "\r" still inside, has to give the same message.
    EXPECT_EQ(ytdlp_error_message({std::string("ERROR: \r") + line}, ConverterSite::youtube), expected);
    EXPECT_EQ(ytdlp_error_message({"ERROR: ", line}, ConverterSite::bandcamp), expected);
  }
}

}  // namespace
}  // namespace wc::downloads
