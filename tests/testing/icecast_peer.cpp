/*
 * Runs a private icecast2 as a child process and feeds its mounts from ffmpeg child processes.
 * Each server launch picks a port, writes the configuration and polls the status page until it
 * answers. A source counts as started once that same page lists its mount. `starts_` limits the
 * server starts over the object's whole life, and `feeds_` remembers what was playing, so that a
 * server killed by a signal before `url` was called can be replaced with its sources restored.
 * Because the port may change in such a restart, addresses are built from `port_` when needed and
 * not stored.
 */
#include "testing/icecast_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/url.hpp>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/http_client.hpp"
#include "core/tools.hpp"
#include "testing/temp_root.hpp"

namespace wc::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Two digits for each byte, so 12 bytes give 24 characters. Hex digits need no escaping in the XML
// configuration or in the URLs that carry the passwords.
std::string random_hex(std::size_t bytes) {
  std::random_device random;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", random() & 0xff);
  return out;
}

// A port nothing listens on right now; icecast2 may still lose it to a racing bind.
int free_port() {
  // The address keeps port 0, so bind lets the kernel choose and getsockname tells which port it
  // took. The socket is closed before returning, as icecast2 has to bind that port itself. A
  // failure gives 0.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Escapes text for use between XML tags. Going character by character keeps the "&" of an entity
// just written from being escaped again: "a&b" becomes "a&amp;b".
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Icecast refuses to run as root: there it runs as nobody, who must own its folder. Its own
// switch of user would drop the signal that ends it with this process, so setpriv switches
// first and then asks for that signal.
ProcessCommand icecast_command(const fs::path& folder) {
  auto command = hidden_command("setpriv");
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  // The user is switched only when the folder could be handed over, since the server writes its
  // logs and pid file there.
  if (nobody && ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) == 0) {
    command.arg(fmt::format("--reuid={}", nobody->pw_uid)).arg(fmt::format("--regid={}", nobody->pw_gid));
    command.arg("--clear-groups");
  }
  // setpriv replaces itself with icecast2, so the child that is watched and killed is the server
  // and not a wrapper.
  command.arg("--pdeathsig").arg("KILL").arg("icecast2").arg("-c").arg((folder / "icecast.xml").string());
  return command;
}

}  // namespace

bool make_peer_song(const fs::path& file, const PeerSong& song, double seconds) {
  auto command = ffmpeg_command();
  if (!command) return false;
  // Half a second of silence opens each song, so its start can be found in the audio.
  command->arg("-hide_banner").arg("-loglevel").arg("error").arg("-y").arg("-f").arg("lavfi");
  // The volume filter is active only while t is below 0.5 and passes the tone unchanged after
  // that. The silence is part of `seconds`: a song of 3 seconds sounds for 2.5.
  command->arg("-i").arg(fmt::format("sine=frequency={}:duration={},volume=volume=0:enable='lt(t,0.5)'",
                                     song.frequency, seconds));
  // Every song gets the same rate, channels and codec, because `feed` joins the files by copying
  // packets without encoding them again.
  command->arg("-ac").arg("2").arg("-ar").arg("44100").arg("-c:a").arg("libmp3lame").arg("-b:a").arg("128k");
  command->arg("-metadata").arg("artist=" + song.artist).arg("-metadata").arg("title=" + song.title);
  command->arg(file.string());
  auto run = run_to_completion(*command);
  return run && run->succeeded();
}

IcecastPeer::IcecastPeer() : source_password_(random_hex(12)), admin_password_(random_hex(12)) {
  std::string pattern = (fs::temp_directory_path() / "wavecask-icecast-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in `pattern`, which is why the folder is taken
  // from it afterwards. On failure `folder_` stays empty and the destructor removes nothing.
  if (!::mkdtemp(pattern.data())) {
    failure_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  start_server();
}

IcecastPeer::~IcecastPeer() {
  // Sources go before the server, and the folder last, because the processes use the lists,
  // configuration and logs in it.
  sources_.clear();
  server_.reset();
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool IcecastPeer::start_server() {
  // `starts_` counts across calls. If the constructor used one of the three starts, later restarts
  // from `start_source` have two left.
  auto server = starts_.start<ChildProcess>([this] { return launch_server(); });
  if (!server) {
    failure_ = std::move(server.error());
    return false;
  }
  server_.emplace(std::move(*server));
  return true;
}

std::expected<ChildProcess, FailedStart> IcecastPeer::launch_server() {
  // A lost race for the port ends icecast2 at once: try another.
  FailedStart failed;
  // Each attempt takes a new port and rewrites the configuration to match. This loop handles a
  // server that exits by itself or stays silent; a death by signal is left to `ServerStarts`,
  // which counts and reports it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    write_file(folder_ / "icecast.xml", config());
    auto child = ChildProcess::start(icecast_command(folder_));
    if (!child) return std::unexpected(FailedStart{.text = "icecast2 could not start: " + child.error().text()});
    // A minute: a second alone, many beside a busy suite on two cores.
    HttpClient client({.total_timeout = 10s});
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      if (ended(*child)) break;
      auto answer = client.get(address("/status-json.xsl"));
      if (answer && answer->status == 200) return std::move(*child);
      std::this_thread::sleep_for(50ms);
    }
    // Looked at again because the loop above also ends by its time limit. A child still running
    // gives no status, hence signal 0 and another attempt.
    auto status = ended(*child);
    failed = {.term_signal = status ? status->term_signal : 0,
              .text = "icecast2 did not answer: " + read_file(folder_ / "error.log")};
    if (failed.term_signal != 0) break;
  }
  return std::unexpected(std::move(failed));
}

// The values fill the braces in order: source password, admin password, port, log folder, pid
// file. Only the paths are escaped, as they may hold any character. The hostname must stay equal
// to the host in `address`, because `mount_live` compares whole listen URLs.
std::string IcecastPeer::config() const {
  return fmt::format(R"(<icecast>
  <location>test</location><admin>test@localhost</admin>
  <limits><clients>200</clients><sources>64</sources><source-timeout>10</source-timeout></limits>
  <authentication>
    <source-password>{}</source-password>
    <admin-user>admin</admin-user><admin-password>{}</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>{}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths>
    <basedir>/usr/share/icecast2</basedir><webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <logdir>{}</logdir><pidfile>{}</pidfile>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot></security>
</icecast>
)",
                     source_password_, admin_password_, port_, xml_text(folder_.string()),
                     xml_text((folder_ / "icecast.pid").string()));
}

// Handing out the address ends the right to restart, since a new port would make it stale. Code in
// this class calls `address` instead, so its own polling does not count as use.
std::string IcecastPeer::url(std::string_view mount) {
  starts_.mark_used();
  return address(mount);
}

std::string IcecastPeer::address(std::string_view mount) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, mount);
}

bool IcecastPeer::start_source(const std::string& mount, const std::vector<fs::path>& files, double readrate,
                               const std::string& name) {
  for (;;) {
    if (feed(mount, files, readrate, name)) {
      // Recorded only after success, so a restart replays just the feeds that once worked.
      feeds_.insert_or_assign(mount, Feed{files, readrate, name});
      return true;
    }
    // A server that died of a signal while unused starts again, on a new port, with every feed.
    auto status = running() ? ended(*server_) : std::nullopt;
    // No status means the server still runs or never came up, so the feed itself failed and
    // another server would not help.
    if (!status || !starts_.may_start_again(status->term_signal)) return false;
    sources_.clear();
    server_.reset();
    if (!start_server()) return false;
    // Restores the recorded mounts first; the outer loop then tries the requested one again.
    for (const auto& [other, f] : feeds_)
      if (!feed(other, f.files, f.readrate, f.name)) return false;
  }
}

bool IcecastPeer::feed(const std::string& mount, const std::vector<fs::path>& files, double readrate,
                       const std::string& name) {
  stop_source(mount);
  auto command = ffmpeg_command();
  if (!running() || !command || files.empty()) return false;
  std::string list;
  // The list is long but finite. Two songs of 30 seconds give 200 × 60 = 12000 seconds, so the
  // source lasts 200 minutes at `readrate` 1 and 20 minutes at 10.
  for (int loop = 0; loop < 200; ++loop) {
    for (const auto& file : files) {
      std::string quoted;
      // Inside single quotes the concat list has no escape, so a quote closes the string, adds an
      // escaped quote and opens it again: it's becomes 'it'\''s'.
      for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      list += "file '" + quoted + "'\n";
    }
  }
  // The mount's hash serves as file name because a mount contains slashes.
  fs::path list_file = folder_ / ("feed" + std::to_string(std::hash<std::string>{}(mount)) + ".txt");
  write_file(list_file, list);
  command->arg("-hide_banner").arg("-loglevel").arg("error").arg("-nostats").arg("-nostdin");
  command->arg("-readrate").arg(fmt::format("{}", readrate));
  command->arg("-f").arg("concat").arg("-safe").arg("0").arg("-i").arg(list_file.string());
  command->arg("-map").arg("0:a").arg("-c").arg("copy").arg("-f").arg("mp3");
  // Leaves out the ID3 tag and Xing frame, which describe a finished file, and sends each packet
  // on without buffering it.
  command->arg("-id3v2_version").arg("0").arg("-write_xing").arg("0").arg("-flush_packets").arg("1");
  command->arg("-content_type").arg("audio/mpeg");
  if (!name.empty()) command->arg("-ice_name").arg(name);
  command->arg(fmt::format("icecast://source:{}@127.0.0.1:{}{}", source_password_, port_, mount));
  auto child = ChildProcess::start(*command);
  if (!child) return false;
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    // An ffmpeg that has ended will never bring the mount up, so the rest of the minute is not
    // waited out.
    if (ended(*child)) return false;
    if (mount_live(mount)) {
      sources_.insert_or_assign(mount, std::move(*child));
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void IcecastPeer::kill_source(const std::string& mount) {
  // Forgotten as well as stopped, or a server restart would bring the source back. `stop_source`
  // alone keeps the record.
  feeds_.erase(mount);
  stop_source(mount);
}

void IcecastPeer::stop_source(const std::string& mount) {
  auto it = sources_.find(mount);
  if (it == sources_.end()) return;
  it->second.terminate_tree();
  // Waits for the process to be gone, so that a replacement for the same mount does not overlap
  // with it.
  it->second.wait();
  sources_.erase(it);
}

bool IcecastPeer::mount_live(std::string_view mount) const {
  auto answer = HttpClient({.total_timeout = 2s}).get(address("/status-json.xsl"));
  if (!answer || answer->status != 200) return false;
  // Parsing without exceptions: a broken body gives a discarded value, which the object check
  // below turns into false.
  auto status = nlohmann::json::parse(answer->body, nullptr, false);
  if (!status.is_object() || !status.contains("icestats") || !status["icestats"].is_object()) return false;
  auto sources = status["icestats"].value("source", nlohmann::json());
  // Icecast lists a single source as an object and several as an array. With none the default null
  // stays and the answer is false.
  if (sources.is_object()) sources = nlohmann::json::array({sources});
  if (!sources.is_array()) return false;
  for (const auto& source : sources) {
    if (source.is_object() && source.value("listenurl", "") == address(mount)) return true;
  }
  return false;
}

bool IcecastPeer::set_title(std::string_view mount, std::string_view title) const {
  // Icecast splits a parameter at its last "=", so everything but the unreserved characters
  // is encoded.
  auto encoded = [](std::string_view text) {
    // For example, "A = B & C" is sent as "A%20%3D%20B%20%26%20C".
    return boost::urls::encode(text, boost::urls::unreserved_chars);
  };
  auto request = fmt::format("http://admin:{}@127.0.0.1:{}/admin/metadata?mount={}&mode=updinfo&song={}",
                             admin_password_, port_, encoded(mount), encoded(title));
  auto answer = HttpClient({.total_timeout = 5s}).get(request);
  // Status 200 alone is not enough; the body has to confirm that the title was taken.
  return answer && answer->status == 200 && answer->body.find("<return>1</return>") != std::string::npos;
}

}  // namespace wc::testing
