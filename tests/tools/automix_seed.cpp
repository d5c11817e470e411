// Writes the analysis store of a test root (WAVECASK_TEST_ROOT) for the given files with the
// application's own decoder, analyzer and writer, and prints each analysis as one JSON line.
//   automix_seed <rate> <file>...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "automix/analyzer.hpp"
#include "automix/store_file.hpp"
#include "automix/warm.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: automix_seed <rate> <file>...\n", stderr);
    return 2;
  }
  const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  wc::automix::AnalysisEntries entries;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    auto signature = wc::automix::automix_file_signature(path);
    auto source = wc::automix::warm_decode(path, rate, [] { return false; });
    auto analysis = source ? wc::automix::automix_analyze(*source) : std::nullopt;
    if (!signature || !analysis) {
      std::fprintf(stderr, "no analysis of %s\n", path.c_str());
      return 1;
    }
    std::printf("{\"path\":\"%s\",\"key\":%lld,\"keyClarity\":%.4f,\"bpm\":%.2f}\n", path.c_str(),
                static_cast<long long>(analysis->key), analysis->key_clarity, analysis->bpm);
    entries[path] = {*signature, wc::automix::unix_time_secs_f64(), *analysis};
  }
  auto file = wc::automix::store_file_path(wc::automix::default_store_folder());
  if (!wc::automix::write_store_file(file, entries)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  return 0;
}
