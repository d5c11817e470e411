#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "shell/page_facilities.hpp"
#include "testing/shell/fake_window_host.hpp"

namespace {

using namespace wc::shell;
using nlohmann::json;

// The application's own commands: answers every name with "app".
class AppCommands final : public CommandRouter {
 public:
  bool invoke(Invocation, Responder respond) override {
    respond(JsonText{"\"app\""});
    return true;
  }
};

struct FacilityBench {
  AppCommands app;
  FakeWindowHost host;
  std::vector<std::string> opened;
  FacilityRouter router{app, PageFacilityServices{[this](const std::string& url) -> wc::Status {
                          opened.push_back(url);
                          return {};
                        }}};
  FacilityBench() {
    (void)host.create_window(main_window_spec("u"));
    router.attach(&host, &host);
  }
  // The answer's text ("!" before a failure), once the host's loop has run the dialog's answer.
  std::string call(const std::string& command, json args, const std::string& label = "main") {
    std::optional<Answer> answer;
    router.invoke(Invocation{command, std::move(args), false, label}, [&](Answer a) { answer = std::move(a); });
    host.run_pending();
    if (!answer) return "(none)";
    if (auto* f = std::get_if<CommandFailure>(&*answer)) return "!" + f->text;
    return std::get<JsonText>(*answer).text;
  }
};

TEST(PageFacilities, GrantsFollowTheWindow) {
  struct Case {
    const char* key;
    const char* label;
    bool granted;
  } cases[] = {
      {"plugin:dialog|open", "main", true},         {"plugin:dialog|open", "tray", false},
      {"plugin:dialog|save", "main", true},         {"plugin:opener|open_url", "main", true},
      {"plugin:webview|set_webview_zoom", "tray", true}, {"plugin:event|listen", "tray", true},
      {"plugin:event|emit", "tray", false},         {"plugin:window|set_title", "tray", false},
      {"plugin:window|set_title", "main", true},    {"plugin:window|set_size", "main", false},
      {"plugin:notification|notify", "main", false}, {"plugin:dialog|open", "", false},
      {"dialog|open", "main", false},
  };
  for (const auto& c : cases) EXPECT_EQ(facility_granted(c.key, c.label), c.granted) << c.key << " " << c.label;
}

TEST(PageFacilities, OpenerScope) {
  for (const char* url : {"https://example.org/x", "HTTP://a", "mailto:a@b", "tel:+49"})
    EXPECT_TRUE(opener_url_admitted(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "", "https", "ftp://a", " https://a"})
    EXPECT_FALSE(opener_url_admitted(url)) << url;
}

TEST(PageFacilities, DialogsAnswerTheScriptedPaths) {
  FacilityBench bench;
  bench.host.script_file_answer({"/tmp/a.wcbackup"});
  EXPECT_EQ(bench.call("plugin:dialog|save",
                       {{"options", {{"title", "Export"}, {"defaultPath", "B.wcbackup"},
                                     {"filters", {{{"name", "Backup"}, {"extensions", {"wcbackup", "json"}}}}}}}}),
            "\"/tmp/a.wcbackup\"");
  const auto shown = bench.host.file_dialogs().back();
  EXPECT_EQ(shown.parent, "main");
  EXPECT_EQ(shown.title, "Export");
  EXPECT_EQ(shown.default_path, std::filesystem::path("B.wcbackup"));
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].extensions, (std::vector<std::string>{"wcbackup", "json"}));

  bench.host.script_file_answer({"/music"});
  EXPECT_EQ(bench.call("plugin:dialog|open", {{"options", {{"directory", true}}}}), "\"/music\"");
  EXPECT_TRUE(bench.host.file_dialogs().back().directory);
  bench.host.script_file_answer({"/a", "/b"});
  EXPECT_EQ(bench.call("plugin:dialog|open", {{"options", {{"multiple", true}}}}), R"(["/a","/b"])");
  bench.host.script_file_answer({});
  EXPECT_EQ(bench.call("plugin:dialog|open", json::object()), "null");

  bench.host.script_message_answer(1);
  EXPECT_EQ(bench.call("plugin:dialog|message", {{"message", "Sure?"}, {"kind", "warning"}, {"buttons", {"No", "Yes"}}}), "1");
  EXPECT_EQ(bench.host.message_dialogs().back().level, DialogLevel::warning);
}

TEST(PageFacilities, CallsAndRefusals) {
  FacilityBench bench;
  struct Case {
    const char* command;
    json args;
    const char* label;
    const char* answer;
  } cases[] = {
      {"song_list", json::object(), "tray", "\"app\""},  // application commands pass ungated
      {"plugin:webview|set_webview_zoom", {{"value", 0.85}}, "main", "null"},
      {"plugin:webview|set_webview_zoom", {{"value", 0}}, "main", "!zoom out of range"},
      {"plugin:webview|set_webview_zoom", {{"value", "1"}}, "main", "!set_webview_zoom needs a number value"},
      {"plugin:window|set_fullscreen", {{"value", true}}, "main", "null"},
      {"plugin:window|is_fullscreen", json::object(), "main", "true"},
      {"plugin:window|set_fullscreen", {{"value", 1}}, "main", "!set_fullscreen needs a boolean value"},
      {"plugin:window|set_fullscreen", {{"value", true}}, "tray", "!Command plugin:window|set_fullscreen not allowed on window \"tray\""},
      {"plugin:opener|open_url", {{"url", "https://example.org/"}}, "main", "null"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "main", "!URL not allowed: file:///etc/passwd"},
      {"plugin:window|set_size", json::object(), "main", "!Command plugin:window|set_size not allowed on window \"main\""},
      {"plugin:dialog|open", json::object(), "tray", "!Command plugin:dialog|open not allowed on window \"tray\""},
      {"plugin:test|dialog_answer", {{"paths", {"/x"}}}, "main", "!Command plugin:test|dialog_answer not allowed on window \"main\""},
      {"plugin:test|dialog_answer", {{"paths", {"/x"}}}, "", "null"},
  };
  for (auto& c : cases) EXPECT_EQ(bench.call(c.command, c.args, c.label), c.answer) << c.command << " " << c.label;
  EXPECT_EQ(bench.opened, (std::vector<std::string>{"https://example.org/"}));
  EXPECT_DOUBLE_EQ(bench.host.window("main")->zoom, 0.85);
  EXPECT_TRUE(bench.host.window("main")->fullscreen);
  // The path queued by the client answers the next dialog.
  EXPECT_EQ(bench.call("plugin:dialog|open", json::object()), "\"/x\"");
}

TEST(PageFacilities, WithoutScriptingTheClientIsRefused) {
  AppCommands app;
  FakeWindowHost host;
  FacilityRouter router(app, {});
  router.attach(&host);
  std::optional<Answer> answer;
  router.invoke(Invocation{"plugin:test|dialog_answer", {{"paths", json::array()}}, false, ""},
                [&](Answer a) { answer = std::move(a); });
  ASSERT_TRUE(answer && std::holds_alternative<CommandFailure>(*answer));
}

}  // namespace
