/*
 * Makes the audio files and pictures the library tests work on, and reads audio files back for
 * checking. FFmpeg generates the sound and images, while Python scripts using mutagen embed
 * pictures and report tags, so results are checked by a reader other than FFmpeg. Pictures travel
 * between functions as byte strings, with short-lived files in the app's temporary folder. Those
 * files have fixed names, so calls that use the same name must not overlap.
 */
#include "audio_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <fstream>

#include "core/folders.hpp"
#include "core/process.hpp"
#include "testing/ffmpeg_run.hpp"
#include "core/tools.hpp"

namespace wc::library::testing {
namespace fs = std::filesystem;
namespace {

// Debian's python3 has mutagen; a python3 earlier on PATH may not.
fs::path python() {
  if (fs::exists("/usr/bin/python3")) return "/usr/bin/python3";
  return "python3";
}

// The script is passed with -c, so the arguments start at sys.argv[1]. A failure marks the test as
// failed but doesn't stop it: the caller gets whatever was printed, or an empty string if the
// program could not be run.
std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  auto command = hidden_command(python());
  command.arg("-c").arg(script);
  for (const auto& a : args) command.arg(a);
  auto run = run_to_completion(command);
  EXPECT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error().text());
  return run ? run->stdout_bytes : std::string();
}

using wc::testing::run_ffmpeg;

// The picture's first bytes decide its type: a PNG signature means PNG, anything else is labelled
// JPEG. MP4 covers have no field for kind or description, so both are ignored for .m4a. FLAC takes
// a picture block directly, while other files such as Ogg get the same block base64-encoded in a
// comment. Pictures already in .m4a, FLAC and Ogg files are kept and the new one is added.
constexpr const char* kEmbed = R"(
import base64, sys
from mutagen import File
from mutagen.flac import Picture, FLAC
from mutagen.id3 import ID3, APIC
from mutagen.mp4 import MP4, MP4Cover
path, picture_path, kind, desc = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
data = open(picture_path, 'rb').read()
mime = 'image/png' if data.startswith(b'\x89PNG') else 'image/jpeg'
low = path.lower()
if low.endswith('.mp3'):
    tags = ID3(path)
    tags.add(APIC(encoding=3, mime=mime, type=kind, desc=desc, data=data))
    tags.save(v2_version=3)
elif low.endswith('.m4a'):
    f = MP4(path)
    fmt = MP4Cover.FORMAT_PNG if mime == 'image/png' else MP4Cover.FORMAT_JPEG
    f['covr'] = list(f.get('covr', [])) + [MP4Cover(data, imageformat=fmt)]
    f.save()
else:
    p = Picture(); p.type = kind; p.mime = mime; p.desc = desc; p.data = data
    f = File(path)
    if isinstance(f, FLAC):
        f.add_picture(p)
    else:
        f['metadata_block_picture'] = list(f.get('metadata_block_picture', [])) + [base64.b64encode(p.write()).decode()]
    f.save()
)";

// Prints one JSON object whose tag names are the same for every container, so tests need not know
// the format. In .m4a files a track of (3, 12) reads "3/12" and (3, 0) reads "3"; their pictures
// are reported as type 3 without description. Picture data appears only as a SHA-256 in hex, to be
// compared with sha256_hex.
constexpr const char* kInspect = R"(
import base64, hashlib, json, sys
from mutagen import File
from mutagen.flac import Picture, FLAC
from mutagen.mp4 import MP4, MP4Cover
path = sys.argv[1]
f = File(path)
tags, pictures = {}, []
def picture(kind, mime, desc, data):
    pictures.append({'type': kind, 'mime': mime, 'desc': desc, 'sha256': hashlib.sha256(data).hexdigest()})
low = path.lower()
if low.endswith('.mp3'):
    t = f.tags or {}
    names = {'TIT2': 'title', 'TPE1': 'artist', 'TALB': 'album', 'TPE2': 'albumartist', 'TCOM': 'composer',
             'TCON': 'genre', 'TYER': 'date', 'TDRC': 'date', 'TRCK': 'track', 'TPOS': 'disc', 'TCMP': 'compilation'}
    for key, frame in t.items():
        short = key.split(':')[0]
        if short in names: tags[names[short]] = str(frame.text[0])
        elif short == 'COMM': tags['comment'] = str(frame.text[0])
        # FFmpeg writes these two as user text frames.
        elif short == 'TXXX' and frame.desc in ('comment', 'compilation'): tags[frame.desc] = str(frame.text[0])
        elif short == 'APIC': picture(frame.type, frame.mime, frame.desc, frame.data)
elif low.endswith('.m4a'):
    t = f.tags or {}
    names = {'\xa9nam': 'title', '\xa9ART': 'artist', '\xa9alb': 'album', 'aART': 'albumartist',
             '\xa9wrt': 'composer', '\xa9gen': 'genre', '\xa9day': 'date', '\xa9cmt': 'comment'}
    for key, value in t.items():
        if key in names: tags[names[key]] = str(value[0])
        elif key == 'trkn': tags['track'] = '%d/%d' % value[0] if value[0][1] else str(value[0][0])
        elif key == 'disk': tags['disc'] = '%d/%d' % value[0] if value[0][1] else str(value[0][0])
        elif key == 'cpil': tags['compilation'] = '1' if value else '0'
        elif key == 'covr':
            for c in value:
                picture(3, 'image/png' if c.imageformat == MP4Cover.FORMAT_PNG else 'image/jpeg', '', bytes(c))
else:
    t = f.tags or {}
    names = {'title': 'title', 'artist': 'artist', 'album': 'album', 'album_artist': 'albumartist',
             'albumartist': 'albumartist', 'composer': 'composer', 'genre': 'genre', 'date': 'date',
             'tracknumber': 'track', 'track': 'track', 'discnumber': 'disc', 'disc': 'disc',
             'comment': 'comment', 'description': 'comment', 'compilation': 'compilation'}
    for key, values in t.items():
        key = key.lower()
        if key in names: tags[names[key]] = values[0]
        elif key == 'metadata_block_picture':
            for v in values:
                p = Picture(base64.b64decode(v)); picture(p.type, p.mime, p.desc, p.data)
    if isinstance(f, FLAC):
        for p in f.pictures: picture(p.type, p.mime, p.desc, p.data)
print(json.dumps({'tags': tags, 'pictures': pictures}))
)";

}  // namespace

// The extension of the path decides the container and codec, and its folder must already exist.
fs::path make_tone(const fs::path& path, const Metadata& metadata) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  for (const auto& [key, value] : metadata) args.insert(args.end(), {"-metadata", key + "=" + value});
  // FFmpeg applies options to the file that follows them, so the output path has to come after the
  // metadata.
  args.push_back(path.string());
  run_ffmpeg(args);
  return path;
}

// Variants repeat after three: 0 is red, 1 is blue, 2 is green, and 3 gives red again. The variant
// must not be negative, since it ends up as an array index.
std::string make_picture(const std::string& extension, int variant) {
  const auto path = app_temp_dir() / ("picture-" + std::to_string(variant) + "." + extension);
  const std::array<const char*, 3> colours{"red", "blue", "green"};
  // A test pattern with a coloured box, so the picture is well over 512 bytes and differs by variant.
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x96:rate=1", "-vf",
              std::string("drawbox=x=10:y=10:w=40:h=40:t=fill:color=") + colours[variant % 3], "-frames:v", "1",
              path.string()});
  auto bytes = read_bytes(path);
  fs::remove(path);
  return bytes;
}

// Strong noise hardly compresses in a lossless PNG, which is what makes the file large.
std::string make_large_picture() {
  const auto path = app_temp_dir() / "large.png";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=400x400:rate=1", "-vf", "noise=alls=100:allf=t", "-frames:v", "1",
              path.string()});
  auto bytes = read_bytes(path);
  fs::remove(path);
  return bytes;
}

// Changes the audio file in place.
void embed_picture(const fs::path& audio, const std::string& bytes, int type, const std::string& description) {
  const auto picture = app_temp_dir() / "embed.bin";
  {
    // The inner block closes the stream, so all bytes are on disk before Python opens the file.
    std::ofstream out(picture, std::ios::binary);
    out << bytes;
  }
  run_python(kEmbed, {audio.string(), picture.string(), std::to_string(type), description});
  fs::remove(picture);
}

nlohmann::json inspect(const fs::path& audio) {
  auto text = run_python(kInspect, {audio.string()});
  // With exceptions off, bad JSON gives a discarded value, so the check below can show the text
  // that Python printed.
  auto json = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << text;
  return json;
}

std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // The buffer fits the largest digest OpenSSL has; length comes back as 32 for SHA-256, and only
  // that many bytes are turned into hex.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF becomes "af". Lower case matches Python's
    // hexdigest.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::string read_bytes(const fs::path& path) {
  // Binary mode and the stream buffer iterators keep every byte, whitespace included. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace wc::library::testing
