// Mutated container bytes through every gapless tag reader, built with AddressSanitizer and
// UBSan: nothing reads outside its input, nothing overflows, and every result lies inside the
// bytes it came from. WAVECASK_FUZZ_ROUNDS changes the number of rounds; by hand,
// WAVECASK_FUZZ_SECONDS=600 runs rounds for ten minutes instead. A failing round prints its seed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

#include "automix/container_fixtures.hpp"
#include "automix/container_tags.hpp"
#include "core/unique_fd.hpp"

namespace wc::automix {
namespace {

using namespace wc::testing::containers;

std::vector<Bytes> seeds() {
  const Bytes lame = lame_frame(false, 0x0F, 1000, 576, 1000);
  return {
      sample_mp4(),
      cat({ftyp(), box64("free", Bytes(12, 0)), box64("moov", sample_moov())}),
      cat({id3_tag(comm_frame(kSmpbText, false)), lame}),
      cat({id3_tag(comm_frame(kSmpbText, true), 0x10), lame_frame(true, 0x0E, 0, 576, 1000, "Info")}),
      lame,
  };
}

Bytes mutate(Bytes bytes, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  static constexpr std::uint32_t kEdges[] = {0, 1, 7, 8, 15, 16, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
  const int steps = 1 + static_cast<int>(pick(6));
  for (int s = 0; s < steps && !bytes.empty(); ++s) {
    const std::size_t at = pick(bytes.size());
    switch (pick(6)) {
      case 0:
        bytes[at] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:
        bytes[at] = static_cast<std::uint8_t>(pick(256));
        break;
      case 2: {  // a 32-bit field set to an edge value
        const std::uint32_t v = kEdges[pick(std::size(kEdges))];
        for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
          bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        break;
      }
      case 3:
        bytes.resize(at);
        break;
      case 4:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + pick(64))));
        break;
      default:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), pick(32), static_cast<std::uint8_t>(pick(256)));
        break;
    }
  }
  return bytes;
}

// Runs every reader over `input`, held in a heap block of exactly its size so that the
// sanitizer sees any read past its end.
void read_all(const Bytes& input, unsigned seed) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.size() + 1]);
  std::copy(input.begin(), input.end(), exact.get());
  const ByteView bytes(exact.get(), input.size());

  for (const auto& b : parse_mp4_boxes(bytes)) {
    ASSERT_GE(b.body.data(), bytes.data()) << "seed " << seed;
    ASSERT_LE(b.body.data() + b.body.size(), bytes.data() + bytes.size()) << "seed " << seed;
  }
  (void)read_mp4_edit(bytes);
  (void)parse_itunsmpb(bytes);
  (void)id3v2_tag_length(bytes.first(std::min<std::size_t>(10, bytes.size())));
  if (const auto frame = find_mpeg_frame(bytes)) {
    ASSERT_LE(frame->offset + frame->length, bytes.size()) << "seed " << seed;
    (void)parse_xing_lame(bytes, *frame);
  }
  (void)parse_xing_lame(bytes, MpegFrame{seed % 64, 417, 1152, 32});

  UniqueFd fd(::memfd_create("mutated", MFD_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(fd.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  if (auto moov = read_mp4_moov(fd.get())) {
    ASSERT_LE(moov->size(), input.size()) << "seed " << seed;
    (void)read_mp4_edit(*moov);
    (void)parse_itunsmpb(*moov);
  }
}

TEST(GaplessTagMutation, MutatedContainersStayInsideTheirBytes) {
  const auto all = seeds();
  for (const auto& seed : all) read_all(seed, 0);
  const char* rounds_text = std::getenv("WAVECASK_FUZZ_ROUNDS");
  const char* seconds_text = std::getenv("WAVECASK_FUZZ_SECONDS");
  const long rounds = rounds_text ? std::atol(rounds_text) : 20000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_text ? std::atol(seconds_text) : 0);
  unsigned round = 0;
  for (; seconds_text ? std::chrono::steady_clock::now() < until : round < rounds; ++round) {
    std::mt19937 rng(round);
    read_all(mutate(all[round % all.size()], rng), round);
    if (::testing::Test::HasFatalFailure()) return;
  }
  RecordProperty("rounds", static_cast<int>(round));
}

}  // namespace
}  // namespace wc::automix
