// New items, the item file form, the format selector, clip labels and the download arguments.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "downloads/items.hpp"

namespace wc::downloads {
namespace {

// Request for the tables below with a fixed link "u" and kind video, so a row shows just the
// format and height it is about. The default height 0 stands for no chosen height and gives an
// empty quality text. No title is set, which is why items made from it come out with needs_info
// true.
NewItem video(std::string format, std::uint32_t height = 0) {
  NewItem item;
  item.url = "u";
  item.kind = DlKind::video;
  item.format = std::move(format);
  item.height = height;
  return item;
}

// Each row sends one request through dl_new_item and compares the settled kind, format and
// quality. SoundCloud turns even a video request into audio as mp3, "MP4" is lowered to "mp4", and
// "avi" falls back to mp4. A height of 720 becomes the quality text "720p".
TEST(NewItem, KindFormatQualityTable) {
  struct Case {
    ConverterSite site;
    NewItem input;
    const char* kind;
    const char* format;
    const char* quality;
  };
  // Built by hand because video() fixes the kind. The quality "ignored" must not survive: audio
  // items get the text "Audio" whatever the request says, and "aac" falls back to mp3.
  NewItem audio_aac;
  audio_aac.kind = DlKind::audio;
  audio_aac.format = "aac";
  audio_aac.quality = "ignored";
  const Case cases[] = {
      {ConverterSite::soundcloud, video("mp4"), "audio", "mp3", "Audio"},
      {ConverterSite::youtube, video("MP4"), "video", "mp4", ""},
      {ConverterSite::youtube, video("avi"), "video", "mp4", ""},
      {ConverterSite::youtube, video("mkv", 720), "video", "mkv", "720p"},
      {ConverterSite::youtube, audio_aac, "audio", "mp3", "Audio"},
  };
  for (const auto& c : cases) {
    auto item = dl_new_item(c.input, c.site, "https://x", "dl-1", 5);
    EXPECT_EQ(kind_word(item.kind), c.kind);
    EXPECT_EQ(item.format, c.format);
    EXPECT_EQ(item.quality, c.quality);
    // These start values are the same for each row, whatever the site or kind; eta -1 means no
    // estimate yet.
    EXPECT_EQ(item.state, DlState::waiting);
    EXPECT_EQ(item.eta, -1);
    EXPECT_TRUE(item.needs_info);
  }
}

// A clip is kept as a pair or dropped as a pair, and a folder is taken only when it is an absolute
// path.
TEST(NewItem, ClipsAndFolders) {
  struct Case {
    std::optional<double> start, end;
    bool kept;
  };
  // The shortest clip lies between the first and third rows: 0.5 s is dropped, 0.6 s is kept. A
  // negative start or a missing end drops the clip, while an end of 1e300 is kept but cut down to
  // kMaxClipSeconds.
  const Case clips[] = {{10, 10.5, false}, {-1, 20, false}, {10, 10.6, true}, {5, std::nullopt, false},
                        {1, 1e300, true}};
  for (const auto& c : clips) {
    auto input = video("mp4");
    input.clip_start = c.start;
    input.clip_end = c.end;
    auto item = dl_new_item(input, ConverterSite::youtube, "u", "id", 0);
    EXPECT_EQ(item.has_clip(), c.kept);
    if (item.clip_end) {
      EXPECT_LE(*item.clip_end, kMaxClipSeconds);
    }
  }
  auto input = video("mp4");
  // Surrounding spaces are trimmed before the path is judged; the relative "films" then gives an
  // empty save_dir instead of an error.
  input.save_dir = "  /srv/films  ";
  EXPECT_EQ(dl_new_item(input, ConverterSite::youtube, "u", "id", 0).save_dir, "/srv/films");
  input.save_dir = "films";
  EXPECT_EQ(dl_new_item(input, ConverterSite::youtube, "u", "id", 0).save_dir, "");
  // The same input with a title no longer needs an information run.
  input.title = "Named";
  EXPECT_FALSE(dl_new_item(input, ConverterSite::youtube, "u", "id", 0).needs_info);
}

// An id is "dl-" plus 32 characters, 35 in all. In a version 4 UUID written without dashes the
// thirteenth digit is the version, hence index 3 + 12.
TEST(NewItem, IdsAreRandomVersionFour) {
  auto a = new_item_id();
  auto b = new_item_id();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 35u);
  EXPECT_EQ(a.substr(0, 3), "dl-");
  EXPECT_EQ(a[3 + 12], '4');
}

TEST(ItemFile, RoundTripAndRefusals) {
  auto item = dl_new_item(video("webm", 1080), ConverterSite::vimeo, "https://vimeo.com/1", "dl-a", 7);
  // The check below looks at the value in memory, where nlohmann would still hold an infinity as a
  // number, so item_json itself has to put null there.
  item.speed = std::numeric_limits<double>::infinity();
  auto json = item_json(item);
  // Pins the number of keys in the file form; adding or dropping a stored field has to change this
  // count too.
  EXPECT_EQ(json.size(), 30u);
  EXPECT_TRUE(json["speed"].is_null());
  auto back = read_item(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->format, "webm");
  EXPECT_EQ(back->speed, 0);  // null reads as the default
  // Each pass starts from a fresh parse with one key removed, so a refusal can come from that key
  // alone.
  for (const char* key : {"id", "url", "site", "kind", "format", "state"}) {
    auto broken = nlohmann::json::parse(json.dump());
    broken.erase(key);
    EXPECT_FALSE(read_item(broken)) << key;
  }
  auto bad = nlohmann::json::parse(json.dump());
  // A fractional height is refused, not rounded to 720.
  bad["height"] = 720.5;
  EXPECT_FALSE(read_item(bad));
  bad = nlohmann::json::parse(json.dump());
  bad["state"] = "sleeping";
  EXPECT_FALSE(read_item(bad));
  // Other keys may be missing. Note that a missing eta reads as 0, not as the -1 a new item starts
  // with.
  auto sparse = nlohmann::json::parse(json.dump());
  sparse.erase("inQueue");
  sparse.erase("eta");
  auto read = read_item(sparse);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->in_queue);
  EXPECT_EQ(read->eta, 0);
}

TEST(NewItemRecord, ObjectAndArrayForms) {
  EXPECT_TRUE(read_new_item(nlohmann::json::parse(R"({"url":"u","kind":"video","format":"mp4"})")));
  EXPECT_FALSE(read_new_item(nlohmann::json::parse(R"({"url":"u","kind":"video"})")));
  // An optional field may be left out, but null in its place is refused.
  EXPECT_FALSE(read_new_item(nlohmann::json::parse(R"({"url":"u","kind":"video","format":"mp4","title":null})")));
  EXPECT_FALSE(read_new_item(nlohmann::json::parse(R"({"url":"u","kind":"video","format":"mp4","height":720.5})")));
  EXPECT_FALSE(read_new_item(nlohmann::json::parse(R"({"url":"u","kind":"film","format":"mp4"})")));
  // In the array form the position gives the meaning: kind is the seventh entry and format the
  // eighth.
  auto from_array = read_new_item(nlohmann::json::parse(R"(["u","t","c",3,"","","audio","flac"])"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->format, "flac");
  EXPECT_EQ(from_array->kind, DlKind::audio);
  auto preset = read_preset(nlohmann::json::parse(R"(["video","mkv",720])"));
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->height, 720u);
}

TEST(FormatSelector, Table) {
  auto item_of = [](DlKind kind, std::string format, std::uint32_t height, std::string id = {}) {
    DlItem item;
    item.kind = kind;
    item.format = std::move(format);
    item.height = height;
    item.format_id = std::move(id);
    return item;
  };
  // Slashes part the choices yt-dlp tries from left to right. Height 0 becomes a limit of 4320.
  // For mp4, 1080 asks for avc1 first and 1440 does not. The format id "137" leads the video
  // choices but is ignored for audio, and "1+2" is dropped in favour of the height rules.
  const std::pair<DlItem, const char*> cases[] = {
      {item_of(DlKind::audio, "flac", 0, "137"), "ba/b"},
      {item_of(DlKind::audio, "opus", 0), "ba[acodec=opus]/ba/b"},
      {item_of(DlKind::audio, "m4a", 0), "ba[ext=m4a]/ba/b"},
      {item_of(DlKind::video, "mkv", 0), "bv*[height<=4320]+ba/b[height<=4320]/b"},
      {item_of(DlKind::video, "mp4", 1080),
       "bv*[height<=1080][vcodec^=avc1]+ba[ext=m4a]/bv*[height<=1080]+ba[ext=m4a]/bv*[height<=1080]+ba/b[height<=1080]/b"},
      {item_of(DlKind::video, "mp4", 1440), "bv*[height<=1440]+ba[ext=m4a]/bv*[height<=1440]+ba/b[height<=1440]/b"},
      {item_of(DlKind::video, "webm", 720),
       "bv*[height<=720][ext=webm]+ba[ext=webm]/bv*[height<=720]+ba/b[height<=720]/b"},
      {item_of(DlKind::video, "mp4", 720, "137"), "137+ba[ext=m4a]/137+ba/bv*[height<=720]+ba/b[height<=720]/b"},
      {item_of(DlKind::video, "mkv", 720, "1+2"), "bv*[height<=720]+ba/b[height<=720]/b"},
  };
  for (const auto& [item, expected] : cases) EXPECT_EQ(dl_format_selector(item), expected);
}

TEST(ClipLabel, Table) {
  // Seconds are rounded first, so 59.5 becomes 60 and reads "01-00". 3725 is 1 h, 2 min and 5 s.
  // Negative times count as 0, and 1e300 is capped at 10,000,000 s, which is 2777 h, 46 min and 40
  // s.
  const std::pair<double, const char*> cases[] = {{75.4, "01-15"}, {3725, "1-02-05"}, {-5, "00-00"},
                                                  {59.5, "01-00"}, {1e300, "2777-46-40"}};
  for (const auto& [seconds, label] : cases) EXPECT_EQ(clip_time_label(seconds), label);
}

std::vector<std::string> args_for(const DlItem& item, double rate = 0) {
  RunPaths paths{"/t", "/tmp/x", "/tmp/x/filepath.txt", std::nullopt};
  return download_args(item, paths, rate, SiteConfig{});
}

// Matches a run of neighbouring arguments in order, so an option separated from its value fails
// the check.
bool has_run(const std::vector<std::string>& args, std::initializer_list<std::string> run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

TEST(DownloadArgs, Rows) {
  DlItem clip;
  clip.kind = DlKind::video;
  clip.format = "avi";
  // A link that looks like an option must stay behind "--", or yt-dlp would read it as its own
  // "-x".
  clip.url = "-x";
  // The file name gets the rounded label, 90.25 giving "01-30", while the section argument keeps
  // two decimals.
  clip.clip_start = 90.25;
  clip.clip_end = 3725;
  auto args = args_for(clip);
  EXPECT_TRUE(has_run(args, {"-o", "%(title).140B [01-30 - 1-02-05].%(ext)s"}));
  EXPECT_TRUE(has_run(args, {"--download-sections", "*90.25-3725.00"}));
  EXPECT_TRUE(has_run(args, {"--merge-output-format", "mp4", "--remux-video", "mp4"}));
  EXPECT_TRUE(has_run(args, {"--no-playlist", "--", "-x"}));
  EXPECT_EQ(args.back(), "-x");

  DlItem wav;
  wav.kind = DlKind::audio;
  wav.format = "wav";
  // The rate is multiplied by 1024 for the K figure: a third gives 341K. 0.01 would give about 10K
  // and is raised to 50K, and 0 leaves the option out.
  args = args_for(wav, 1.0 / 3);
  EXPECT_TRUE(has_run(args, {"-x", "--audio-format", "wav", "--audio-quality", "0", "--embed-metadata"}));
  EXPECT_FALSE(has_run(args, {"--embed-thumbnail"}));
  EXPECT_TRUE(has_run(args, {"--limit-rate", "341K"}));
  EXPECT_TRUE(has_run(args_for(wav, 0.01), {"--limit-rate", "50K"}));
  EXPECT_FALSE(has_run(args_for(wav, 0), {"--limit-rate"}));

  // The aac format is set straight on the item, so download_args has to apply SoundCloud's mp3
  // rule itself. The selector also leaves out formats with "preview" in their id.
  DlItem sc;
  sc.site = ConverterSite::soundcloud;
  sc.kind = DlKind::audio;
  sc.format = "aac";
  args = args_for(sc);
  EXPECT_TRUE(has_run(args, {"--audio-format", "mp3"}));
  EXPECT_TRUE(has_run(args, {"--embed-thumbnail"}));
  EXPECT_TRUE(has_run(args, {"--use-extractors", "soundcloud.*", "-f", "ba[format_id!*=preview]/b[format_id!*=preview]",
                             "--no-playlist", "--"}));
}

}  // namespace
}  // namespace wc::downloads
