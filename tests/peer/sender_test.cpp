// The sender against a receiver that checks every frame.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "peer/sender.hpp"
#include "test_receiver.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using wc::peer::DeviceAddress;
using wc::peer::Progress;
using wc::peer::SendableTrack;
using wc::peer::TransferContext;
using wc::testing::ReceiverScript;
using wc::testing::TestReceiver;

namespace {

// The same seed gives the same bytes on each run, and different seeds give files that cannot be
// taken for one another.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating NUL that `snprintf` writes.
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Path and title vary; the rest is fixed, and the offer test spells these values out in its
// expected JSON.
SendableTrack track_at(const fs::path& path, std::string title = "T") {
  return SendableTrack{std::move(title), "A", "B", std::nullopt, 61.5, path.string()};
}

// The progress callback captures `this`, so a fixture must not be copied or moved. Tests change
// `context` after construction to narrow the scope, shorten a limit or act during a transfer.
struct SendFixture {
  wc::testing::TempRoot root;
  std::vector<Progress> progress;
  TransferContext context;

  SendFixture() {
    context.may_send = [](const fs::path&) { return true; };
    context.progress = [this](const Progress& step) { progress.push_back(step); };
    context.sender_name = "Studio PC";
    context.limits.answer = std::chrono::milliseconds(2'000);
    context.limits.send_stall = std::chrono::milliseconds(5'000);
    context.limits.end_grace = std::chrono::milliseconds(50);
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    auto path = root.path() / name;
    wc::testing::write_file(path, bytes);
    return path;
  }
};

}  // namespace

TEST(PeerSender, OfferIsWrittenByteForByte) {
  // Pins the id for one path, so a change in how ids are derived shows up here. The expected offer
  // below calls the same function and would not notice.
  EXPECT_EQ(wc::peer::peer_track_id("/music/a.mp3"), "355d896ab5c9f0bb");
  SendFixture f;
  // The extension keeps its case and starts after the last dot of the file name. It falls back to
  // `mp3` when there is no dot, when nothing follows the dot, when the only dot leads the name, or
  // when the dot belongs to a folder as in `dir.v2/track`.
  const std::vector<std::pair<std::string, std::string>> names{
      {"Song.MP3", "MP3"}, {"noext", "mp3"}, {"name.", "mp3"}, {".hidden", "mp3"}, {"dir.v2/track", "mp3"},
      {"a.b.flac", "flac"}};
  std::vector<SendableTrack> tracks;
  for (const auto& [name, ext] : names) tracks.push_back(track_at(f.file(name, "x"), name));
  tracks[0].station = "Radio 1";
  // An empty station is left out of the offer just like an absent one; only track 0 gets the key.
  tracks[1].station = "";
  tracks.push_back(track_at(f.root.path() / "missing.mp3"));
  // Outside the asset scope: left out like a missing file.
  auto secret = f.file("secret.key", "k");
  tracks.push_back(track_at(secret));
  // Replaces the fixture's rule that allows everything, so this one existing file is the only path
  // refused.
  f.context.may_send = [secret](const fs::path& p) { return p != secret; };

  // Built as text, not through the JSON library, because key order and spacing are part of what is
  // compared.
  std::string expected = R"({"senderName":"Studio PC","batch":{"tracks":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = (f.root.path() / names[i].first).string();
    const std::string id = wc::peer::peer_track_id(path);
    // The offered file name is the id plus the extension, so the local name appears only in the
    // title. `Song.MP3` with id X is offered as `X.MP3`.
    expected += (i ? "," : "") + std::string(R"({"id":")") + id + R"(","title":")" + names[i].first +
                R"(","artist":"A","album":"B",)" + (i == 0 ? R"("station":"Radio 1",)" : "") +
                R"("duration":61.5,"fileName":")" + id + "." + names[i].second + R"("})";
  }
  // Unlike the station, an empty playlist name is written as `""`; only an absent one drops the
  // key.
  for (std::optional<std::string> playlist : {std::optional<std::string>("Mix"), std::optional<std::string>(""),
                                               std::optional<std::string>()}) {
    // A receiver serves a single conversation, so each send needs a new one.
    TestReceiver receiver;
    auto sent = wc::peer::peer_send(tracks, playlist, {"127.0.0.1", receiver.port()}, f.context);
    ASSERT_TRUE(sent) << sent.error().text();
    // Eight tracks go in and six are counted; the missing file and the refused one are not.
    EXPECT_EQ(*sent, names.size());
    const auto& log = receiver.log();
    EXPECT_EQ(log.offer, expected + "]" + (playlist ? R"(,"playlistName":")" + *playlist + "\"" : "") + "}}");
    EXPECT_EQ(log.fault, "");
  }
}

TEST(PeerSender, FilesArriveWholeWithProgressPerChunk) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SendFixture f;
    // The sizes sit on the edges of a 262144-byte chunk: 600000 is two full chunks and 75712
    // bytes, then comes an empty file, then exactly one chunk, which must not be followed by an
    // empty extra step.
    const std::vector<std::string> contents{random_bytes(600'000, 1), "", random_bytes(262'144, 2)};
    std::vector<SendableTrack> tracks;
    for (std::size_t i = 0; i < contents.size(); ++i) tracks.push_back(track_at(f.file("t" + std::to_string(i) + ".ogg", contents[i])));
    TestReceiver receiver({}, address);
    auto sent = wc::peer::peer_send(tracks, "Mix", {address, receiver.port()}, f.context);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(*sent, 3u);
    const auto& log = receiver.log();
    EXPECT_EQ(log.fault, "");
    ASSERT_EQ(log.files.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(log.files[i].announced, contents[i].size());
      // Comparing digests keeps a failure readable, as a mismatch prints two short strings and not
      // the file contents.
      EXPECT_EQ(sha256_hex(log.files[i].bytes), sha256_hex(contents[i]));
    }
    EXPECT_TRUE(log.end_frame);
    EXPECT_TRUE(log.orderly_close);
    // 600000 bytes in three steps, none for the empty file, one for the last.
    std::vector<std::size_t> indexes;
    for (const auto& step : f.progress) indexes.push_back(step.index);
    EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 0, 0, 2}));
    // The fraction spans the whole transfer, so it must keep rising strictly when the next file
    // begins and not fall back to zero.
    for (std::size_t i = 1; i < f.progress.size(); ++i) EXPECT_GT(f.progress[i].progress, f.progress[i - 1].progress);
    EXPECT_EQ(f.progress.back().progress, 1.0);
    // The empty file counts in the total although it reports no step.
    EXPECT_EQ(f.progress.back().total, 3u);
  }
}

TEST(PeerSender, AnswersOtherThanAcceptDecline) {
  // Builds a frame as the protocol has it: one type byte, the payload length as four bytes with
  // the highest first, then the payload. `{"accepted":true}` has 17 bytes, so its length reads 00
  // 00 00 11.
  auto framed = [](char type, std::string payload) {
    std::string out{type};
    auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    return out + payload;
  };
  struct Case {
    const char* what;
    std::string answer;
    std::string error;
    bool close = false;
    bool trickle = false;
  };
  // A complete frame that is not a clean type 2 yes counts as a decline, even when its JSON is
  // broken or repeats the key. A frame that cannot be completed is a lost connection instead. The
  // short case announces 17 payload bytes and delivers 5. The explicit string lengths keep the
  // zero bytes, at which a plain literal would end.
  const std::vector<Case> cases{
      {"extra keys", framed(2, R"({"accepted":false,"why":"full"})"), "DECLINED"},
      {"false", framed(2, R"({"accepted":false})"), "DECLINED"},
      {"text", framed(2, R"({"accepted":"yes"})"), "DECLINED"},
      {"empty object", framed(2, "{}"), "DECLINED"},
      {"empty payload", framed(2, ""), "DECLINED"},
      {"type 7", framed(7, R"({"accepted":true})"), "DECLINED"},
      {"duplicate key", framed(2, R"({"accepted":true,"accepted":true})"), "DECLINED"},
      {"trailing bytes", framed(2, R"({"accepted":true}x)"), "DECLINED"},
      {"huge length", std::string("\x02\xFF\xFF\xFF\xFF", 5), "PEER_CONNECTION_LOST: answer frame too large"},
      {"short", std::string("\x02\x00\x00\x00\x11{\"acc", 10), "PEER_CONNECTION_LOST: unexpected end of data"},
      {"closed", "", "PEER_CONNECTION_LOST: unexpected end of data", true},
      {"trickle", framed(2, R"({"accepted":true})"), "PEER_CONNECTION_LOST: no answer in time", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    f.context.limits.answer = std::chrono::milliseconds(300);
    ReceiverScript script;
    script.answer = c.answer;
    script.close_instead = c.close;
    script.trickle = c.trickle;
    // The 22 answer bytes at 40 ms each take about 880 ms, past the 300 ms limit, while each
    // single gap is far below it. So the limit must cover the whole answer and not restart with
    // each byte.
    script.pause = std::chrono::milliseconds(c.trickle ? 40 : 0);
    TestReceiver receiver(script);
    auto sent = wc::peer::peer_send({track_at(f.file("a.mp3", "abc"))}, std::nullopt, {"127.0.0.1", receiver.port()}, f.context);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), c.error);
    EXPECT_TRUE(receiver.log().files.empty());
  }
}

// A file changed while it goes out never arrives whole: the connection is reset before its
// last chunk and without the end frame.
TEST(PeerSender, ChangedFileIsNeverDeliveredWhole) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  // Each change defeats a simpler check. A deleted file can still be read through an open
  // descriptor, and the in-place rewrite puts 7 bytes over the start, so the size stays the same.
  const std::vector<Case> cases{
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"grown", [](const fs::path& p) { wc::testing::write_file(p, wc::testing::read_file(p) + "more"); }},
      {"shrunk", [](const fs::path& p) { fs::resize_file(p, 1000); }},
      {"rewritten in place", [](const fs::path& p) {
         FILE* out = std::fopen(p.c_str(), "r+b");
         std::fputs("changed", out);
         std::fclose(out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    // 700000 bytes make three chunks, so data is still left to send when the first progress step
    // triggers the change.
    const std::string original = random_bytes(700'000, 3);
    auto path = f.file("a.mp3", original);
    bool changed = false;
    f.context.progress = [&](const Progress&) {
      // `exchange` returns the old value and sets the flag, so the file is changed at the first
      // step only.
      if (!std::exchange(changed, true)) c.change(path);
    };
    TestReceiver receiver;
    auto sent = wc::peer::peer_send({track_at(path)}, std::nullopt, {"127.0.0.1", receiver.port()}, f.context);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().text().starts_with("FILE_UNREADABLE: ")) << sent.error().text();
    const auto& log = receiver.log();
    // The receiver logs a file even when it breaks off, so the partial bytes can be measured here.
    ASSERT_EQ(log.files.size(), 1u);
    EXPECT_LT(log.files[0].bytes.size(), original.size());
    EXPECT_FALSE(log.end_frame);
  }
}

TEST(PeerSender, RefusesBeforeConnecting) {
  SendFixture f;
  auto file = track_at(f.file("a.mp3", "abc"));
  // A port nobody listens on: bound, never listening.
  TestReceiver unused;
  const std::uint16_t closed_port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel for a free one; `getsockname` then tells which it
    // chose. Once the descriptor is closed, a connection to that port is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
  }();
  struct Case {
    std::vector<SendableTrack> tracks;
    DeviceAddress device;
    std::string error;
  };
  // Each case fixes which check comes first. An empty list, or one with no readable file, is
  // reported even when the address is bad. `localhost` fails although a receiver listens on that
  // port, so the host must be a numeric address. Only the last case gets as far as connecting and
  // carries the system's own message.
  const std::vector<Case> cases{
      {{}, {"localhost", closed_port}, "NOTHING_TO_SEND"},
      {{track_at(f.root.path() / "gone.mp3")}, {"not an address", 1}, "NOTHING_TO_SEND"},
      {{file}, {"localhost", unused.port()}, "PEER_CONNECT_FAILED"},
      {{file}, {"127.0.0.1", closed_port}, "PEER_CONNECT_FAILED: Connection refused"},
  };
  for (const auto& c : cases) {
    auto sent = wc::peer::peer_send(c.tracks, std::nullopt, c.device, f.context);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), c.error);
  }
}

TEST(PeerSender, ReadsATrackOfThePageAndRefusesAPathHoldingNul) {
  // There is no `station` key, so this also shows that the field may be missing.
  const nlohmann::json good{{"title", "T"}, {"artist", "A"}, {"album", "B"}, {"duration", 61.5},
                            {"filePath", "/music/a.mp3"}};
  auto read = wc::peer::read_sendable_track(good);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->file_path, "/music/a.mp3");
  struct Case {
    nlohmann::json track;
    std::string error;
  };
  // Starts from a new copy of the good track each time, so every case has exactly one bad field.
  auto with = [&](const char* key, nlohmann::json value) {
    auto track = good;
    track[key] = std::move(value);
    return track;
  };
  // The length 17 counts 12 characters, the NUL and `.txt`; without it the string would end at the
  // NUL. Such a path has to be refused because the system's file calls would stop there too and
  // open `/music/a.mp3`.
  const std::vector<Case> cases{
      {with("filePath", std::string("/music/a.mp3\0.txt", 17)), "field `filePath` holds NUL"},
      {with("filePath", 3), "field `filePath` is not a string"},
      {with("duration", "long"), "field `duration` is not a number"},
  };
  for (const auto& c : cases) {
    auto refused = wc::peer::read_sendable_track(c.track);
    ASSERT_FALSE(refused) << c.track.dump();
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(PeerSender, SenderNameFromTheEnvironment) {
  struct Case {
    const char* computer;
    const char* host;
    std::string expected;
  };
  // Zero-filled and passed one byte short, so the name ends in NUL even if it is cut.
  char machine[256] = {};
  ::gethostname(machine, sizeof machine - 1);
  // `COMPUTERNAME` comes before `HOSTNAME`, and the machine's own name is the last resort. Set but
  // empty counts as an answer, so it gives an empty name. The byte FF can never occur in UTF-8, so
  // that value is passed over for the next source.
  const std::vector<Case> cases{
      {"Desk", "other", "Desk"}, {nullptr, "Laptop", "Laptop"}, {"", "Laptop", ""}, {nullptr, nullptr, machine},
      {"\xff", "Laptop", "Laptop"}};
  for (const auto& c : cases) {
    // Null means that the variable is absent, which differs from empty, so it has to be unset and
    // not set to `""`.
    c.computer ? ::setenv("COMPUTERNAME", c.computer, 1) : ::unsetenv("COMPUTERNAME");
    c.host ? ::setenv("HOSTNAME", c.host, 1) : ::unsetenv("HOSTNAME");
    EXPECT_EQ(wc::peer::peer_sender_name(), c.expected);
  }
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
}
