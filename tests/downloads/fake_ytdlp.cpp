/*
 * Puts a Python script in yt-dlp's place and steers it through files in a control folder. The
 * script logs its arguments there, derives a word from the link and looks for files of that name
 * to decide what to print, deliver or fail with. The methods write those files before a run and
 * read the log afterwards, so the folder is all that the test and the script share. A FakeYtdlp
 * has to be constructed before the code under test looks for its tools.
 */
#include "fake_ytdlp.hpp"

#include <fstream>

#include "core/tools.hpp"
#include "testing/temp_root.hpp"

namespace wc::downloads::testing {

namespace {
// The control folder is found from the script's own path: root/bin/yt-dlp leads to root/control.
// Prepared answers come first, then the built-in failures, then "-J", then a download. Prepared
// media is written whole; otherwise the part file grows by 100 bytes up to 1000, going on from
// what is there, so a part of 300 bytes next reports 400. Words that begin with "block" wait at
// 300 bytes until the release file exists.
constexpr const char* kScript = R"PY(#!/usr/bin/env python3
import json, os, sys, time
CTL = sys.argv[0].rsplit("/", 2)[0] + "/control"
args = sys.argv[1:]
with open(os.path.join(CTL, "argv.log"), "a") as f:
    f.write(json.dumps(args) + "\n")
url = next((a for a in args if a.startswith("ytsearch")), args[-1])
import re
found = re.search(r"[?&](?:v|list)=([^&]*)", url)
mode = found.group(1) if found else url.split("?")[0].rstrip("/").split("/")[-1]
fixture = os.path.join(CTL, mode)
if os.path.exists(fixture + ".out") or os.path.exists(fixture + ".err"):
    if os.path.exists(fixture + ".out"):
        sys.stdout.write(open(fixture + ".out").read())
    if os.path.exists(fixture + ".err"):
        sys.stderr.write(open(fixture + ".err").read())
    sys.exit(int(open(fixture + ".code").read()) if os.path.exists(fixture + ".code") else 0)
if mode.rstrip("x") == "nsig":
    print("ERROR: [youtube] x: nsig extraction failed", file=sys.stderr)
    sys.exit(1)
if mode == "fail":
    print("ERROR: [youtube] x: Video unavailable", file=sys.stderr)
    sys.exit(1)
if "-J" in args:
    print(json.dumps({"title": "Title " + mode, "channel": "Chan", "duration": 12, "filesize": 1000, "height": 720}))
    sys.exit(0)
def opt(name, prefix):
    for i, a in enumerate(args[:-1]):
        if a == name and args[i + 1].startswith(prefix):
            return args[i + 1][len(prefix):]
home, temp = opt("-P", "home:"), opt("-P", "temp:")
path_file = args[args.index("after_move:filepath") + 1]
ext = args[args.index("--audio-format") + 1] if "--audio-format" in args else args[args.index("--merge-output-format") + 1]
part = os.path.join(temp, "Title %s.%s.part" % (mode, ext))
final = os.path.join(home, "Title %s.%s" % (mode, ext))
# As yt-dlp does, a file of the final name in the temporary folder counts as finished.
finished = os.path.join(temp, "Title %s.%s" % (mode, ext))
if os.path.exists(finished):
    print("[download] %s has already been downloaded" % finished, flush=True)
    os.rename(finished, final)
    with open(path_file, "a") as f:
        f.write(final + "\n")
    sys.exit(0)
print("[download] Destination: " + part, flush=True)
have = os.path.getsize(part) if os.path.exists(part) else 0
media = fixture + ".media"
if os.path.exists(media):
    body = open(media, "rb").read()
    with open(part, "wb") as f:
        f.write(body)
    print("[download]  50.0% of 2KiB", flush=True)
    print("[download] 100% of 2KiB", flush=True)
    have = 1000
with open(part, "ab") as f:
    while have < 1000:
        if mode.startswith("block") and have >= 300 and not os.path.exists(os.path.join(CTL, "release")):
            time.sleep(0.01)
            continue
        f.write(b"x" * 100)
        f.flush()
        have += 100
        print("WCP %d|1000|NA|500|1" % have, flush=True)
os.rename(part, final)
if "--audio-format" in args:
    print("[ExtractAudio] Destination: " + final, flush=True)
with open(path_file, "a") as f:
    f.write(final + "\n")
)PY";
}  // namespace

// The control folder must exist before the first run, since the script opens its log there at
// once. The script also needs the execute permission to be started as a program. No search path is
// set, so a test that needs FFmpeg as well has to set the tool search again afterwards.
FakeYtdlp::FakeYtdlp(const std::filesystem::path& root) : control_(root / "control") {
  std::filesystem::create_directories(control_);
  const auto bin = root / "bin";
  wc::testing::write_file(bin / "yt-dlp", kScript);
  std::filesystem::permissions(bin / "yt-dlp", std::filesystem::perms::owner_all);
  set_tool_search(ToolSearch{{}, bin, std::nullopt});
}

// Every line is the JSON list of one run's arguments, oldest first. Before the first run there is
// no log, the stream fails to open and the list is empty.
std::vector<std::vector<std::string>> FakeYtdlp::runs() const {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(control_ / "argv.log");
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// The word must be what the script reads from the link: the v or list parameter, or else the last
// part of the path. A later call for the same word replaces the file.
void FakeYtdlp::serve_media(const std::string& word, const std::filesystem::path& file) const {
  std::filesystem::copy_file(file, control_ / (word + ".media"), std::filesystem::copy_options::overwrite_existing);
}

// The file stays, so later downloads with a "block" word no longer wait either.
void FakeYtdlp::release() const { wc::testing::write_file(control_ / "release", "go"); }

// The error file is written even when it is empty, because its presence makes the script give this
// answer. That check comes before the media, so an answer outranks serve_media for the same word.
void FakeYtdlp::answer(const std::string& word, const std::string& out, const std::string& err, int code) const {
  if (!out.empty()) wc::testing::write_file(control_ / (word + ".out"), out);
  wc::testing::write_file(control_ / (word + ".err"), err);
  wc::testing::write_file(control_ / (word + ".code"), std::to_string(code));
}

}  // namespace wc::downloads::testing
