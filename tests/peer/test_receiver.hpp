#pragma once
// A receiver for one transfer on 127.0.0.1 or [::1]: it checks every frame the sender
// sends and keeps what arrived.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace wc::testing {

struct ReceivedFile {
  std::string id;
  std::uint64_t announced = 0;
  std::string bytes;
};

struct ReceiverScript {
  // The answer frame's raw bytes; empty means {"accepted":true}. `close_instead` closes
  // without answering; `trickle` sends the answer a byte at a time, `pause` apart.
  std::string answer;
  bool close_instead = false;
  bool trickle = false;
  std::chrono::milliseconds pause{0};
  // Reads file bytes this many at a time with `pause` between reads (a slow receiver).
  std::size_t read_step = 1 << 20;
};

struct ReceiverLog {
  std::string offer;       // the offer frame's payload
  std::vector<ReceivedFile> files;
  bool end_frame = false;  // the five bytes 4 0 0 0 0 arrived after the last file
  bool orderly_close = false;  // then the sender closed without a reset
  std::string fault;       // the first frame that broke the protocol
};

class TestReceiver {
 public:
  explicit TestReceiver(ReceiverScript script = {}, const char* address = "127.0.0.1");
  ~TestReceiver();
  std::uint16_t port() const { return port_; }
  // Waits for the conversation to end.
  const ReceiverLog& log();

 private:
  void serve();

  ReceiverScript script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  ReceiverLog log_;
  std::thread thread_;
};

}  // namespace wc::testing
