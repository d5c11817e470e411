// The in-place update: the verification of a downloaded release, the archive's refusals, and
// the installation's phases against a fake update host (plain http on 127.0.0.1 here; the
// production client refuses anything but https).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <sstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/update_install.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::desktop {
namespace {

namespace fs = std::filesystem;
using wc::testing::FakeRequest;
using wc::testing::FakeResponse;

// A throwaway Ed25519 key pair, as the release script's key would be.
struct SigningKey {
  // Owned by this struct and freed in the destructor. Copying is disabled below, since two copies
  // would free the same key.
  EVP_PKEY* key = nullptr;
  SigningKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~SigningKey() { EVP_PKEY_free(key); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // Gives the public half in the PEM form that the checks take in public_keys.
  std::string public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text has to be copied before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
  }

  // Ed25519 takes the whole message in one call and hashes it itself, which is why the digest type
  // stays null and there is no update step.
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    std::size_t length = 0;
    // With a null buffer this call reports just the signature's length; the second call fills a
    // string of that size.
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string signature(length, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return signature;
  }
};

// Lower-case hex, two digits for a byte and 64 in all. This exact spelling goes into the signed
// text, so a change of case here would change the signature's message.
std::string sha256_hex(std::string_view bytes) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum);
  std::string out;
  for (unsigned char b : sum) {
    static constexpr char kHex[] = "0123456789abcdef";
    // High half first: the byte 0xAB becomes "ab".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// One entry of a crafted archive.
struct Entry {
  std::string name;
  // One of libarchive's AE_IF constants. Content is written for regular files alone.
  unsigned type = AE_IFREG;
  std::string content;   // a file's bytes
  std::string link;      // a symbolic link's target, or a hard link's name
  unsigned mode = 0644;
  // Takes precedence over `type`: the entry is then a second name for the one in `link` and
  // carries no bytes.
  bool hard = false;
};

// A gzip-compressed tar made of `entries`, in memory.
std::string make_archive(const std::vector<Entry>& entries) {
  // A fixed 4 MiB for the compressed result. The buffer does not grow, so a larger archive would
  // not fit.
  std::vector<char> buffer(4 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // In a tar a hard link is a regular entry with a link name and no data, hence its own branch
    // and the size 0 below.
    if (e.hard) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.link.c_str());
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    }
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    archive_entry_set_perm(entry, e.mode);
    // The header announces the number of bytes that follow, so the size must be set before the
    // header is written and must match the data written after it.
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hard) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the archive's end. Before that `used` does not yet
  // cover the whole archive.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// The smallest release the installer accepts in these tests: one top folder with the program and
// its update.sh. The line "echo new" lets a test recognise the unpacked program.
std::string release_archive() {
  return make_archive({{"wavecask-studio/", AE_IFDIR, "", "", 0755},
                       {"wavecask-studio/wavecask", AE_IFREG, "#!/bin/sh\necho new\n", "", 0755},
                       {"wavecask-studio/update.sh", AE_IFREG, "#!/bin/sh\n", "", 0755},
                       {"wavecask-studio/uninstall.sh", AE_IFREG, "#!/bin/sh\n", "", 0755}});
}

TEST(UpdateInstallNames, SafeVersionComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.6.0 beta/2", "1.6.0beta2"}, {"2.0", "2.0"}, {"../../x", "....x"}, {"/ $;", "update"}, {"", "update"},
      {"2.0-rc1", "2.0-rc1"},
  };
  // Letters, digits, dots and hyphens stay, the rest is dropped. "../../x" loses its slashes and
  // becomes "....x", a single name that cannot climb. If nothing remains, "update" stands in, so
  // the result is not empty.
  for (const auto& [version, safe] : cases) EXPECT_EQ(safe_version_component(version), safe) << version;
  // Version and digest each stand on a line of their own, closed by a line break. A signature
  // therefore holds for one version of one file.
  EXPECT_EQ(update_signed_text("2.0", "ab"), "Wavecask Studio\n2.0\nab\n");
}

// Stricter than the appcast's reader: an optional field of the wrong type refuses the whole object
// instead of being dropped. A null sha256 and an unknown key are still accepted.
TEST(UpdateInstallNames, InfoArgumentIsReadStrictly) {
  auto good = read_update_info(nlohmann::json::parse(
      R"({"version":"2.0","url":"https://h/a","sha256":null,"notesByLanguage":{"de":"Neu"},"other":1})"));
  ASSERT_TRUE(good);
  EXPECT_FALSE(good->sha256);
  EXPECT_EQ(good->notesByLanguage.at("de"), "Neu");
  for (const char* bad : {R"([])", R"({"version":"2"})", R"({"version":2,"url":"https://h/a"})",
                          R"({"version":"2","url":"https://h/a","notes":3})",
                          R"({"version":"2","url":"https://h/a","sha256":5})",
                          R"({"version":"2","url":"https://h/a","notesByLanguage":{"de":1}})"})
    EXPECT_FALSE(read_update_info(nlohmann::json::parse(bad))) << bad;
}

class VerifyInstallerTest : public ::testing::Test {
 protected:
  // Builds a check that passes, from which the cases depart. The digest is set first because the
  // signature covers it together with the version.
  InstallerCheck signed_check(std::string_view version = "2.0") const {
    InstallerCheck check;
    check.computed_sha256 = sha256_hex("release bytes");
    check.expected_sha256 = check.computed_sha256;
    check.version = std::string(version);
    check.signature = key_.sign(update_signed_text(version, check.computed_sha256));
    check.running_version = "1.5.3";
    check.system_version = "2.36";
    // The first entry is no key, so a passing check also shows that an unreadable key is skipped
    // and the next one tried.
    check.public_keys = {"not a key", key_.public_pem()};
    return check;
  }

  SigningKey key_;
  // Its public half is not in public_keys, so what it signs must be refused although the signature
  // itself is well formed.
  SigningKey other_;
};

TEST_F(VerifyInstallerTest, DigestSignatureVersionAndSystem) {
  struct Case {
    const char* what;
    // Alters the passing check in place. Where a case changes a signed value without signing
    // again, the old signature stays, as in "signature of another version".
    std::function<void(InstallerCheck&)> change;
    bool passes;
  };
  const Case cases[] = {
      {"as signed", [](InstallerCheck&) {}, true},
      {"digest in capitals with a line break",
       [](InstallerCheck& c) {
         std::string upper = c.computed_sha256;
         // The cast to unsigned char is required, as toupper is undefined for negative values
         // other than EOF.
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         c.expected_sha256 = upper + "\n";
       },
       true},
      {"no digest announced", [](InstallerCheck& c) { c.expected_sha256.reset(); }, false},
      {"63 digits", [](InstallerCheck& c) { c.expected_sha256 = c.computed_sha256.substr(1); }, false},
      {"a g among the digits", [](InstallerCheck& c) { c.expected_sha256->back() = 'g'; }, false},
      {"another file's digest", [](InstallerCheck& c) { c.computed_sha256 = sha256_hex("other bytes"); }, false},
      {"signed by another key",
       [this](InstallerCheck& c) { c.signature = other_.sign(update_signed_text(c.version, c.computed_sha256)); },
       false},
      {"tampered signature", [](InstallerCheck& c) { c.signature[5] ^= 1; }, false},
      {"no signature", [](InstallerCheck& c) { c.signature.clear(); }, false},
      {"signature of another version", [](InstallerCheck& c) { c.version = "2.1"; }, false},
      {"no key at all", [](InstallerCheck& c) { c.public_keys = {"", "# none"}; }, false},
      {"system too old", [](InstallerCheck& c) { c.minimum_system_version = "2.37"; }, false},
      {"system new enough", [](InstallerCheck& c) { c.minimum_system_version = "2.36"; }, true},
  };
  for (const auto& c : cases) {
    // A fresh check for each case, so that exactly one change decides the result.
    auto check = signed_check();
    c.change(check);
    EXPECT_EQ(verify_installer(check), c.passes) << c.what;
  }
  // A properly signed release of the running or an older version is no update.
  for (const char* version : {"1.5.3", "1.5.2", "1.0"}) EXPECT_FALSE(verify_installer(signed_check(version))) << version;
  // The last component counts as a number: 10 is above 3, although "1.5.10" sorts before "1.5.3"
  // as text.
  EXPECT_TRUE(verify_installer(signed_check("1.5.10")));
}

TEST(UpdateInstallExtract, RefusesWhatCouldLeaveTheFolder) {
  wc::testing::TempRoot root;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // First the bytes allowed, then the number of entries: {4096, 100} refuses one file of 5000
    // bytes, and {1 << 20, 2} refuses the third small file. Empty braces take the defaults.
    ExtractLimits limits;
  };
  // Links are judged by where they lead, and writing through one is refused even when its target
  // stays inside, as with "l" pointing to "sub". Hard links, devices and fifos are refused as
  // kinds of entry.
  const std::vector<Case> cases = {
      {"climbing name", {{"../evil", AE_IFREG, "x"}}, {}},
      {"climbing inside a name", {{"a/../../evil", AE_IFREG, "x"}}, {}},
      {"absolute name", {{(root.path() / "evil").string(), AE_IFREG, "x"}}, {}},
      {"link to an absolute place", {{"l", AE_IFLNK, "", "/etc"}}, {}},
      {"link climbing out", {{"l", AE_IFLNK, "", "../evil"}}, {}},
      {"write through a link", {{"l", AE_IFLNK, "", "sub"}, {"l/evil", AE_IFREG, "x"}}, {}},
      {"hard link", {{"a", AE_IFREG, "x"}, {"b", AE_IFREG, "", "a", 0644, true}}, {}},
      {"device", {{"null", AE_IFCHR}}, {}},
      {"fifo", {{"pipe", AE_IFIFO}}, {}},
      {"too large", {{"big", AE_IFREG, std::string(5000, 'x')}}, {4096, 100}},
      {"too many entries", {{"a", AE_IFREG, "x"}, {"b", AE_IFREG, "x"}, {"c", AE_IFREG, "x"}}, {1 << 20, 2}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto base = root.path() / ("case" + std::to_string(n++));
    // The target lies two levels below the case's folder, so a name that climbs still lands where
    // the test can look. Both "../evil" and "a/../../evil" would end up as in/evil.
    const auto into = base / "in" / "unpacked";
    fs::create_directories(into);
    wc::testing::write_file(base / "archive", make_archive(c.entries));
    EXPECT_FALSE(extract_update_archive(base / "archive", into, c.limits)) << c.what;
    EXPECT_FALSE(fs::exists(base / "in" / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(base / "evil")) << c.what;
  }
  // The absolute name points here, outside every case folder, so it is looked for after the loop.
  EXPECT_FALSE(fs::exists(root.path() / "evil"));
  wc::testing::write_file(root.path() / "not-archive", "plain text");
  // A file that is no archive must be an error and not count as an archive without entries.
  EXPECT_FALSE(extract_update_archive(root.path() / "not-archive", root.path()));
}

// Shows what must still pass: a leading "./", a file whose folder has no entry of its own, and a
// relative link that stays inside.
TEST(UpdateInstallExtract, UnpacksTheReleaseWithoutSetIdBits) {
  wc::testing::TempRoot root;
  const auto into = root.path() / "unpacked";
  fs::create_directories(into);
  wc::testing::write_file(root.path() / "archive",
                          make_archive({{"./top/", AE_IFDIR, "", "", 0755},
                                        {"top/run", AE_IFREG, "#!/bin/sh\n", "", 04755},
                                        {"top/data/notes.txt", AE_IFREG, "notes"},
                                        {"top/latest", AE_IFLNK, "", "data/notes.txt"}}));
  ASSERT_TRUE(extract_update_archive(root.path() / "archive", into));
  // Read through the link, so this needs the link, the folder "data" that no entry announced, and
  // the file itself.
  EXPECT_EQ(wc::testing::read_file(into / "top" / "latest"), "notes");
  const auto mode = wc::testing::mode_bits(into / "top" / "run");
  EXPECT_TRUE(mode & S_IXUSR);
  // The entry was stored with 04755. The execute bit has to survive, while the set-id bits must
  // not reach the disk.
  EXPECT_FALSE(mode & (S_ISUID | S_ISGID));
}

// An installation made by the install script, a fake update host and a recorded launch.
class UpdateInstallTest : public ::testing::Test {
 public:  // the failure table's set-ups reach in
  // Sets up what an in-place update asks for, the uninstall script and an install.json naming the
  // folder, and serves a release signed for 2.0. A test that wants a refusal takes one of these
  // away.
  UpdateInstallTest() {
    fs::create_directories(install_ / "..");
    fs::create_directories(install_);
    fs::create_directories(data_);
    fs::create_directories(temp_);
    wc::testing::write_file(install_ / "uninstall.sh", "#!/bin/sh\n");
    wc::testing::write_file(data_ / "install.json",
                            nlohmann::json{{"installLocation", install_.string()}}.dump());
    serve("/release", release_archive(), "2.0");
  }

  // The archive at `path`, its signature at "<path>.sig", signed for `version`.
  void serve(const std::string& path, const std::string& archive, const std::string& version) {
    // Kept because info() computes its digest from it. Call serve() first and info() second, or
    // the digest belongs to the archive served before.
    archive_ = archive;
    server_.on(path, FakeResponse::text(archive, "application/gzip"));
    // The signature covers the archive's digest and the version, so the same bytes served for
    // another version need a new signature.
    server_.on(path + ".sig", FakeResponse::text(key_.sign(update_signed_text(version, sha256_hex(archive)))));
  }

  // Describes the archive served last, whatever the path. A test that registers a path by hand
  // thus still announces the true digest of that archive.
  UpdateInfo info(const std::string& path = "/release", const std::string& version = "2.0") const {
    UpdateInfo i;
    i.version = version;
    i.url = server_.url(path);
    i.sha256 = sha256_hex(archive_);
    return i;
  }

  // The callbacks hold `this`, so an installer made from the context must not outlive the fixture.
  UpdateInstallContext context() {
    UpdateInstallContext c;
    c.data_folder = data_;
    c.program_folder = install_;
    c.temp_folder = temp_;
    c.running_version = "1.5.3";
    c.system_version = "2.36";
    c.public_keys = {key_.public_pem()};
    c.client = update_download_settings();
    c.client.https_only = false;  // the fake speaks plain http
    c.emit = [this](const nlohmann::ordered_json& phase) {
      // An installation may run on another thread while the test reads the phases, as in the busy
      // test.
      std::lock_guard lock(mutex_);
      phases_.push_back(phase);
    };
    c.launch = [this](const fs::path& program, const std::vector<std::string>& args) -> Status {
      // Program and arguments go into one flat list, the program first. Nothing is started, and
      // the empty Status reports success.
      launched_.emplace_back(program.string());
      launched_.insert(launched_.end(), args.begin(), args.end());
      return {};
    };
    // Counts instead of ending the process, which would end the tests as well.
    c.leave = [this] { ++left_; };
    return c;
  }

  // Joins equal neighbours, because the number of "downloading" events depends on how the data
  // arrives. A failure carries its error word, as in "failed:verify".
  std::vector<std::string> phase_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& p : phases_) {
      std::string name = p["phase"];
      if (name == "failed") name += ":" + p["error"].get<std::string>();
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
  }

  // The fixture puts nothing into the temp folder itself, so whatever lies there comes from an
  // installer.
  bool working_folders_left() const { return !fs::is_empty(temp_); }

  // Must stay ahead of the three paths: members are initialised in the order of declaration, and
  // the paths are built from it.
  wc::testing::TempRoot root_;
  fs::path install_ = root_.path() / "apps" / "wavecask-studio";
  fs::path data_ = root_.path() / "data";
  fs::path temp_ = root_.path() / "temp";
  wc::testing::FakeHttpServer server_;
  SigningKey key_;
  std::string archive_;
  // Guards phases_. launched_ and left_ are written without it, so read those after the
  // installation has returned.
  std::mutex mutex_;
  std::vector<nlohmann::ordered_json> phases_;
  std::vector<std::string> launched_;
  int left_ = 0;
};

TEST_F(UpdateInstallTest, VerifiedReleaseIsUnpackedAndItsUpdateProgramStarted) {
  UpdateInstaller installer(context());
  auto done = installer.install(info());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(phase_names(), (std::vector<std::string>{"downloading", "verifying", "installing"}));
  EXPECT_EQ(phases_.front()["fraction"], 0);
  // Third from the end: after the last download event come just "verifying" and "installing", and
  // that last download event must report a complete file.
  EXPECT_EQ(phases_[phases_.size() - 3]["fraction"], 1);
  // The shell, the script, this process's id, the installed folder, the unpacked release and the
  // working folder, in the order update.sh receives the last four.
  ASSERT_EQ(launched_.size(), 6u);
  EXPECT_EQ(launched_[0], "/bin/sh");
  const fs::path updater = launched_[1];
  EXPECT_EQ(updater.filename(), "update.sh");
  EXPECT_EQ(launched_[2], std::to_string(::getpid()));
  // The installer passes the path with links resolved, so the expected one is resolved too; a temp
  // folder reached through a link would differ otherwise.
  EXPECT_EQ(launched_[3], fs::canonical(install_).string());
  EXPECT_EQ(fs::path(launched_[4]), updater.parent_path());
  EXPECT_EQ(wc::testing::read_file(fs::path(launched_[4]) / "wavecask"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::path(launched_[5]).parent_path(), temp_);
  EXPECT_TRUE(fs::path(launched_[5]).filename().string().starts_with("WavecaskUpdate-"));
  // The working folder is open to its owner alone, so other users can neither read the unpacked
  // release nor replace a file in it.
  EXPECT_EQ(wc::testing::mode_bits(launched_[5]) & 0777, 0700u);
  EXPECT_EQ(left_, 1);
  // The process is leaving: a second installation is refused without an event.
  const auto before = phases_.size();
  EXPECT_EQ(installer.install(info()).error().code, "busy");
  EXPECT_EQ(phases_.size(), before);
}

TEST_F(UpdateInstallTest, FailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    // Runs after the installer is built and before install(), changes the server or the files, and
    // returns the info to install.
    std::function<UpdateInfo(UpdateInstallTest&)> setup;
    const char* failure;
    std::size_t requests;  // to the update host
  };
  const Case cases[] = {
      {"wrong signature",
       [](UpdateInstallTest& t) {
         // Made with the right key but over a text with another digest, so it is the message that
         // fails and not the key.
         t.server_.on("/release.sig", FakeResponse::text(t.key_.sign("Wavecask Studio\n2.0\n0\n")));
         return t.info();
       },
       "verify", 2},
      {"missing signature",
       [](UpdateInstallTest& t) {
         t.server_.on("/release.sig", FakeResponse{404});
         return t.info();
       },
       "verify", 2},
      {"older version",
       [](UpdateInstallTest& t) {
         // Digest and signature are both right here; 1.0 is refused because it is below the
         // running 1.5.3.
         t.serve("/old", release_archive(), "1.0");
         return t.info("/old", "1.0");
       },
       "verify", 2},
      {"status 206",
       [](UpdateInstallTest& t) {
         // The body is the complete archive with the announced digest, so the status alone must
         // cause the refusal. One request means that the signature was not even asked for.
         auto partial = FakeResponse::text(t.archive_);
         partial.status = 206;
         t.server_.on("/partial", partial);
         return t.info("/partial");
       },
       "download", 1},
      {"status 304",
       [](UpdateInstallTest& t) {
         t.server_.on("/cached", FakeResponse{304});
         return t.info("/cached");
       },
       "download", 1},
      {"shorter than announced",
       [](UpdateInstallTest& t) {
         // Announces 999999 bytes and sends three. A connection that ends early has to be a failed
         // download and not a short file passed on to verification.
         t.server_.on("/short", FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\nabc"));
         return t.info("/short");
       },
       "download", 1},
      {"empty body",
       [](UpdateInstallTest& t) {
         t.server_.on("/empty", FakeResponse::text(""));
         return t.info("/empty");
       },
       "download", 1},
      {"not an address",
       [](UpdateInstallTest& t) {
         auto i = t.info();
         i.url = "release";
         return i;
       },
       "download", 0},
      {"not in place",
       [](UpdateInstallTest& t) {
         // Without install.json the folder does not count as the script's installation. That is
         // decided before the host is contacted, hence no requests.
         fs::remove(t.data_ / "install.json");
         return t.info();
       },
       "notWritable", 0},
      {"signed archive without an update program",
       [](UpdateInstallTest& t) {
         // Passes verification and fails afterwards, as the signature vouches for the bytes and
         // not for what the archive contains.
         t.serve("/bare", make_archive({{"wavecask-studio/wavecask", AE_IFREG, "x", "", 0755}}), "2.0");
         return t.info("/bare");
       },
       "install", 2},
      {"signed archive with a climbing name",
       [](UpdateInstallTest& t) {
         t.serve("/climb", make_archive({{"wavecask-studio/../../../evil", AE_IFREG, "x"}}), "2.0");
         return t.info("/climb");
       },
       "install", 2},
  };
  for (const auto& c : cases) {
    UpdateInstallTest& t = *this;
    // Earlier cases replace the signature, the archive or install.json, so all of them are
    // restored before each turn.
    serve("/release", release_archive(), "2.0");
    wc::testing::write_file(data_ / "install.json", nlohmann::json{{"installLocation", install_.string()}}.dump());
    phases_.clear();
    const auto requests_before = server_.request_count();
    UpdateInstaller installer(context());
    auto answer = installer.install(c.setup(t));
    std::string failure = c.failure;
    const auto word = failure.substr(0, failure.find(':'));
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().text(), word) << c.what;
    auto names = phase_names();
    ASSERT_FALSE(names.empty()) << c.what;
    EXPECT_EQ(names.back(), "failed:" + word) << c.what;
    // Just the verify cases pin the whole sequence; others may stop before a download phase
    // begins.
    if (word == "verify") {
      EXPECT_EQ(names, (std::vector<std::string>{"downloading", "verifying", "failed:verify"}));
    }
    // Two requests are the archive and its signature, one means that the download itself failed,
    // and none that it was refused beforehand.
    EXPECT_EQ(server_.request_count() - requests_before, c.requests) << c.what;
    EXPECT_FALSE(working_folders_left()) << c.what;
    EXPECT_TRUE(launched_.empty()) << c.what;
    EXPECT_EQ(left_, 0) << c.what;
    EXPECT_FALSE(fs::exists(root_.path() / "evil")) << c.what;
    // A failure frees the installer for the next attempt.
    EXPECT_NE(installer.install(UpdateInfo{"2.0", "bad"}).error().code, "busy") << c.what;
  }
}

TEST_F(UpdateInstallTest, RedirectsAndPlainHttp) {
  // "/r/<n>" sends on to "/r/<n-1>"; "/r/0" is the release.
  server_.on_prefix("/r/", [this](const FakeRequest& request) {
    const auto rest = request.path.substr(3);
    // Has to come before the number is read: stoi takes "9.sig" as 9, and the signature's request
    // would be redirected like the archive's.
    if (rest.ends_with(".sig")) return FakeResponse::text(key_.sign(update_signed_text("2.0", sha256_hex(archive_))));
    const int n = std::stoi(rest);
    if (n == 0) return FakeResponse::text(archive_);
    return FakeResponse::redirect(server_.url("/r/" + std::to_string(n - 1)));
  });
  {
    UpdateInstaller nine(context());
    // From /r/9 down to /r/0 are nine redirects, the most a download may follow. The next block
    // starts one higher and is refused.
    EXPECT_TRUE(nine.install(info("/r/9")));
  }
  {
    UpdateInstaller ten(context());
    auto answer = ten.install(info("/r/10"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "download");
  }
  // The production client: an http address fails before any request.
  auto secure = context();
  secure.client = update_download_settings();
  const auto before = server_.request_count();
  // The nine-hop installation succeeded and left its folder, so the test compares counts instead
  // of expecting an empty temp folder.
  const auto folders_before = std::distance(fs::directory_iterator(temp_), fs::directory_iterator());
  UpdateInstaller installer(secure);
  auto answer = installer.install(info());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "download");
  EXPECT_EQ(server_.request_count(), before);
  // The successful one's folder stays for its update program; the refused one leaves none.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_), fs::directory_iterator()), folders_before);
}

TEST_F(UpdateInstallTest, WithoutAnnouncedLengthOnlyTheFirstFractionIsSent) {
  FakeResponse unannounced;
  // The remaining bytes sit behind a shared pointer, so copies of the callback go on where the
  // last call stopped. The stream is used up after one download.
  unannounced.next_piece = [rest = std::make_shared<std::string>(archive_)]() -> std::optional<std::string> {
    // No value ends the body. Since no length was announced, this is the sole sign that the data
    // is complete.
    if (rest->empty()) return std::nullopt;
    auto piece = rest->substr(0, 100);
    rest->erase(0, 100);
    return piece;
  };
  server_.on("/stream", unannounced);
  server_.on("/stream.sig", FakeResponse::text(key_.sign(update_signed_text("2.0", sha256_hex(archive_)))));
  UpdateInstaller installer(context());
  ASSERT_TRUE(installer.install(info("/stream")));
  ASSERT_GE(phases_.size(), 3u);
  EXPECT_EQ(phases_[0], (nlohmann::ordered_json{{"phase", "downloading"}, {"fraction", 0}}));
  EXPECT_EQ(phases_[1], (nlohmann::ordered_json{{"phase", "verifying"}}));
  // A fraction needs the total, which is unknown here, so even the closing 1 is left out:
  // downloading, verifying and installing make three events.
  EXPECT_EQ(phases_.size(), 3u);
}

TEST_F(UpdateInstallTest, DownloadsAboveTheCapAreRefused) {
  FakeResponse unannounced;
  unannounced.next_piece = [] { return std::optional<std::string>(std::string(1000, 'x')); };  // endless
  server_.on("/endless", unannounced);
  auto capped = context();
  // One byte below the release's size, so the ordinary archive just misses the cap. The endless
  // body announces no length, so received bytes must be counted to stop it.
  capped.max_download_bytes = archive_.size() - 1;
  for (const char* path : {"/release", "/endless"}) {
    UpdateInstaller installer(capped);
    auto answer = installer.install(info(path));
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().code, "download") << path;
    EXPECT_FALSE(working_folders_left()) << path;
  }
}

TEST_F(UpdateInstallTest, SecondInstallWhileOneRunsIsBusy) {
  std::promise<void> release_download;
  // A shared future can be copied into the handler, and each copy waits for the same release.
  auto gate = release_download.get_future().share();
  server_.on("/held", [this, gate](const FakeRequest&) {
    gate.wait();
    return FakeResponse::text(archive_);
  });
  server_.on("/held.sig", FakeResponse::text(key_.sign(update_signed_text("2.0", sha256_hex(archive_)))));
  UpdateInstaller installer(context());
  // The launch policy forces a thread of its own. A deferred call would not start before get(),
  // and the wait for its request below would fail.
  auto first = std::async(std::launch::async, [&] { return installer.install(info("/held")); });
  // Once the request has arrived the first installation is surely under way, held by the gate, so
  // the second call meets a busy installer.
  ASSERT_TRUE(server_.wait_for_requests(1));
  const auto events_before = phase_names().size();
  auto second = installer.install(info());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "busy");
  EXPECT_EQ(phase_names().size(), events_before);
  // Must come before first.get(), which would otherwise wait for a download that is still held
  // back.
  release_download.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(left_, 1);
}

TEST(UpdateInstallLaunch, UpdateProgramRunsInASessionOfItsOwn) {
  wc::testing::TempRoot root;
  const auto script = root.path() / "update.sh";
  const auto out = root.path() / "out";
  // In /proc/<pid>/stat the first field is the process id and the sixth the session. The result is
  // written under another name and then moved, so the waiting test cannot read a half-written
  // file.
  wc::testing::write_file(script, "set -- $(cat /proc/$$/stat)\n"
                                  "echo \"$1 $6\" > \"" + out.string() + ".tmp\"\n"
                                  "mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
  ASSERT_TRUE(launch_detached("/bin/sh", {script.string(), "a"}));
  // Up to 400 waits of 50 ms, which is 20 seconds; the launch does not wait for the script, so the
  // test has to.
  for (int i = 0; i < 400 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(out));
  std::istringstream fields(wc::testing::read_file(out));
  long pid = 0, session = 0;
  fields >> pid >> session;
  EXPECT_EQ(pid, session);  // a session leader
  EXPECT_NE(session, ::getsid(0));
  // A program that cannot be started must be reported to the caller, although it would have run
  // detached.
  EXPECT_FALSE(launch_detached(root.path() / "missing", {}));
}

}  // namespace
}  // namespace wc::desktop
