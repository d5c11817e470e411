/*
 * Turns a picture address into a file in the artwork cache folder. A request becomes a size step
 * and a hashed key, is answered from disk when a file with that key exists, and is otherwise
 * fetched, rendered and written under a lock for that key. Rendering reads the dimensions from the
 * raw header before a decoder gets the bytes, then decodes, turns, shrinks and re-encodes as
 * needed. The clean-up goes through the same folder by file age and also removes leftover episode
 * part files from the music folder.
 */
#include "podcasts/artwork.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/fetch_limiter.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/white_space.hpp"
#include "podcasts/fetch.hpp"
#include "podcasts/text.hpp"

namespace fs = std::filesystem;

namespace wc::podcasts {
namespace {

// Must stay ascending: artwork_size_step returns the first entry that is large enough.
constexpr std::array<std::uint32_t, 9> kSizes{64, 96, 128, 192, 256, 384, 512, 768, 1024};
// Lookup order when several files share a key; rendering itself writes only "jpg" and "png".
constexpr std::array<const char*, 7> kFoundExtensions{"jpg", "png", "webp", "gif", "avif", "bmp", "ico"};
constexpr std::uint32_t kMaxSide = 12000;
// Compared with width * height * 4, so it bites before kMaxSide does on square pictures: 10033 x
// 10033 passes, 12000 x 12000 needs 576,000,000 bytes and is refused.
constexpr std::uint64_t kMaxDecoderBytes = 402'653'184;

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, GObjectUnref>;

bool is_png(std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }
bool is_jpeg(std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }

// Big-endian read without a bounds check, so the caller must know that i + 3 is inside. The cast
// to uint8_t comes first because a signed char of 0x80 or more would otherwise fill the upper bits
// with ones.
std::uint32_t be32(std::string_view b, std::size_t i) {
  return (std::uint32_t(std::uint8_t(b[i])) << 24) | (std::uint32_t(std::uint8_t(b[i + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[i + 2])) << 8) | std::uint32_t(std::uint8_t(b[i + 3]));
}
std::uint32_t be16(std::string_view b, std::size_t i) {
  return (std::uint32_t(std::uint8_t(b[i])) << 8) | std::uint32_t(std::uint8_t(b[i + 1]));
}

Pixbuf decode(std::string_view bytes, const char* type) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new_with_type(type, &error));
  if (!loader) {
    if (error) g_error_free(error);
    return nullptr;
  }
  // A failed write has already set `error`, and GLib wants an unset error for the next call, so
  // the close then gets null.
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), &error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (error) g_error_free(error);
  if (!written || !closed) return nullptr;
  // The loader owns this pixbuf; the extra reference keeps it alive when the loader is released on
  // return.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return nullptr;
  return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// An alpha channel alone does not count: the scan stops at the first pixel whose alpha is below
// 255, so a fully opaque PNG can still become a JPEG.
bool has_visible_transparency(GdkPixbuf* pixbuf) {
  if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4) return false;
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (pixels[y * stride + x * 4 + 3] < 255) return true;
  return false;
}

// Drops the alpha bytes without blending, which loses nothing visible because the caller has
// already ruled out transparency. A pixbuf without alpha comes back as a second reference, not a
// copy.
Pixbuf without_alpha(GdkPixbuf* pixbuf) {
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  Pixbuf rgb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  if (!rgb) return nullptr;
  // Rows may be padded, so each pixbuf is addressed through its own stride rather than width times
  // channels.
  const int in_stride = gdk_pixbuf_get_rowstride(pixbuf), out_stride = gdk_pixbuf_get_rowstride(rgb.get());
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
  guchar* out = gdk_pixbuf_get_pixels(rgb.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) out[y * out_stride + x * 3 + c] = in[y * in_stride + x * 4 + c];
  return rgb;
}

std::optional<std::string> encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // The quality option belongs to the JPEG saver, so the PNG call passes none.
  const bool saved = std::string_view(type) == "jpeg"
                         ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, "quality", "85", nullptr)
                         : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  if (error) g_error_free(error);
  if (!saved) return std::nullopt;
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// Gives a file name of fixed length and plain characters for any address: 32 digest bytes become
// 64 digits, high half first, so 0xA7 is written "a7".
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// One lock per key while requests for it run; the entry goes when its last user leaves.
class KeyLocks {
 public:
  // Returns the mutex unlocked. The caller's copy of the pointer is what release counts, so it
  // must be kept until then.
  std::shared_ptr<std::mutex> acquire(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto& entry = locks_[key];
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
  }
  void release(const std::string& key, std::shared_ptr<std::mutex>& lock) {
    std::lock_guard guard(mutex_);
    auto it = locks_.find(key);
    // The map holds one reference and each user one. A lone user makes 2, so the entry goes; with
    // a second user it is 3 and stays.
    if (it != locks_.end() && it->second.use_count() < 3) locks_.erase(it);
    // Dropped while the guard is still held, so the next release sees the lower count. After the
    // guard, two last users could both count 3 and leave the entry behind.
    lock.reset();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

KeyLocks& key_locks() {
  static KeyLocks locks;
  return locks;
}

FetchLimiter& fetch_slots() {
  static const auto limiter = fetch_limiter();
  return *limiter;
}

// True for empty text; is_uuid_text checks the lengths first.
bool is_hex_text(std::string_view s) {
  for (const char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Accepts 32 bare digits or the 8-4-4-4-12 form, the latter also in braces. The prefix is removed
// before the braces, so both may appear together, but a prefix in mixed case is refused.
bool is_uuid_text(std::string_view s) {
  if (s.size() > 9 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:")) s.remove_prefix(9);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() == 32) return is_hex_text(s);
  if (s.size() != 36) return false;
  for (std::size_t i : {8u, 13u, 18u, 23u})
    if (s[i] != '-') return false;
  return is_hex_text(s.substr(0, 8)) && is_hex_text(s.substr(9, 4)) && is_hex_text(s.substr(14, 4)) &&
         is_hex_text(s.substr(19, 4)) && is_hex_text(s.substr(24, 12));
}

// Looks at the entry itself and not at a link's target, so links and folders are never old. A time
// in the future, or an age exactly equal to the limit, does not count either.
bool older_than(const fs::path& path, fs::file_time_type now, std::chrono::seconds age) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const auto written = fs::last_write_time(path, ec);
  if (ec || written > now) return false;
  return now - written > age;
}

}  // namespace

fs::path podcast_artwork_dir() {
  auto dir = local_cache_dir() / "PodcastArtwork";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

// 100 gives 128 and 128 stays 128, while anything above 1024 gives 1024, so the result can be
// smaller than the request.
std::uint32_t artwork_size_step(std::uint32_t px) {
  for (auto size : kSizes)
    if (size >= px) return size;
  return kSizes.back();
}

// The size is used as given: pass a value from artwork_size_step, or nearby pixel counts would
// each get a file of their own.
std::string podcast_artwork_key(std::string_view url, std::uint32_t size) {
  return sha256_hex(trim_white_space(url)) + "_" + std::to_string(size);
}

std::optional<fs::path> podcast_artwork_find(const fs::path& folder, std::string_view key) {
  for (const char* ext : kFoundExtensions) {
    auto path = folder / (std::string(key) + "." + ext);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_header_size(std::string_view b) {
  if (is_png(b)) {
    // Signature, chunk length and "IHDR" fill the first 16 bytes; width and height follow, four
    // bytes each, which makes 24 the least that can be read.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return std::pair{be32(b, 16), be32(b, 20)};
  }
  if (!is_jpeg(b)) return std::nullopt;
  // Walks the JPEG segments from just after the start marker until a frame header gives the
  // dimensions.
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (std::uint8_t(b[i]) != 0xFF) return std::nullopt;
    const auto marker = std::uint8_t(b[i + 1]);
    // Extra 0xFF bytes may pad the space before a marker code, so move on by one and look again.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone with no length field; reading one would misplace the walk.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const auto length = be16(b, i + 2);
    // C4, C8 and CC lie in the frame range but do not start a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 9 > b.size()) return std::nullopt;
      // Marker, length and precision take five bytes, then comes height at i + 5 and width at i +
      // 7, so the pair is read in reverse.
      return std::pair{be16(b, i + 7), be16(b, i + 5)};
    }
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 leads
    // to 20.
    i += 2 + length;
  }
  return std::nullopt;
}

std::optional<RenderedPicture> podcast_artwork_render(std::string_view bytes, std::uint32_t px) {
  const bool png = is_png(bytes);
  if (!png && !is_jpeg(bytes)) return std::nullopt;
  const auto header = picture_header_size(bytes);
  if (!header || header->first == 0 || header->second == 0 || header->first > kMaxSide ||
      header->second > kMaxSide || std::uint64_t(header->first) * header->second * 4 > kMaxDecoderBytes)
    return std::nullopt;
  auto pixbuf = decode(bytes, png ? "png" : "jpeg");
  if (!pixbuf) return std::nullopt;
  const char* orientation = gdk_pixbuf_get_option(pixbuf.get(), "orientation");
  const bool upright = !orientation || std::string_view(orientation) == "1";
  const auto w = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
  const auto h = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
  // Only here do the original bytes survive; every later path encodes anew.
  if (w <= px && h <= px && upright) return RenderedPicture{std::string(bytes), png ? "png" : "jpg"};

  Pixbuf turned(upright ? GDK_PIXBUF(g_object_ref(pixbuf.get())) : gdk_pixbuf_apply_embedded_orientation(pixbuf.get()));
  if (!turned) return std::nullopt;
  // Measured again because a quarter turn swaps width and height.
  const auto tw = static_cast<double>(gdk_pixbuf_get_width(turned.get()));
  const auto th = static_cast<double>(gdk_pixbuf_get_height(turned.get()));
  if (tw > px || th > px) {
    // The smaller ratio makes both sides fit: 3000 x 2000 into 600 gives 0.2 and 600 x 400. A very
    // thin picture could round to 0, hence the minimum of 1.
    const double factor = std::min(px / tw, px / th);
    const int nw = std::max(1, static_cast<int>(std::lround(tw * factor)));
    const int nh = std::max(1, static_cast<int>(std::lround(th * factor)));
    turned.reset(gdk_pixbuf_scale_simple(turned.get(), nw, nh, GDK_INTERP_TILES));
    if (!turned) return std::nullopt;
  }
  if (has_visible_transparency(turned.get())) {
    auto encoded = encode(turned.get(), "png");
    if (!encoded) return std::nullopt;
    return RenderedPicture{std::move(*encoded), "png"};
  }
  auto rgb = without_alpha(turned.get());
  if (!rgb) return std::nullopt;
  auto encoded = encode(rgb.get(), "jpeg");
  if (!encoded) return std::nullopt;
  return RenderedPicture{std::move(*encoded), "jpg"};
}

std::optional<fs::path> podcast_artwork(const HttpClient& client, std::string_view url_text, std::uint32_t px) {
  const auto trimmed = trim_white_space(url_text);
  auto url = parse_web_url(trimmed);
  if (!url) return std::nullopt;
  const auto size = artwork_size_step(px);
  const auto folder = podcast_artwork_dir();
  const auto key = podcast_artwork_key(trimmed, size);
  // Looked up without the lock first, so a cached picture never waits for a fetch.
  if (auto found = podcast_artwork_find(folder, key)) return found;

  auto lock = key_locks().acquire(key);
  std::optional<fs::path> answer;
  {
    std::lock_guard hold(*lock);
    // Asked again under the lock, since the request that held it before may just have written the
    // file.
    answer = podcast_artwork_find(folder, key);
    if (!answer) {
      std::optional<FetchedBody> fetched;
      {
        // The permit covers the fetch alone, so rendering does not occupy a slot. It is taken
        // after the key lock, so duplicates wait without using one up.
        auto permit = fetch_slots().acquire();
        fetched = podcast_fetch(client, *url, kPictureTimeLimit, kPictureBodyLimit);
      }
      if (fetched) {
        if (auto picture = podcast_artwork_render(fetched->body, size)) {
          auto target = folder / (key + "." + picture->extension);
          if (write_text_atomic(target, picture->bytes)) answer = std::move(target);
        }
      }
    }
  }
  // Comes after the block so that the mutex is unlocked before its last owner can go. A failure is
  // not remembered, and the next request for the key tries again.
  key_locks().release(key, lock);
  return answer;
}

bool is_episode_part_name(std::string_view name) {
  if (name.size() < 7 || name.front() != '.' || !name.ends_with(".part")) return false;
  // Removes the leading dot and the five characters of ".part": a 42-character name leaves the 36
  // of a dashed UUID.
  return is_uuid_text(name.substr(1, name.size() - 6));
}

void podcast_artwork_cleanup(const fs::path& artwork_dir, const fs::path& music_dir, fs::file_time_type now) {
  std::error_code ec;
  fs::create_directories(artwork_dir, ec);
  // A listing error ends this scan without throwing, and the music folder is still scanned
  // afterwards.
  for (fs::directory_iterator it(artwork_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    const bool temporary = path.extension() == ".tmp";
    if (older_than(path, now, temporary ? std::chrono::seconds(3600) : std::chrono::seconds(5'184'000))) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
  ec.clear();
  for (fs::directory_iterator it(music_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    // The name is tested first, so other music files stay whatever their age; the hour spares
    // downloads that are still being written.
    if (is_episode_part_name(path.filename().string()) && older_than(path, now, std::chrono::seconds(3600))) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
}

}  // namespace wc::podcasts
