#include "shell/command_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/codes.hpp"
#include "shell/command_client_boot.hpp"
#include "shell/server.hpp"
#include "shell_testing.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace wc::shell;
using namespace wc::shell::testing;
using nlohmann::json;

namespace {

class CommandClientTest : public ::testing::Test, public TestServer {
 protected:
  void SetUp() override { ASSERT_TRUE(server->start()); }

  CommandClient connect() {
    auto client = CommandClient::connect(options.session_file);
    EXPECT_TRUE(client) << (client ? "" : client.error().text());
    return std::move(*client);
  }

  // Runs wavecask-cmd; answers its exit code and what it printed on stdout.
  std::pair<int, std::string> run_cli(const std::string& args) {
    std::string command = std::string(WAVECASK_CMD) + " --session '" + options.session_file.string() + "' " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
};

TEST_F(CommandClientTest, InvokesCommandsOfTheRunningInstance) {
  auto client = connect();
  EXPECT_EQ(client.port(), server->port());
  EXPECT_EQ(json::parse(std::get<JsonText>(client.invoke("echo", json{{"k", "v"}}).value()).text),
            (json{{"label", ""}, {"args", {{"k", "v"}}}, {"bytes", false}}));
  EXPECT_EQ(std::get<CommandFailure>(client.invoke("fail").value()).text, "TRACK_NOT_FOUND");
  EXPECT_EQ(std::get<CommandFailure>(client.invoke("Echo").value()).text, "Command Echo not found");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(client.invoke("bytes").value()),
            (std::vector<std::uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(client.invoke("hold", json::object(), std::chrono::milliseconds(50)).error().code, "TIMEOUT");
}

TEST_F(CommandClientTest, ReceivesEventsOfEveryWindow) {
  auto client = connect();
  EXPECT_EQ(std::get<CommandFailure>(client.invoke("ready?").value()).text, "Command ready? not found");
  hub.emit_to("tray", "tray-state", json{{"n", 1}});
  hub.emit("recording-update", json::array());

  auto first = client.next_event().value();
  EXPECT_EQ(first.name, "tray-state");
  EXPECT_EQ(first.target, "tray");
  EXPECT_EQ(first.payload, (json{{"n", 1}}));
  auto second = client.next_event().value();
  EXPECT_EQ(second.name, "recording-update");
  EXPECT_FALSE(second.target);
  EXPECT_GT(second.id, first.id);

  // Waiting in vain leaves the client usable; an event that arrives while a command
  // runs is kept for later.
  EXPECT_EQ(client.next_event(std::chrono::milliseconds(20)).error().code, "TIMEOUT");
  client.invoke("hold", json::object(), std::chrono::milliseconds(1));  // sent; its answer comes later
  router.wait_for_held(1);
  hub.emit("dl-items", 1);
  router.release(json("late"));
  EXPECT_EQ(json::parse(std::get<JsonText>(client.invoke("echo").value()).text)["label"], "");
  EXPECT_EQ(client.next_event().value().name, "dl-items");
}

TEST_F(CommandClientTest, HandsOutPageSessions) {
  auto client = connect();
  auto url = client.boot_url("tray").value();
  const std::string prefix = page_origin(server->port()) + "/__boot?ticket=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  auto reply = http_request(server->port(), "GET", url.substr(page_origin(server->port()).size()));
  EXPECT_EQ(reply.status, 303u);
  EXPECT_EQ(reply.header("location"), "/tray.html");
  EXPECT_FALSE(client.boot_url("other"));
}

TEST_F(CommandClientTest, RefusedWithoutTheRightSession) {
  auto session = read_session_file(options.session_file).value();
  session.token = "forged";
  EXPECT_EQ(CommandClient::connect(session).error().code, "CONNECT_FAILED");
  EXPECT_EQ(CommandClient::connect(root.path() / "none.json").error().code, "NO_RUNNING_INSTANCE");

  server->stop();
  EXPECT_EQ(CommandClient::connect(options.session_file).error().code, "NO_RUNNING_INSTANCE");
  session.port = server->port();
  EXPECT_EQ(CommandClient::connect(session).error().code, "NO_RUNNING_INSTANCE");  // nobody listens
}

TEST_F(CommandClientTest, CommandLineClientPrintsAnswersAndErrors) {
  EXPECT_EQ(run_cli("echo '{\"a\":[1,2]}'"),
            (std::pair<int, std::string>{0, R"({"args":{"a":[1,2]},"bytes":false,"label":"")" "}\n"}));
  EXPECT_EQ(run_cli("fail"), (std::pair<int, std::string>{1, "TRACK_NOT_FOUND\n"}));
  EXPECT_EQ(run_cli("missing_command"), (std::pair<int, std::string>{1, "Command missing_command not found\n"}));
  EXPECT_EQ(run_cli("echo 'not json' 2>/dev/null").first, 2);

  auto [code, url] = run_cli("--boot-url main");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(url.rfind(page_origin(server->port()) + "/__boot?ticket=", 0), 0u);

  server->stop();
  EXPECT_EQ(run_cli("echo 2>/dev/null").first, 2);
}

// A peer that takes the connection (the kernel's backlog does) but never answers: the boot
// request ends at its deadline with TIMEOUT instead of waiting on.
TEST(CommandClientBoot, SilentPeerEndsInTimeout) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  SessionInfo session{ntohs(address.sin_port), 0, "token"};
  auto url = request_boot_url(session, "main", std::chrono::milliseconds(300));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().code, wc::codes::kTimeout);
  EXPECT_EQ(url.error().detail, "answer");
  ::close(listener);
}

}  // namespace
