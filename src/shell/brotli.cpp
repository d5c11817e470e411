/*
 * Decompresses a buffer held wholly in memory, growing the output chunk by chunk until the decoder
 * reports the end, an error, or the limit is passed.
 */
#include "shell/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

#include "shell/codes.hpp"

namespace wc::shell {

namespace {
struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

Result<std::string> brotli_decompress(std::span<const std::uint8_t> packed, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail(codes::kDecompressFailed, "out of memory");

  std::string out;
  const std::uint8_t* next_in = packed.data();
  std::size_t avail_in = packed.size();
  for (;;) {
    const std::size_t chunk = 64 * 1024;
    const std::size_t used = out.size();
    out.resize(used + chunk);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    std::size_t avail_out = chunk;
    auto rc = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                            &next_out, nullptr);
    // Drops the unfilled part of the chunk: with 1000 bytes left over, 64536 of the 65536 stay.
    // The limit test below relies on this true size.
    out.resize(used + chunk - avail_out);
    // Tested before success, so a finished stream that is too large is refused as well.
    if (out.size() > limit) return fail(codes::kDecompressFailed, "too large");
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The decoder was given the whole input at the start, so asking for more means the stream was
    // cut short.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail(codes::kDecompressFailed, "truncated");
    return fail(codes::kDecompressFailed,
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace wc::shell
