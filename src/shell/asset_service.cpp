/*
 * Turns request paths into HttpAnswer values along two separate routes. Embedded front-end files
 * are found in a table filled by the constructor, unpacked through a mutex-guarded cache and
 * copied into the answer's body. Local files pass percent-decoding, the scope check in
 * admitted_path, an open whose result is checked again, and a range plan that picks between the
 * streamed file, a streamed slice of it and a multipart body built in memory. Failures on both
 * routes become bare status answers.
 */
#include "shell/asset_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/url/pct_string_view.hpp>
#include <cerrno>

#include "core/codes.hpp"
#include "shell/brotli.hpp"
#include "shell/byte_ranges.hpp"
#include "shell/launch_secrets.hpp"

namespace wc::shell {

namespace fs = std::filesystem;

namespace {

// The whole front end unpacks to a few MB; keeping it unpacked saves work on every load.
constexpr std::size_t kCacheLimit = std::size_t{16} << 20;

std::optional<std::string> percent_decode(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  return pct->decode();
}

// Successful answers start from this too and then gain their headers and body, so the origin
// header is present whatever the status and a page can also read the failures.
HttpAnswer status_only(unsigned status, std::string_view origin) {
  HttpAnswer a;
  a.status = status;
  a.set_header("Access-Control-Allow-Origin", std::string(origin));
  return a;
}

// Compares whole path components, not characters: the root /music holds /music/a.mp3 but not
// /musicbox/a.mp3. The root itself does not count as inside, since the path must have a component
// left over.
bool inside(const fs::path& path, fs::path root) {
  // A trailing slash ends the root in an empty component that no real path would match, so
  // "/music/" is cut to "/music". The root "/" has no relative part and stays as it is.
  if (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() && p != path.end();
}

// Appends to `out`, which is grown first and filled in place. After a failure `out` keeps its full
// new length with an unread tail, so the caller must discard it.
Status read_exact(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
  auto start = out.size();
  out.resize(start + length);
  std::uint64_t done = 0;
  while (done < length) {
    auto n = ::pread(fd, out.data() + start + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the span did, for example because it shrank after its size
    // was taken; that is a failure, or the loop would never finish.
    if (n <= 0) return fail(wc::codes::kIoFailed, "short read");
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::string content_range(const ByteSpan& s, std::uint64_t size) {
  return "bytes " + std::to_string(s.first) + "-" + std::to_string(s.last) + "/" + std::to_string(size);
}

}  // namespace

std::string_view local_content_type(const fs::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes{{
      {".mp3", "audio/mpeg"},     {".m4a", "audio/mp4"},        {".m4r", "audio/mp4"},
      {".m4b", "audio/mp4"},      {".aac", "audio/aac"},        {".flac", "audio/flac"},
      {".wav", "audio/wav"},      {".ogg", "audio/ogg"},        {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},     {".weba", "audio/webm"},      {".aif", "audio/aiff"},
      {".aiff", "audio/aiff"},    {".wma", "audio/x-ms-wma"},   {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},      {".webm", "video/webm"},      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"}, {".ts", "video/mp2t"},
      {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},      {".png", "image/png"},
      {".webp", "image/webp"},    {".gif", "image/gif"},        {".bmp", "image/bmp"},
      {".avif", "image/avif"},    {".ico", "image/x-icon"},     {".jfif", "image/jpeg"},
  }};
  // The table's keys are lower case and compared exactly, so "A.MP3" has to become ".mp3" first. A
  // name without an extension gives an empty string, which matches no key.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

// Keys and pointers in files_ refer to the caller's table without copying it, so that table must
// outlive the service. If two entries share a path, the first one is kept.
AssetService::AssetService(std::span<const EmbeddedFile> files, AssetScope scope, std::string policy)
    : scope_(std::move(scope)), policy_(std::move(policy)) {
  for (const auto& f : files) files_.emplace(f.path, &f);
}

const EmbeddedFile* AssetService::find_app_file(std::string_view encoded_path) const {
  if (encoded_path.ends_with('/')) encoded_path.remove_suffix(1);
  // A path that is not valid percent-encoding names no file of its own.
  std::string path = percent_decode(encoded_path).value_or(std::string(encoded_path));
  // A request for "/" is empty by now, its only slash having been removed as a trailing one. Other
  // paths lose one leading slash, because the keys below add it back.
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // For "/settings/" the keys tried are "/settings", "/settings.html" and "/settings/index.html".
  // The last key makes an unknown path select the start page instead of a 404.
  for (const auto& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                          std::string("/index.html")}) {
    if (auto it = files_.find(key); it != files_.end()) return it->second;
  }
  return nullptr;
}

// The lock is not held while decompressing, so two threads may unpack the same file at once. Both
// get correct bytes, and only one result enters the cache.
Result<std::shared_ptr<const std::string>> AssetService::unpacked(const EmbeddedFile& file) const {
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(file.path); it != cache_.end()) return it->second;
  }
  auto bytes = brotli_decompress(file.brotli);
  if (!bytes) return std::unexpected(bytes.error());
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  std::lock_guard lock(cache_mutex_);
  // The size test comes before the insertion, and the count grows only if emplace really inserted,
  // so cache_bytes_ matches the cached contents. Nothing is evicted: a file that does not fit is
  // unpacked again on each request.
  if (cache_bytes_ + shared->size() <= kCacheLimit && cache_.emplace(file.path, shared).second)
    cache_bytes_ += shared->size();
  return shared;
}

std::string AssetService::page_policy(std::string_view origin) const {
  std::string ws_origin(origin);
  if (ws_origin.starts_with("http://")) ws_origin.replace(0, 4, "ws");
  return policy_with_connect_source(policy_, ws_origin);
}

HttpAnswer AssetService::app_file(std::string_view encoded_path, std::string_view origin) const {
  const EmbeddedFile* file = find_app_file(encoded_path);
  if (!file) return status_only(404, origin);
  auto bytes = unpacked(*file);
  if (!bytes) return status_only(500, origin);

  HttpAnswer a = status_only(200, origin);
  a.set_header("Content-Type", std::string(file->content_type));
  a.set_header("X-Content-Type-Options", "nosniff");
  if (file->content_type.starts_with("text/html")) a.set_header("Content-Security-Policy", page_policy(origin));
  a.body = **bytes;
  return a;
}

// weakly_canonical accepts a path whose last parts do not exist, so a missing file inside an
// allowed folder is admitted here and turns into a 404 when local_file opens it.
Result<fs::path> AssetService::admitted_path(const fs::path& requested) const {
  if (!requested.is_absolute()) return fail(wc::codes::kInvalidPath, "not absolute");
  std::error_code ec;
  fs::path real = fs::weakly_canonical(requested, ec);
  if (ec) return fail(wc::codes::kInvalidPath, ec.message());

  if (scope_.allowed_folders) {
    for (const auto& folder : scope_.allowed_folders()) {
      // A relative or empty folder would be resolved against the working directory and admit files
      // nobody configured. A folder that fails to resolve is likewise skipped without ending the
      // search.
      if (folder.empty() || !folder.is_absolute()) continue;
      fs::path root = fs::weakly_canonical(folder, ec);
      if (!ec && inside(real, root)) return real;
    }
  }
  // A library track may live anywhere; the library names it, as given or as resolved.
  if (scope_.is_library_track &&
      (scope_.is_library_track(requested.lexically_normal()) || scope_.is_library_track(real)))
    return real;
  return fail(wc::codes::kInvalidPath, "outside the asset folders");
}

HttpAnswer AssetService::local_file(std::string_view encoded_path, std::string_view range_header,
                                    std::string_view origin) const {
  auto decoded = percent_decode(encoded_path);
  // An embedded NUL would end the C string given to open early, so the file opened would not be
  // the path that was checked.
  if (!decoded || decoded->empty() || decoded->front() != '/' ||
      decoded->find('\0') != std::string::npos)
    return status_only(400, origin);

  auto real = admitted_path(fs::path(*decoded));
  if (!real) return status_only(403, origin);

  // The path was resolved without links; O_NOFOLLOW and the check of the opened file's
  // own path below keep a link swapped in meanwhile from leading elsewhere.
  int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return status_only(errno == ENOENT || errno == ENOTDIR ? 404 : 403, origin);
  struct stat st {};
  // Turns away directories, devices and pipes; O_NONBLOCK above keeps the open from hanging on a
  // pipe that has no writer. The descriptor is closed by hand because OpenFile receives it only
  // afterwards.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return status_only(404, origin);
  }
  OpenFile file(fd, static_cast<std::uint64_t>(st.st_size));
  std::error_code ec;
  // O_NOFOLLOW guards only the last component. The kernel's own name for the open descriptor also
  // shows whether a parent folder was replaced by a link after admitted_path ran.
  auto opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || opened != *real) return status_only(403, origin);

  const std::string type(local_content_type(*real));
  const std::uint64_t size = file.size();
  HttpAnswer a = status_only(200, origin);
  a.set_header("Accept-Ranges", "bytes");
  a.set_header("X-Content-Type-Options", "nosniff");

  auto plan = plan_ranges(range_header, size);
  switch (plan.kind) {
    case RangePlan::Kind::whole:
      a.set_header("Content-Type", type);
      a.file = std::move(file);
      return a;
    case RangePlan::Kind::unsatisfiable:
      a.status = 416;
      a.set_header("Content-Range", "bytes */" + std::to_string(size));
      return a;
    case RangePlan::Kind::partial:
      break;
  }

  a.status = 206;
  if (plan.spans.size() == 1) {  // streamed from the file like the whole of it
    const auto& span = plan.spans.front();
    // Narrowing has to come before the move into the answer. Content-Range still needs the full
    // file size, which is why `size` was saved earlier.
    file.narrow(span.first, span.length());
    a.file = std::move(file);
    a.set_header("Content-Type", type);
    a.set_header("Content-Range", content_range(span, size));
    return a;
  }
  const std::string boundary = random_secret().substr(0, 24);
  for (const auto& span : plan.spans) {
    // The first part starts directly with its boundary; the later ones need a line break first,
    // which ends the previous part's bytes. An empty body identifies the first part.
    a.body += (a.body.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + type +
              "\r\nContent-Range: " + content_range(span, size) + "\r\n\r\n";
    if (!read_exact(file.fd(), span.first, span.length(), a.body)) return status_only(500, origin);
  }
  a.body += "\r\n--" + boundary + "--\r\n";
  a.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
  return a;
}

}  // namespace wc::shell
