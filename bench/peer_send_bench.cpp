// A 200 MB file sent to a receiver on 127.0.0.1 writing into a tmpfs folder, next to curl
// fetching the same file from nginx (sendfile on) into the same folder; five rounds each,
// alternating. Reports both median rates (first to last byte at the receiver) and their
// ratio, and checks both copies' SHA-256 after timing. Goal: at least 0.8 of curl's rate.
//
//   bench_peer_send [size in MB]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer/sender.hpp"

// POSIX leaves it to the program to declare this variable; `spawn` hands it on so that nginx
// inherits the environment.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string file_sha256(const fs::path& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // The last, shorter read puts the stream into a failed state but still delivers bytes, hence the
  // second condition. A file of 1.5 MiB gives one full block, then a failed read with 512 KiB,
  // then one with nothing, which ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf adds.
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// A single `recv` may return fewer bytes than asked for, so this repeats until `size` bytes have
// arrived. It gives false when the connection closes or fails first, and `out` may then be partly
// filled.
bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Takes one batch of one file into `target`; the seconds from its first to its last byte.
double receive_one(int listener, const fs::path& target) {
  int fd = ::accept(listener, nullptr, nullptr);
  char head[5];
  read_exact(fd, head, 5);
  // A frame starts with one type byte and a four-byte length in network byte order. The offer's
  // content is not used, but it must be read in full so that the next read starts at a frame
  // boundary.
  std::uint32_t length = ntohl(*reinterpret_cast<std::uint32_t*>(head + 1));
  std::string offer(length, '\0');
  read_exact(fd, offer.data(), length);
  // The explicit count of 5 is needed because the literal contains zero bytes, which would
  // otherwise end the string early. The length 0x11 is 17, the size of the JSON text; change both
  // together.
  const std::string accept = std::string("\x02\x00\x00\x00\x11", 5) + R"({"accepted":true})";
  ::send(fd, accept.data(), accept.size(), 0);
  read_exact(fd, head, 5);
  length = ntohl(*reinterpret_cast<std::uint32_t*>(head + 1));
  std::string header(length, '\0');
  read_exact(fd, header.data(), length);
  auto size_at = header.find("\"size\":");
  // Skips the seven characters of `"size":`, and the conversion stops at the first non-digit, so
  // `"size":209715200,` gives 209715200.
  std::uint64_t size = std::stoull(header.substr(size_at + 7));
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(1 << 20);
  Clock::time_point first{};
  std::uint64_t got = 0;
  while (got < size) {
    // Never asks for more than the file still lacks: with 300 bytes to go it requests 300, which
    // leaves the frame after the file in the socket.
    ssize_t n = ::recv(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - got), 0);
    if (n <= 0) break;
    // The clock starts when the first bytes are in, so connecting and the exchange of offer and
    // answer are not counted.
    if (got == 0) first = Clock::now();
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
    got += static_cast<std::uint64_t>(n);
  }
  auto last = Clock::now();
  ::close(out);
  // Reads the head of the closing frame, then drains the connection until the sender closes it.
  // Closing with unread data could reset the connection under the sender.
  read_exact(fd, head, 5);
  char rest;
  while (::recv(fd, &rest, 1, 0) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double>(last - first).count();
}

// The pointers refer to the strings in `argv`, which live until the call returns. The list must
// end in a null pointer, and the program is looked up through PATH.
pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  return pid;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 200;
  const fs::path dir = fs::path("/dev/shm") / ("wavecask-peer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "www");
  const fs::path source = dir / "www" / "source.bin";
  {
    // The enclosing block destroys the stream, and so flushes the file, before its size is read
    // below.
    std::ofstream out(source, std::ios::binary);
    std::mt19937_64 generator(7);
    // 131,072 words of 8 bytes make 1 MiB, so the default of 200 means 200 writes and 209,715,200
    // bytes. The fixed seed gives the same content on each run.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < megabytes << 20; written += block.size() * 8) {
      for (auto& word : block) word = generator();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const std::uint64_t bytes = fs::file_size(source);

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 4);
  // The port was left at 0 for the system to choose one; this call reads back which it was.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);

  const int nginx_port = port + 1;
  // The temporary stream closes at the end of the statement, so the file is complete before nginx
  // reads it. `daemon off` keeps nginx in the process started here, whose id is needed to stop it.
  std::ofstream(dir / "nginx.conf") << "daemon off; pid " << (dir / "nginx.pid").string() << "; error_log "
                                    << (dir / "error.log").string() << ";\nevents {}\nhttp { access_log off; sendfile on;"
                                    << " server { listen 127.0.0.1:" << nginx_port << "; root " << (dir / "www").string()
                                    << "; } }\n";
  pid_t nginx = spawn({"nginx", "-c", (dir / "nginx.conf").string(), "-p", dir.string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  wc::peer::TransferContext context;
  context.may_send = [](const fs::path&) { return true; };
  context.sender_name = "bench";
  std::vector<double> peer_rates, curl_rates;
  for (int round = 0; round < 5; ++round) {
    double seconds = 0;
    // The socket is already listening, so the sender may connect before the thread reaches
    // `accept`. `seconds` may be read only after the join.
    std::thread receiver([&] { seconds = receive_one(listener, dir / "peer.bin"); });
    auto sent = wc::peer::peer_send({{"T", "A", "B", std::nullopt, 1, source.string()}}, std::nullopt,
                                    {"127.0.0.1", port}, context);
    receiver.join();
    if (!sent) {
      std::fprintf(stderr, "peer_send: %s\n", sent.error().text().c_str());
      return 1;
    }
    peer_rates.push_back(static_cast<double>(bytes) / seconds / 1e9);

    std::string command = "curl -s -o " + (dir / "curl.bin").string() +
                          " -w '%{time_starttransfer} %{time_total}' http://127.0.0.1:" + std::to_string(nginx_port) +
                          "/source.bin";
    FILE* pipe = ::popen(command.c_str(), "r");
    double start = 0, total = 0;
    if (!pipe || std::fscanf(pipe, "%lf %lf", &start, &total) != 2) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    ::pclose(pipe);
    // Subtracting the time to the first byte leaves the same span the receiver measures. For
    // 209,715,200 bytes, 0.1 s means 2.10 GB/s.
    curl_rates.push_back(static_cast<double>(bytes) / (total - start) / 1e9);
    std::printf("round %d: peer %.2f GB/s, curl %.2f GB/s\n", round + 1, peer_rates.back(), curl_rates.back());
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);

  const double peer = median(peer_rates), curl = median(curl_rates);
  // Each round overwrites both copies, so the check covers those of the last round. It alone
  // decides the exit code; a missed speed goal does not.
  const std::string want = file_sha256(source);
  const bool same = file_sha256(dir / "peer.bin") == want && file_sha256(dir / "curl.bin") == want;
  std::printf("%llu MB: peer_send median %.2f GB/s, curl from nginx median %.2f GB/s, ratio %.2f (goal >= 0.8); "
              "copies %s\n",
              static_cast<unsigned long long>(megabytes), peer, curl, peer / curl, same ? "identical" : "DIFFER");
  fs::remove_all(dir);
  return same ? 0 : 1;
}
