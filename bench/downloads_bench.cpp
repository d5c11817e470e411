// Download queue overhead on 50 small local files served from 127.0.0.1, against Debian's yt-dlp:
//   sequence     yt-dlp once per URL, one after another, with the worker's arguments (the peer)
//   queue 1 / 5  the queue with analysed items at concurrency 1 and 5
//   parallel 5   five direct runs at a time
//   one run      one yt-dlp run on all 50 URLs (for information)
// plus the application's own CPU per item and the yt-dlp runs per quick-added item.
// Goals: queue at 5 takes at most 0.5x the sequence on four or more cores; the queue adds under
// 5 % (concurrency 1 against the sequence, 5 against the parallel runs).
// Run: build/bench/bench_downloads
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "core/process.hpp"
#include "core/tools.hpp"
#include "downloads/items.hpp"
#include "downloads/queue.hpp"
#include "downloads/sites.hpp"
#include "downloads/ytdlp.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace wc;
using namespace wc::downloads;
using Steady = std::chrono::steady_clock;

namespace {

int kFiles = 50;  // the first argument may ask for fewer

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Adds user and system time, so 1 s plus 0 s with 250000 and 50000 microseconds gives 1.3. With
// RUSAGE_SELF the sum covers all threads of this process but none of the programs it starts, which
// keeps yt-dlp's own work out of the figure.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The number goes into both the path and v, so no two URLs are alike: n = 3 gives
// /v/f3.mp4?v=10000000003. The large base keeps v at eleven digits, the length of a YouTube video
// id.
std::string url_of(const wc::testing::FakeHttpServer& server, int n) {
  return server.base_url() + "/v/f" + std::to_string(n) + ".mp4?v=" + std::to_string(10000000000 + n);
}

// Direct runs and queue runs both build their items here, so the two sides are compared on equal
// input.
DlItem item_for(const std::string& url, int n) {
  NewItem input;
  input.url = url;
  input.kind = DlKind::video;
  input.format = "mp4";
  input.title = "f" + std::to_string(n);
  input.size = 1;
  input.duration = 1;  // as the analysis gives it
  return dl_new_item(input, ConverterSite::youtube, url, new_item_id(), 0);
}

// Blocks until yt-dlp has ended. The temporary folder carries n (t7 for n = 7), so runs that share
// dir at the same time keep their partial files apart.
void run_direct(const std::string& url, const fs::path& dir, int n) {
  auto command = ytdlp_youtube_command();
  DlItem item = item_for(url, n);
  RunPaths paths{dir, dir / ("t" + std::to_string(n)), dir / ("t" + std::to_string(n)) / "filepath.txt", std::nullopt};
  if (auto ffmpeg = ffmpeg_path()) paths.ffmpeg_dir = ffmpeg->parent_path();
  fs::create_directories(paths.temp_dir);
  // site_config() is read here on each run, so main must have set the local server's address
  // before the first call.
  for (auto& a : download_args(item, paths, 0, site_config())) command->arg(std::move(a));
  (void)run_to_completion(*command);
}

// Returns the wall time and writes this process's CPU seconds to cpu, which must not be null. urls
// needs at least kFiles entries. Each call wants a root of its own, as the state file and the
// outputs lie under it.
double run_queue(const std::vector<std::string>& urls, const fs::path& root, std::uint32_t concurrency, double* cpu) {
  QueueEnvironment env;
  env.state_file = root / "downloader.json";
  env.temp_root = root / "tmp";
  env.video_dir = [root] { return root / "Videos"; };
  env.audio_dir = [root] { return root / "Music"; };
  auto queue = std::make_shared<DownloadQueue>(env);
  queue->set_options(concurrency, 0);
  std::vector<DlItem> items;
  for (int n = 0; n < kFiles; ++n) items.push_back(item_for(urls[n], n));
  // Both readings start after the items are built, so only the queue's work is measured.
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  const auto start = Steady::now();
  queue->enqueue(items);
  for (;;) {
    auto snap = queue->snapshot();
    // A failed item counts as finished too, otherwise one failure would keep the loop going
    // forever. The 50 ms sleep means the elapsed time can run over by about that much.
    if (std::all_of(snap.items.begin(), snap.items.end(), [](const DlItem& i) { return i.state == DlState::done || i.state == DlState::failed; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Taken before shut_down, so stopping the queue is not part of the figure.
  const double elapsed = seconds_since(start);
  *cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  queue->shut_down();
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max lifts that and negative values to 1, so the
  // divisions by kFiles stay valid.
  if (argc > 1) kFiles = std::max(1, std::atoi(argv[1]));
  wc::testing::TempRoot root;
  set_tool_search(ToolSearch{{}, {}, std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string()});
  const fs::path media = root.path() / "media.mp4";
  // One second at 5 frames per second and 64x48 makes a tiny file, so the times show the cost of
  // starting and managing runs rather than of moving data.
  auto made = run_to_completion(hidden_command("ffmpeg").arg("-loglevel").arg("error").arg("-y").arg("-f").arg("lavfi")
                                    .arg("-i").arg("testsrc=size=64x48:rate=5").arg("-t").arg("1").arg("-c:v").arg("libx264")
                                    .arg(media.string()));
  if (!made || !made->succeeded()) {
    std::fprintf(stderr, "ffmpeg could not make the sample\n");
    return 1;
  }
  std::ifstream in(media, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wc::testing::FakeHttpServer server;
  wc::testing::FakeResponse response = wc::testing::FakeResponse::text(body, "video/mp4");
  // The handler holds its own copy of the response and gives the same bytes for any path under
  // /v/.
  server.on_prefix("/v/", [response](const wc::testing::FakeRequest&) { return response; });
  SiteConfig config;
  // The port is known only once the server exists, and the setting must be in place before any
  // download arguments are built.
  config.youtube_domain = "127.0.0.1:" + std::to_string(server.port());
  set_site_config(config);
  std::vector<std::string> urls;
  for (int n = 0; n < kFiles; ++n) urls.push_back(url_of(server, n));

  // Creates the folder if needed but does not empty it, so each phase passes a name of its own.
  auto fresh = [&](const char* name) {
    auto dir = root.path() / name;
    fs::create_directories(dir);
    return dir;
  };

  auto start = Steady::now();
  for (int n = 0; n < kFiles; ++n) run_direct(urls[n], fresh("sequence"), n);
  const double sequence = seconds_since(start);

  start = Steady::now();
  {
    std::vector<std::future<void>> batch;
    std::atomic<int> next{0};
    for (int w = 0; w < 5; ++w)
      batch.push_back(std::async(std::launch::async, [&] {
        // Each next++ hands out an index once, and a worker that finishes early takes the next
        // one. With three files, two of the five workers get 3 or more and leave at once.
        for (int n = next++; n < kFiles; n = next++) run_direct(urls[n], fresh("parallel"), n);
      }));
  }
  const double parallel = seconds_since(start);

  double cpu1 = 0;
  double cpu5 = 0;
  const double queue1 = run_queue(urls, fresh("queue1"), 1, &cpu1);
  const double queue5 = run_queue(urls, fresh("queue5"), 5, &cpu5);

  start = Steady::now();
  {
    auto command = ytdlp_youtube_command();
    // The final "--" ends the options, so whatever follows is read as a URL.
    command->arg("-P").arg("home:" + fresh("one").string()).arg("-o").arg("%(id)s.%(ext)s").arg("--no-warnings").arg("--");
    for (const auto& url : urls) command->arg(url);
    (void)run_to_completion(*command);
  }
  const double one = seconds_since(start);

  // hardware_concurrency may return 0 when the count is unknown.
  std::printf("cores                 %u\n", std::thread::hardware_concurrency());
  std::printf("sequence              %.2f s\n", sequence);
  std::printf("parallel 5 (direct)   %.2f s\n", parallel);
  // A sequence of 20 s and a queue of 21 s print 5.0 %; a negative figure means the queue was
  // faster.
  std::printf("queue concurrency 1   %.2f s  (%.1f %% over the sequence)\n", queue1, (queue1 / sequence - 1) * 100);
  std::printf("queue concurrency 5   %.2f s  (%.1f %% over parallel; %.2fx the sequence)\n", queue5,
              (queue5 / parallel - 1) * 100, queue5 / sequence);
  std::printf("one run, 50 URLs      %.2f s\n", one);
  // Seconds over all items become milliseconds per item: 0.25 s over 50 files is 5 ms.
  std::printf("application CPU/item  %.2f ms (c1), %.2f ms (c5)\n", cpu1 / kFiles * 1000, cpu5 / kFiles * 1000);
  std::printf("yt-dlp runs per analysed item: 1; per quick-added item: 2 (information, download)\n");
  return 0;
}
