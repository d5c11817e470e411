// Download names, placement without overwriting, and the FFmpeg argument lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "mediathek/download_files.hpp"
#include "testing/temp_root.hpp"

namespace wc::mediathek {
namespace {

namespace fs = std::filesystem;

// Sets TZ for the scope of one case.
class TimeZone {
 public:
  // tzset makes the C library take up the new zone at once; localtime_r need not look at TZ by
  // itself.
  explicit TimeZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// The defaults let a case name just the parts it is about; without a date the expected names below
// carry no bracket.
MtItem item(std::string title, std::string topic = "", std::optional<double> date = std::nullopt, std::string channel = "") {
  MtItem out;
  out.title = std::move(title);
  out.topic = std::move(topic);
  out.date = date;
  out.channel = std::move(channel);
  return out;
}

TEST(DownloadFileName, Table) {
  struct Case {
    const char* zone;
    MtItem item;
    const char* label;
    std::string expected;
  };
  const std::string long_title(200, 'x');
  // Topic and title are joined by a dash unless the title already starts with the topic, whatever
  // the case of the letters. Time 0 is still 1969-12-31 in New York and already 09:00 on
  // 1970-01-01 in Tokyo, so the date follows the local zone. Characters a file name can't hold are
  // dropped, which may leave nothing, and runs of blanks shrink to one.
  const Case cases[] = {
      {"UTC", item("Episode 3", "Crime Scene"), "", "Crime Scene \u2013 Episode 3"},
      {"UTC", item("Crime Scene: Episode 3", "crime scene"), "", "Crime Scene Episode 3"},
      {"UTC", item("Film"), "English", "Film (English)"},
      {"Asia/Tokyo", item("A", "", 0.0, "ARTE.DE"), "", "A [arte 1970-01-01]"},
      {"America/New_York", item("A", "", 0.0, "ARD"), "", "A [ARD 1969-12-31]"},
      {"UTC", item("A", "", 0.0), "", "A [ 1970-01-01]"},
      {"UTC", item("Kyoto: Autumn", "Journeys in Japan", 1714521600.0, "NHK WORLD"), "",
       "Journeys in Japan \u2013 Kyoto Autumn [NHK WORLD 2024-05-01]"},
      {"UTC", item(long_title), "", std::string(180, 'x')},
      {"UTC", item("\"*/:<>?\\|"), "", ""},
      {"UTC", item("a\tb  c "), "", "a b c"},
  };
  for (const auto& c : cases) {
    // Needs a name: an unnamed object would be destroyed, and the zone unset, before the file name
    // is built.
    TimeZone zone(c.zone);
    EXPECT_EQ(build_download_filename(c.item, c.label), c.expected) << c.item.title << " in " << c.zone;
  }
}

TEST(DownloadFileName, StemFitsInBytesAndGuardsDevices) {
  const fs::path folder = "/videos";
  // 180 Japanese characters are 540 bytes: cut at a character boundary with room for " (999).mp4".
  std::string japanese;
  for (int i = 0; i < 180; ++i) japanese += "\u65e5";
  const auto stem = download_name_stem(folder, japanese, "mp4");
  // The suffix " (999).mp4" takes 10 of the 255 bytes, so at most 245 remain for the stem. At 3
  // bytes a character that is 81 characters, or 243 bytes.
  EXPECT_LE(stem.size() + std::string(" (999).mp4").size(), 255u);
  // A remainder would mean that a character was cut in the middle.
  EXPECT_EQ(stem.size() % 3, 0u);
  // build_download_filename can return an empty name, so the stem needs a fallback.
  EXPECT_EQ(download_name_stem(folder, "", "mp4"), "Mediathek");
  // Windows reserves CON as a device name in any case of letters, and the underscore makes it an
  // ordinary file name.
  EXPECT_EQ(download_name_stem(folder, "con", "mp4"), "_con");
  // Windows drops dots and spaces at the end of a name, so they are removed beforehand.
  EXPECT_EQ(download_name_stem(folder, "Show. ", "mp4"), "Show");
  // A very deep folder still leaves 16 characters of the name.
  EXPECT_EQ(download_name_stem(fs::path("/" + std::string(300, 'f')), std::string(40, 'n'), "mp4"), std::string(16, 'n'));
}

TEST(DownloadFileName, M3u8Test) {
  // The extension counts in any case of letters and with a query string behind it.
  EXPECT_TRUE(url_is_m3u8("https://a/b/index.M3U8?x=1"));
  EXPECT_FALSE(url_is_m3u8("https://a/b/master.mpd"));
}

TEST(PlaceDownloadFile, NumbersAndNeverReplaces) {
  wc::testing::TempRoot root;
  const fs::path folder = root.path() / "out";
  // Writes the same hidden path for each placement, which works because a successful one moves the
  // file away.
  auto temporary = [&](std::string body) {
    const auto path = folder / ".mt-x.mp4";
    wc::testing::write_file(path, body);
    return path;
  };
  auto first = place_download_file(temporary("1"), folder, "Show", "mp4");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, folder / "Show.mp4");
  auto second = place_download_file(temporary("2"), folder, "Show", "mp4");
  ASSERT_TRUE(second);
  // Numbering begins at 2; the file without a number counts as the first.
  EXPECT_EQ(*second, folder / "Show (2).mp4");
  EXPECT_EQ(wc::testing::read_file(folder / "Show.mp4"), "1");
  EXPECT_EQ(wc::testing::read_file(folder / "Show (2).mp4"), "2");
  EXPECT_FALSE(fs::exists(folder / ".mt-x.mp4"));

  // Every name taken: the download fails and nothing is replaced.
  for (int n = 3; n <= 999; ++n) wc::testing::write_file(folder / ("Show (" + std::to_string(n) + ").mp4"), "old");
  // The numbers end at 999, the widest suffix download_name_stem leaves room for.
  auto full = place_download_file(temporary("new"), folder, "Show", "mp4");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "MT_FAILED");
  EXPECT_EQ(wc::testing::read_file(folder / "Show.mp4"), "1");
}

TEST(FfmpegArguments, GoldenLists) {
  MtItem it = item("T", "Topic", std::nullopt, "ARTE.FR");
  // Longer than the comment tag may be: the expected list below holds 500 of these 600 characters.
  it.description = std::string(600, 'd');
  // FFmpeg applies options to the next file named, so these must stand before -i to act on the
  // source. The whitelist has no file protocol, so a playlist can't make FFmpeg open local files.
  const std::vector<std::string> input = {
      "-hide_banner", "-nostdin", "-y", "-xerror", "-loglevel", "warning", "-stats", "-user_agent", "WavecaskStudio/1.5.3 (Windows)", "-reconnect", "1",
      "-reconnect_streamed", "1", "-reconnect_delay_max", "5", "-protocol_whitelist", "http,https,tls,tcp,crypto"};
  // Works on a copy, so both lists start from the same input options.
  auto with = [&](std::vector<std::string> tail) {
    auto out = input;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  const std::vector<std::string> metadata = {"-metadata", "title=T", "-metadata", "artist=arte",
                                             "-metadata", "album=Topic", "-metadata", "comment=" + std::string(500, 'd')};
  // The address has no extension here, so -f hls has to name the format, and it must come before
  // -i.
  auto remux = with({"-f", "hls", "-i", "https://h/v", "-c", "copy", "-movflags", "+faststart"});
  remux.insert(remux.end(), metadata.begin(), metadata.end());
  remux.push_back("/o/.mt-1.mp4");
  EXPECT_EQ(ffmpeg_remux_args("https://h/v", true, it, "/o/.mt-1.mp4"), remux);
  // The flag alone decides: it is false here, so no -f hls appears although the address ends in
  // .m3u8.
  auto mp3 = with({"-i", "https://h/v.m3u8", "-vn", "-c:a", "libmp3lame", "-q:a", "2", "-id3v2_version", "3"});
  mp3.insert(mp3.end(), metadata.begin(), metadata.end());
  mp3.push_back("/o/.mt-1.mp3");
  EXPECT_EQ(ffmpeg_mp3_args("https://h/v.m3u8", false, it, "/o/.mt-1.mp3"), mp3);
  // Sound comes from the first input and the picture from the second. min() keeps a picture
  // smaller than 560 from being enlarged, and attached_pic marks the video stream as a cover.
  EXPECT_EQ(ffmpeg_cover_args("/o/a.mp3", "/t/wcmt-1.jpg", "/o/.cover-1.mp3"),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-i", "/o/a.mp3", "-i", "/t/wcmt-1.jpg", "-map",
                                      "0:a", "-map", "1:v", "-c:a", "copy", "-c:v", "mjpeg", "-vf",
                                      "scale='min(560,iw)':'min(560,ih)':force_original_aspect_ratio=decrease",
                                      "-disposition:v", "attached_pic", "-id3v2_version", "3", "/o/.cover-1.mp3"}));
}

}  // namespace
}  // namespace wc::mediathek
