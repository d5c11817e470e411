// The update check: version order, the appcast's reading, and the answers to what the update
// host sends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "desktop/update_check.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::desktop {
namespace {

namespace fs = std::filesystem;
using wc::testing::FakeResponse;

TEST(UpdateVersions, NewerFollowsTheComponents) {
  struct Case {
    const char* candidate;
    const char* reference;
    bool newer;
  } cases[] = {
      {"1.5.3", "1.5.3", false}, {"1.5.3.1", "1.5.3", true}, {"1.5", "1.5.0", false}, {"1.10.0", "1.9.9", true},
      {"2.0-beta", "2.0", false}, {"2.0-beta", "1.9", true}, {"1.2b3", "1.22", true}, {"v2", "1.9", true},
      {"", "0", false},          {"1..2", "1.0.1", true},     {"99999999999999999999", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, c.reference), c.newer) << c.candidate << " " << c.reference;
}

// A damaged optional field costs that field and not the whole appcast. The numeric "fr" entry
// empties the language map, "de" included, and the numeric sha256 reads as absent.
TEST(UpdateAppcast, ReadLeniently) {
  // The body starts with a UTF-8 byte order mark, which the reader has to skip before the JSON
  // begins.
  auto info = read_appcast(
      "\xEF\xBB\xBF{\"version\":\"2.0\",\"url\":\"http://x.example/a.tar.gz\",\"notesByLanguage\":{\"de\":\"Neu\",\"fr\":1},"
      "\"sha256\":5,\"extra\":[]}");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, "http://x.example/a.tar.gz");
  EXPECT_TRUE(info->notesByLanguage.empty());
  EXPECT_FALSE(info->sha256);
  EXPECT_EQ(info->notes, "");
  // Version and url are the required part: both must be strings, and the url must be an address. A
  // body that breaks this gives no result at all.
  for (const char* body : {"[]", R"({"version":2,"url":"https://a/b"})", R"({"version":"2","url":"no url"})", "",
                           R"({"version":"2"})"})
    EXPECT_FALSE(read_appcast(body)) << body;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The versions here are the reference for the case tables: 1.5.3 is what a release must exceed,
  // and 2.36 is what a minimum system version is held against.
  UpdateCheckContext context() {
    UpdateCheckContext c;
    c.update_host = server_.base_url();
    c.app_version = "1.5.3";
    c.system_version = "2.36";
    c.client = appcast_client_settings();
    c.client.https_only = false;  // the fake speaks plain http
    return c;
  }
  // Sets the answer for the appcast's path anew on each call, so a table can run through one
  // server, then makes a whole check and keeps just the status word.
  std::string status_for(FakeResponse response) {
    server_.on("/appcast-linux.json", response);
    return update_check_answer(check_for_update(context()))["status"].get<std::string>();
  }
  wc::testing::FakeHttpServer server_;
};

TEST_F(UpdateCheckTest, AnswersByWhatTheHostSends) {
  const std::string newer = R"({"version":"1.6.0","url":"https://x.example/w.tar.gz","sha256":null})";
  struct Case {
    const char* name;
    FakeResponse response;
    const char* status;
  } cases[] = {
      {"newer", FakeResponse::json(newer), "available"},
      {"same", FakeResponse::json(R"({"version":"1.5.3","url":"https://x/a"})"), "upToDate"},
      {"newer system", FakeResponse::json(R"({"version":"9","url":"https://x/a","minimumSystemVersion":"2.37"})"), "upToDate"},
      {"system enough", FakeResponse::json(R"({"version":"9","url":"https://x/a","minimumSystemVersion":"2.36"})"), "available"},
      {"gone", FakeResponse{404, "", {}, "x"}, "upToDate"},
      {"withdrawn", FakeResponse{410}, "upToDate"},
      {"server error", FakeResponse{500}, "failed"},
      {"empty", FakeResponse::json(""), "failed"},
      {"over 1 MiB", FakeResponse::json(newer + std::string(kMaxAppcastBytes, ' ')), "failed"},
  };
  // A 404 or 410 means that no release is offered and counts as up to date, while a 500 or an
  // empty body is a failed check. The oversized body is valid JSON followed by kMaxAppcastBytes
  // spaces, so its length is the sole reason to refuse it.
  for (auto& c : cases) EXPECT_EQ(status_for(c.response), c.status) << c.name;
  const auto& sent = server_.requests().back();
  // The header keeps a cache on the way from answering with a stored appcast without asking the
  // host again.
  EXPECT_EQ(sent.headers.value("Cache-Control"), "no-cache");

  server_.on("/appcast-linux.json", FakeResponse::json(newer));
  // Compared as text, so the order of the keys counts too. Absent optional values are written as
  // null, and absent notes as an empty string or object.
  EXPECT_EQ(update_check_answer(check_for_update(context())).dump(),
            R"({"status":"available","info":{"version":"1.6.0","url":"https://x.example/w.tar.gz","notes":"","sha256":null,)"
            R"("notesByLanguage":{},"minimumSystemVersion":null}})");
}

TEST_F(UpdateCheckTest, RedirectsAreCountedAndHttpsIsKept) {
  server_.add_redirect_chain("/hop/");
  server_.on_prefix("/hop/0", [](const auto&) { return FakeResponse::json(R"({"version":"2","url":"https://x/a"})"); });
  // The appcast's own redirect is the first hop, so the chain is entered at hops - 1. For 9 that
  // is /hop/8, which leaves eight more redirects down to /hop/0.
  auto through = [&](int hops) {
    server_.on("/appcast-linux.json", FakeResponse::redirect(server_.url("/hop/" + std::to_string(hops - 1))));
    return update_check_answer(check_for_update(context()))["status"].get<std::string>();
  };
  EXPECT_EQ(through(9), "available");
  EXPECT_EQ(through(10), "failed");

  auto secure = context();
  secure.client.https_only = true;  // production: plain http is refused on every hop
  EXPECT_EQ(update_check_answer(check_for_update(secure))["status"], "failed");
}

// A build without an update host cannot know whether it is up to date; a host that cannot be
// reached is a failed check.
TEST_F(UpdateCheckTest, NoHostIsNotSetUpAndAnUnreachableHostFails) {
  auto c = context();
  c.update_host.clear();
  EXPECT_EQ(update_check_answer(check_for_update(c)).dump(), R"({"status":"notConfigured"})");
  c.update_host = wc::testing::refused_url();
  EXPECT_EQ(update_check_answer(check_for_update(c)).dump(), R"({"status":"failed"})");
}

// Three things must hold together: install.json in the data folder names the program's folder,
// uninstall.sh lies in that folder, and the folder can be written. The test takes them away one at
// a time.
TEST(UpdateInPlace, OnlyTheScriptInstallation) {
  wc::testing::TempRoot root;
  const auto data = root.path() / "data";
  const auto home = root.path() / "opt" / "wavecask";
  fs::create_directories(data);
  fs::create_directories(home);
  wc::testing::write_file(home / "uninstall.sh", "#!/bin/sh\n");
  EXPECT_FALSE(can_install_in_place(data, home));  // no install.json: a source build or a package
  wc::testing::write_file(data / "install.json", nlohmann::json{{"installLocation", home.string()}}.dump());
  EXPECT_TRUE(can_install_in_place(data, home));
  EXPECT_FALSE(can_install_in_place(data, root.path()));  // another copy runs
  fs::remove(home / "uninstall.sh");
  EXPECT_FALSE(can_install_in_place(data, home));
  wc::testing::write_file(home / "uninstall.sh", "#!/bin/sh\n");
  // Root may write despite the permission bits, so the read-only case would prove nothing there.
  // The mode is put back afterwards because entries of a read-only folder cannot be deleted.
  if (::geteuid() != 0) {
    ::chmod(home.c_str(), 0555);
    EXPECT_FALSE(can_install_in_place(data, home));
    ::chmod(home.c_str(), 0755);
  }
}

}  // namespace
}  // namespace wc::desktop
