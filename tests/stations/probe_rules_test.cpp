// The probe's pure rules: frame sniffing over crafted bytes, what header fields say, the
// HLS ladder and variant choice, and the playlist entry that is followed.
#include "stations/probe_rules.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "stations/stream_request.hpp"
#include "stream_bytes.hpp"

namespace wc::stations {
namespace {

using namespace std::string_literals;
using testing::adts_frames;
using testing::mp3_128k_frames;
using testing::mp3_frames;

// Checks the probe's decisions on bytes and text held in memory, without any connection. The rules
// follow the course of a probe: header fields give a first result, container signatures or
// confirmed MPEG frames in the body complete it, and a playlist is either read as HLS or searched
// for the entry to follow. The expected results list icy, bitrate, codec and name in that order.
// For the frame table, a find is turned into text such as "MP3/128", or "none" when there is
// nothing.
std::string sniffed(std::string_view bytes) {
  auto found = sniff_mpeg_audio(bytes);
  return found ? found->codec + "/" + std::to_string(found->bitrate) : "none";
}

TEST(SniffMpegAudio, Table) {
  // Contains FF followed by 10, which starts like a sync word but lacks the set bits the second
  // byte needs.
  const std::string junk = "\x01\x02\xFF\x10junk";
  struct Case {
    const char* what;
    // A std::string because several rows contain zero bytes. Rows that write such bytes in a
    // literal give a length or use the s suffix, as the text would otherwise end at the first
    // zero.
    std::string bytes;
    const char* expected;
  };
  // A header counts only if another one stands where it says its frame ends. For 128 kbit/s at
  // 44.1 kHz that is 144 * 128000 / 44100, cut to 417 bytes, so frames of 418 are refused. At 320
  // kbit/s and 48 kHz it is 960, plus one padding byte, hence 961. MPEG-2 and 2.5 use 72 in place
  // of 144: 72 * 64000 / 22050 gives 208. For AAC only the codec is reported, with bitrate 0.
  const Case cases[] = {
      {"MPEG-1 128 kbit/s at 44.1 kHz, two frames", mp3_128k_frames(2), "MP3/128"},
      {"after junk and a false sync", junk + mp3_128k_frames(2), "MP3/128"},
      {"padded 320 kbit/s at 48 kHz", mp3_frames(2, 0xFB, 0xE6, 961), "MP3/320"},
      {"MPEG-2 64 kbit/s at 22.05 kHz", mp3_frames(2, 0xF3, 0x80, 208), "MP3/64"},
      {"MPEG 2.5 64 kbit/s at 11.025 kHz", mp3_frames(2, 0xE3, 0x80, 417), "MP3/64"},
      {"MPEG-1 with CRC, 64 kbit/s", mp3_frames(2, 0xFA, 0x50, 208), "MP3/64"},
      {"frames a byte longer than their header says", mp3_frames(2, 0xFB, 0x90, 418), "none"},
      {"one frame and nothing where the next should be", mp3_128k_frames(1) + std::string(8, '\0'), "none"},
      {"the next frame cut before its second byte", mp3_128k_frames(1) + "\xFF", "none"},
      {"ADTS (MPEG-4), two frames", adts_frames(2, 371), "AAC/0"},
      {"ADTS (MPEG-2, with CRC) after a byte", "\x00"s + adts_frames(2, 300, 0xF8), "AAC/0"},
      {"one ADTS header and nothing where the next should be", adts_frames(1, 371) + std::string(8, '\0'), "none"},
      // The bytes "FF F1" or "FF F9" turn up in MP3 data about once in 16 KiB, so a body
      // that starts mid-frame often has one ahead of its first whole frame.
      {"MP3 frames after an unconfirmed ADTS sync", std::string("\xFF\xF1\x50\x80\x2E\x7F", 6) + mp3_128k_frames(2),
       "MP3/128"},
      {"ADTS frames after an unconfirmed MP3 sync", std::string("\xFF\xFB\x90\x00", 4) + adts_frames(2, 371), "AAC/0"},
      {"Layer II", mp3_frames(2, 0xFD, 0x90, 417), "none"},
      {"reserved version", mp3_frames(2, 0xEB, 0x90, 417), "none"},
      {"free-format bitrate index", mp3_frames(2, 0xFB, 0x00, 417), "none"},
      {"bad bitrate index", mp3_frames(2, 0xFB, 0xF0, 417), "none"},
      {"reserved sampling rate", mp3_frames(2, 0xFB, 0x9C, 417), "none"},
      {"three bytes", std::string("\xFF\xFB\x90", 3), "none"},
      {"silence", std::string(4096, '\0'), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffed(c.bytes), c.expected) << c.what;
}

struct HeaderCase {
  // A row needs at least one field, because the failure message reads the first.
  std::vector<std::pair<std::string, std::string>> fields;
  ProbeResult expected;
};

TEST(StreamHead, HeaderTable) {
  // A usable icy-br wins: "128,128" gives 128 and " +96 " gives 96, while "1 28" gives nothing. If
  // it is zero, ice-audio-info is consulted, so "0" together with "ice-bitrate = 64 " gives 64.
  // The icy flag depends on icy-metaint being present, not on its value, so even an empty one sets
  // it. Field names and content types are matched in any case.
  const HeaderCase cases[] = {
      {{{"Content-Type", "audio/mpeg"}, {"icy-metaint", "16000"}, {"icy-name", " Rock FM "}, {"icy-br", "128"}},
       {true, 128, "MP3", "Rock FM"}},
      {{{"icy-br", "128,128"}}, {false, 128, "", ""}},
      {{{"icy-br", " +96 "}}, {false, 96, "", ""}},
      {{{"icy-br", "1 28"}}, {false, 0, "", ""}},
      {{{"ice-audio-info", "ice-samplerate=44100;ice-bitrate=192;ice-channels=2"}}, {false, 192, "", ""}},
      {{{"ice-audio-info", "channels=2;Bitrate=96"}}, {false, 96, "", ""}},
      {{{"icy-br", "0"}, {"ice-audio-info", "ice-bitrate = 64 "}}, {false, 64, "", ""}},
      {{{"icy-br", "abc"}, {"ice-audio-info", "bitrate"}}, {false, 0, "", ""}},
      // The first piece with a bitrate key ends the search even when it does not parse.
      {{{"ice-audio-info", "bitrate=x;ice-bitrate=128"}}, {false, 0, "", ""}},
      {{{"Content-Type", "AUDIO/AACP"}}, {false, 0, "AAC+", ""}},
      {{{"Content-Type", "audio/aac"}}, {false, 0, "AAC", ""}},
      {{{"Content-Type", "audio/mp4"}}, {false, 0, "AAC", ""}},
      {{{"Content-Type", "application/x-mpegurl"}}, {false, 0, "", ""}},
      {{{"Content-Type", "audio/ogg; codecs=opus"}}, {false, 0, "OPUS", ""}},
      {{{"Content-Type", "application/ogg"}}, {false, 0, "OGG", ""}},
      {{{"Content-Type", "audio/flac"}}, {false, 0, "FLAC", ""}},
      {{{"Content-Type", "text/html"}}, {false, 0, "", ""}},
      // A value with bytes outside visible ASCII counts as absent.
      {{{"icy-name", "Radio W\xC3\xBC"}, {"icy-metaint", "8192\x01"}}, {false, 0, "", ""}},
      {{{"icy-name", "Tab\there"}, {"ICY-METAINT", ""}}, {true, 0, "", "Tab\there"}},
  };
  for (const auto& c : cases) {
    HttpHeaders headers;
    for (const auto& [name, value] : c.fields) headers.add(name, value);
    EXPECT_EQ(read_stream_head(headers).result, c.expected) << c.fields.front().first << ": " << c.fields.front().second;
  }
}

TEST(AudioBody, ContainerSignaturesAndSniffing) {
  struct Case {
    const char* what;
    ProbeResult from_headers;
    std::string body;
    ProbeResult expected;
  };
  // The body fills gaps but does not overrule the headers' bitrate: 96 stays although the frames
  // say 128, and 0 becomes 128. A codec known from the headers also survives frames of the other
  // kind, so AAC with MP3 frames stays AAC yet takes their 128. A container signature is stronger,
  // and Opus in Ogg replaces a declared MP3.
  const Case cases[] = {
      {"header bitrate kept", {true, 96, "MP3", "n"}, mp3_128k_frames(2), {true, 96, "MP3", "n"}},
      {"sniffed bitrate fills a missing one", {false, 0, "MP3", ""}, mp3_128k_frames(2), {false, 128, "MP3", ""}},
      {"unknown type sniffed", {false, 0, "", ""}, mp3_128k_frames(2), {false, 128, "MP3", ""}},
      {"AAC from the header is never turned into MP3", {false, 0, "AAC", ""}, mp3_128k_frames(2),
       {false, 128, "AAC", ""}},
      {"MP3 from the header is never turned into AAC", {false, 0, "MP3", ""}, adts_frames(2, 371), {false, 0, "MP3", ""}},
      {"a chance ADTS sync before the first whole frame", {false, 0, "MP3", ""},
       std::string("\x12\xFF\xF9\x50\x80\x2E\x7F", 7) + mp3_128k_frames(2), {false, 128, "MP3", ""}},
      {"AAC+ is not sniffed", {false, 0, "AAC+", ""}, mp3_128k_frames(2), {false, 0, "AAC+", ""}},
      {"Opus in Ogg over a wrong header", {false, 0, "MP3", ""}, "OggS\0\0xxOpusHead"s, {false, 0, "OPUS", ""}},
      {"Vorbis in Ogg", {false, 0, "", ""}, "OggS....vorbis", {false, 0, "OGG", ""}},
      {"FLAC", {false, 0, "", ""}, "fLaC\0\0\0\x22", {false, 0, "FLAC", ""}},
      {"short body", {false, 0, "", ""}, "Ogg", {false, 0, "", ""}},
  };
  for (const auto& c : cases) {
    // The result is changed in place, so each row works on a copy of its header values.
    ProbeResult result = c.from_headers;
    apply_audio_body(result, c.body);
    EXPECT_EQ(result, c.expected) << c.what;
  }
}

TEST(Playlists, RecognisedByTypeOrFirstBytes) {
  // Either sign is enough by itself: the type with an empty body, or the first bytes under a
  // general or missing type.
  EXPECT_TRUE(is_playlist("application/vnd.apple.mpegurl", ""));
  EXPECT_TRUE(is_playlist("audio/x-scpls", ""));
  EXPECT_TRUE(is_playlist("text/plain", "#EXTM3U\n"));
  EXPECT_TRUE(is_playlist("", "[playlist]\nFile1=http://a"));
  // The opening text must be complete and in its exact case: one character short or a capital P is
  // no playlist.
  EXPECT_FALSE(is_playlist("audio/mpeg", "#EXTM3"));
  EXPECT_FALSE(is_playlist("audio/mpeg", "[Playlist]"));
}

TEST(Hls, AttributeValues) {
  const std::string line = R"(#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=50000,BANDWIDTH= 64000 ,CODECS="mp4a.40.2, mp4a.40.5")";
  EXPECT_EQ(hls_attribute(line, "BANDWIDTH"), "50000");  // the first occurrence, inside a longer name
  // A comma inside quotes does not end the value, and the quotes are not part of it.
  EXPECT_EQ(hls_attribute(line, "CODECS"), "mp4a.40.2, mp4a.40.5");
  // Without a closing quote the value runs to the end of the line.
  EXPECT_EQ(hls_attribute(R"(#X:CODECS="unclosed)", "CODECS"), "unclosed");
  EXPECT_EQ(hls_attribute("#X:BANDWIDTH= 9 ", "BANDWIDTH"), "9");
  EXPECT_EQ(hls_attribute("#X:RESOLUTION=1x1", "BANDWIDTH"), std::nullopt);
}

TEST(Hls, BandwidthLadder) {
  // Below 20000 the bandwidth is divided by 1000 and cut, so 19999 gives 19. From there on the
  // rows fit a ladder whose steps are reached 4000 below their nominal value: 60000 gives 64 but
  // 59999 only 56, and 156000 gives 160 but 155999 only 128. The top step is 320, so 500000 ends
  // there too.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {10000, 10},  {19999, 19},  {20000, 24},  {23999, 24},  {24000, 24},   {64000, 64},    {60000, 64},
      {59999, 56},  {135000, 128}, {131000, 128}, {156000, 160}, {155999, 128}, {500000, 320}, {324000, 320},
  };
  for (const auto& [bandwidth, kbps] : cases) EXPECT_EQ(hls_ladder_bitrate(bandwidth), kbps) << bandwidth;
}

TEST(Hls, VariantChoiceAndCodecs) {
  struct Case {
    const char* what;
    std::string text;
    ProbeResult expected;
  };
  // The better variant comes second, so simply taking the first would be noticed. The CR LF line
  // ends check that the carriage return does not disturb an attribute value.
  const std::string master =
      "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=64000\r\nlow.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=135000,CODECS=\"mp4a.40.2\"\r\nhigh.m3u8\r\n";
  // The winning variant supplies both values: 135000 becomes 128 on the ladder, and its CODECS
  // give the codec in any letter case. The endings 5 and 29 mean AAC+, 2 means AAC and 34 means
  // MP3. Without a BANDWIDTH the old bitrate stays, and without a variant the codec becomes AAC.
  const Case cases[] = {
      {"highest bandwidth wins", master, {false, 128, "AAC", "n"}},
      {"equal bandwidth keeps the first",
       "#EXT-X-STREAM-INF:BANDWIDTH=96000,CODECS=\"mp4a.40.5\"\n#EXT-X-STREAM-INF:BANDWIDTH=96000,CODECS=\"mp3\"\n",
       {false, 96, "AAC+", "n"}},
      {"HE-AAC v2", "#EXT-X-STREAM-INF:BANDWIDTH=48000,CODECS=\"MP4A.40.29\"", {false, 48, "AAC+", "n"}},
      {"MP3 in HLS", "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.34\"", {false, 128, "MP3", "n"}},
      {"Opus", "#EXT-X-STREAM-INF:BANDWIDTH=10000,CODECS=\"opus\"", {false, 10, "OPUS", "n"}},
      {"FLAC", "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"fLaC\"", {false, 320, "FLAC", "n"}},
      {"no bandwidth keeps the header bitrate", "#EXT-X-STREAM-INF:CODECS=\"opus\"", {false, 7, "OPUS", "n"}},
      {"a media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.aac\n", {false, 7, "AAC", "n"}},
      {"a tag not at the line start is no variant", " #EXT-X-STREAM-INF:BANDWIDTH=500000", {false, 7, "AAC", "n"}},
  };
  for (const auto& c : cases) {
    // The starting bitrate of 7 is produced by no row's bandwidth, so seeing it afterwards proves
    // that it was kept. The name must survive in every row.
    ProbeResult result{false, 7, "MP3", "n"};
    EXPECT_TRUE(apply_hls_playlist(result, c.text)) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
  }
  ProbeResult untouched{false, 7, "MP3", "n"};
  // With no HLS tag the answer is false and the result stays as it was, which leaves the text to
  // be treated as an ordinary playlist.
  EXPECT_FALSE(apply_hls_playlist(untouched, "#EXTM3U\nhttp://a/stream\n"));
  EXPECT_EQ(untouched, (ProbeResult{false, 7, "MP3", "n"}));
}

TEST(Playlists, FirstStreamEntry) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"[playlist]\nNumberOfEntries=1\nFile1=http://a/live\nTitle1=x", "http://a/live"},
      {"[playlist]\r\nfile2=https://b/live\r\n", "https://b/live"},
      {"[playlist]\nFile1 = http://a/live\n", std::nullopt},
      {"[playlist]\nFile1 = http://a/live\nFile2=http://b/\n", "http://b/"},
      {"#EXTM3U\n#EXTINF:-1,Rock\n  http://m3u/stream  \n", "http://m3u/stream"},
      {"#EXTM3U\nhttp://m3u/live?sid=1&type=.mp3\n", "http://m3u/live?sid=1&type=.mp3"},
      {"#EXTM3U\nHTTP://upper/case\nftp://x/\nfile:///etc/passwd\n", std::nullopt},
      {"Title1=http://not-a-file-entry\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, entry] : cases) EXPECT_EQ(first_playlist_stream(text), entry) << text;
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_lossy("plain \xC3\xA4"), "plain \xC3\xA4");
  // The literal is split because "b" is a hexadecimal digit and would otherwise become part of the
  // escape before it.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // a cut sequence is one replacement
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(ProbeResultJson, KeysInOrder) {
  // Compared as text because the order matters: a plain nlohmann::json object sorts its keys and
  // would put bitrate first.
  EXPECT_EQ(probe_result_json({true, 128, "MP3", "Test FM"}).dump(),
            R"({"icy":true,"bitrate":128,"codec":"MP3","name":"Test FM"})");
}

}  // namespace
}  // namespace wc::stations
