/*
 * Plays the receiving side of one transfer on a thread of its own. The constructor binds and
 * listens before it starts the thread, so `port()` is valid and a sender can connect at once.
 * `serve()` then takes the offer, gives the scripted or default answer and, after the default one,
 * reads the files in offer order, the end frame and the close. The thread writes the log without a
 * lock; `log()` joins it first, and that join is what makes reading the log correct.
 */
#include "test_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <nlohmann/json.hpp>

namespace wc::testing {
namespace {

// Reads exactly `size` bytes; false on end of data or error.
bool receiver_read_all(int fd, std::string& out, std::size_t size, std::size_t step = 1 << 20,
              std::chrono::milliseconds pause = {}) {
  // Appends to what `out` already holds. On failure the string is cut back to the bytes that
  // arrived, so a partial file shows its true length. A size of zero succeeds without touching the
  // socket.
  std::size_t start = out.size();
  out.resize(start + size);
  std::size_t got = 0;
  while (got < size) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    // Never asks for more than is missing, so the next frame's bytes stay in the socket.
    ssize_t n = ::recv(fd, out.data() + start + got, std::min(step, size - got), 0);
    // Zero is the end of the stream; a negative value is an error, which includes the receive
    // timeout set in `serve()`.
    if (n <= 0) {
      out.resize(start + got);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

struct ReceiverFrame {
  int type = -1;
  std::string payload;
};

bool receiver_read_frame(int fd, ReceiverFrame& frame) {
  std::string head;
  if (!receiver_read_all(fd, head, 5)) return false;
  frame.type = static_cast<unsigned char>(head[0]);
  std::uint32_t length = 0;
  // The highest byte comes first: 00 00 01 2C gives 300. The cast to unsigned keeps bytes from 80
  // up from being sign-extended into the length.
  for (int i = 1; i < 5; ++i) length = (length << 8) | static_cast<unsigned char>(head[i]);
  frame.payload.clear();
  return receiver_read_all(fd, frame.payload, length);
}

}  // namespace

TestReceiver::TestReceiver(ReceiverScript script, const char* address) : script_(std::move(script)) {
  bool v6 = std::strchr(address, ':') != nullptr;
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Large enough for either address family. Zeroed, so the port is 0 and the kernel picks a free
  // one.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address, &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a->sin_addr);
    length = sizeof *a;
  }
  ::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length);
  ::listen(listener_, 4);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The shutdown wakes a thread still waiting for a connection, so the join need not sit out the 20
// seconds. The descriptor is closed after the join, so its number cannot be reused while the
// thread still holds it.
TestReceiver::~TestReceiver() {
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

const ReceiverLog& TestReceiver::log() {
  if (thread_.joinable()) thread_.join();
  return log_;
}

void TestReceiver::serve() {
  pollfd waiting{listener_, POLLIN, 0};
  if (::poll(&waiting, 1, 20'000) <= 0) return;
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A sender that goes silent makes `recv` fail after 20 seconds, so the join in `log()` cannot
  // hang for good.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  auto fault = [&](std::string text) {
    if (log_.fault.empty()) log_.fault = std::move(text);
  };
  ReceiverFrame frame;
  if (!receiver_read_frame(fd, frame) || frame.type != 1) {
    fault("no offer frame");
    ::close(fd);
    return;
  }
  log_.offer = frame.payload;
  // Parsed without exceptions, as one thrown on this thread would end the process. Broken JSON
  // gives a value that is no object, and the file loop is skipped.
  auto offer = nlohmann::json::parse(frame.payload, nullptr, false);
  // The offer has been read in full by now, so closing gives the sender a plain end of data;
  // closing with unread bytes would reset the connection.
  if (script_.close_instead) {
    ::close(fd);
    return;
  }
  std::string answer = script_.answer.empty() ? std::string("\x02\x00\x00\x00\x11{\"accepted\":true}", 22) : script_.answer;
  if (script_.trickle) {
    for (char c : answer) {
      std::this_thread::sleep_for(script_.pause);
      // `MSG_NOSIGNAL` turns a sender that has already left into an error return; the signal would
      // kill the test process.
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
    }
  } else {
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  }
  // Only the default answer leads on to the files. A scripted one ends the conversation here, even
  // if it says yes.
  bool accepted = script_.answer.empty();
  if (accepted && offer.is_object()) {
    for (const auto& track : offer["batch"]["tracks"]) {
      ReceiverFrame header;
      if (!receiver_read_frame(fd, header)) break;
      auto fields = nlohmann::json::parse(header.payload, nullptr, false);
      // The files must come in offer order with matching ids. A missing or negative size is no
      // unsigned number, so it fails here too.
      if (header.type != 3 || !fields.is_object() || fields.value("id", "") != track.value("id", "") ||
          !fields["size"].is_number_unsigned()) {
        fault("bad file header " + header.payload);
        break;
      }
      ReceivedFile file{fields["id"], fields["size"].get<std::uint64_t>(), {}};
      bool complete = receiver_read_all(fd, file.bytes, file.announced, script_.read_step, script_.pause);
      log_.files.push_back(std::move(file));
      if (!complete) break;
    }
    std::string end;
    // A partial last file also makes the counts equal, but then the stream is over, this read
    // fails and `end_frame` stays false.
    if (log_.files.size() == offer["batch"]["tracks"].size() && receiver_read_all(fd, end, 5)) {
      log_.end_frame = end == std::string("\x04\x00\x00\x00\x00", 5);
      if (!log_.end_frame) fault("bad end frame");
      char extra = 0;
      ssize_t n = ::recv(fd, &extra, 1, 0);
      // Zero means the sender closed normally. A reset or a timeout gives a negative value and
      // leaves this false without noting a fault.
      log_.orderly_close = n == 0;
      if (n > 0) fault("bytes after the end frame");
    }
  }
  ::close(fd);
}

}  // namespace wc::testing
