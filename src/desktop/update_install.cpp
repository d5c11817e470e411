/*
 * Carries one update from its download address to a started update program, going through a
 * working folder of its own. UpdateInstaller::install admits one run at a time and cleans up after
 * a failed one; run does the steps in a fixed order, and its first failure ends them.
 * ArchiveDownload hashes the archive while writing it, and that digest goes to verify_installer,
 * which must agree before extract_update_archive opens the file. After that the new copy is handed
 * to launch_detached, or to the context's own launcher, and the application is asked to leave. On
 * success the working folder stays on disk, because the update program still reads from it.
 */
#include "desktop/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <spdlog/spdlog.h>

#include "core/json_store.hpp"

// Handed to posix_spawn in launch_detached, so the started program inherits this process's
// environment.
extern char** environ;

namespace wc::desktop {

// The release key's public half, stored in the program at build time.
std::span<const std::uint8_t> update_public_key_pem();

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkPrefix = "WavecaskUpdate-";

// This deleter and the four after it tie the C libraries' handles to unique_ptr, so the many early
// returns below release them without cleanup code of their own.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Two digits per byte, high half first: 0x3F becomes "3f". The lower case matters, since
// digest_matches compares exactly and the signed text contains these very characters.
std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A random version-4 UUID, lower-case and hyphenated.
std::string random_uuid_text() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant: 0xAB
  // turns into 0x4B, and 0xFF into 0xBF. The remaining bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  auto hex = lower_hex(bytes);
  // The 32 digits are cut into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Text made only of white space gives an empty string, which digest_matches then refuses by its
// length.
std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// An absent digest is a refusal, not a check to skip. The announced text may have white space
// around it and upper-case digits, as both are evened out on a copy; `computed` is compared as it
// stands and must already be lower case.
bool digest_matches(const std::optional<std::string>& expected, std::string_view computed) {
  if (!expected) return false;
  auto text = trimmed(*expected);
  if (text.size() != 64) return false;
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text == computed;
}

bool signature_verifies(std::string_view key_pem, std::string_view message, std::string_view signature) {
  // The memory BIO reads the caller's bytes without copying them, so `key_pem` has to outlive it.
  // An empty or malformed key gives no EVP_PKEY below and so verifies nothing.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // Pins the algorithm: a well-formed key of another kind is refused rather than used with its own
  // scheme.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 hashes internally; OpenSSL takes it only through the
  // one-shot EVP_DigestVerify, with the whole message at once.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// No component is empty-named trouble: ".." anywhere refuses the name.
bool has_dot_dot(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = name.find('/', start);
    // Whole components are compared, so "a/../b" and a final ".." are caught while "a..b" and
    // "..." pass.
    if (name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// The name without "./" pieces, doubled and trailing slashes.
std::string normalized_entry_name(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last piece ends the loop normally: once `slash` is the
  // size, `start` becomes size + 1. "./a//b/" comes out as "a/b", and "./" as an empty text.
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    auto piece = name.substr(start, slash - start);
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(piece);
    }
    start = slash + 1;
  }
  return out;
}

// True when a folder on the way to `name` is a link made earlier by this archive.
bool passes_through_link(const std::string& name, const std::set<std::string>& links) {
  // Looks up each leading folder: for "a/b/c" these are "a" and "a/b". This relies on both `name`
  // and the set holding normalized names; otherwise "a//b" would miss a link stored as "a/b".
  for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    if (links.contains(name.substr(0, slash))) return true;
  return false;
}

}  // namespace

// Makes a version usable inside a file name: "1.2 beta/3" becomes "1.2beta3". Dots are kept, so
// even ".." can come back; the caller must put other text around it, as run does, and not use it
// as a path component alone.
std::string safe_version_component(std::string_view version) {
  std::string out;
  for (char c : version) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (keep) out.push_back(c);
  }
  return out.empty() ? "update" : out;
}

// The signer has to produce exactly these bytes, including the final line feed. A change of order,
// separator or product name makes existing signatures fail.
std::string update_signed_text(std::string_view version, std::string_view sha256_hex) {
  return std::string(kUpdateProductName) + "\n" + std::string(version) + "\n" + std::string(sha256_hex) + "\n";
}

std::vector<std::string> update_public_keys() {
  std::vector<std::string> keys;
  const auto built_in = update_public_key_pem();
  // The built-in key is added even when its span is empty; such an entry cannot be parsed as PEM,
  // so it accepts no signature.
  keys.emplace_back(reinterpret_cast<const char*>(built_in.data()), built_in.size());
  if (const char* root = std::getenv("WAVECASK_TEST_ROOT"); root && *root) {
    if (auto test_key = read_text_file(fs::path(root) / "update-key.pem")) keys.push_back(std::move(*test_key));
  }
  return keys;
}

bool verify_installer(const InstallerCheck& check) {
  if (!digest_matches(check.expected_sha256, check.computed_sha256)) return false;
  // The message is built from the digest of the bytes received, so the signature covers the file
  // on disk. Because the version is part of it too, an older signed archive cannot be offered
  // under a higher number.
  const auto message = update_signed_text(check.version, check.computed_sha256);
  bool signed_by_us = false;
  for (const auto& key : check.public_keys)
    if (signature_verifies(key, message, check.signature)) signed_by_us = true;
  if (!signed_by_us) return false;
  // Strictly newer: the running version itself is refused, as is any older one.
  if (!is_newer_version(check.version, check.running_version)) return false;
  // The system fails only when the minimum is newer than it: a minimum of "2.38" refuses a system
  // at "2.36", while "2.36" accepts it.
  if (check.minimum_system_version && is_newer_version(*check.minimum_system_version, check.system_version))
    return false;
  return true;
}

Status extract_update_archive(const fs::path& archive_path, const fs::path& folder, const ExtractLimits& limits) {
  std::error_code ec;
  // Gives an absolute path with its own links resolved, to which each entry name is joined. It
  // also makes a missing folder fail here, before the archive is opened.
  const auto base = fs::canonical(folder, ec);
  if (ec) return fail("INSTALL", "no folder to unpack into");
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return fail("INSTALL", "archive library");
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_zip(reader.get());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  archive_read_support_filter_bzip2(reader.get());
  archive_read_support_filter_zstd(reader.get());
  // Permissions come from the archive without set-id bits, under our umask; the names are
  // checked below before any is joined to the folder.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return fail("INSTALL", "not an archive");

  auto refuse = [](std::string why) { return fail("INSTALL", std::move(why)); };
  // Normalized names of the links met so far, added before they are written; later entries are
  // checked against them.
  std::set<std::string> links;
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // Warnings count as failures here and in the calls below, so a partly understood archive is
    // not accepted.
    if (next != ARCHIVE_OK) return refuse("unreadable archive");
    // Counted before "./" entries are skipped, so these use up the limit too. With a limit of
    // 10000, the 10001st header is refused.
    if (++entries > limits.max_entries) return refuse("too many entries");
    const char* raw_name = archive_entry_pathname(entry);
    const std::string_view original = raw_name ? raw_name : "";
    if (original.empty() || original.front() == '/') return refuse("absolute or empty name");
    // Tested on the original name, since normalizing drops only "." and empty pieces and would
    // leave ".." in place.
    if (has_dot_dot(original)) return refuse("name climbs out");
    const auto name = normalized_entry_name(original);
    if (name.empty()) continue;  // "./" itself
    // Asked separately from the file type, because the link property is not part of that type.
    if (archive_entry_hardlink(entry)) return refuse("hard link");
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return refuse("special file");
    // Otherwise an archive could create a link "a" and then write "a/file" to wherever it leads.
    if (passes_through_link(name, links)) return refuse("name passes through a link");
    if (type == AE_IFLNK) {
      const char* raw_target = archive_entry_symlink(entry);
      const std::string_view target = raw_target ? raw_target : "";
      // The rule looks at the text alone: "libx.so.1" is accepted, while "../lib/x" is refused
      // even where it would end up inside the folder.
      if (target.empty() || target.front() == '/' || has_dot_dot(target)) return refuse("link points outside");
      links.insert(name);
    }
    const auto full = (base / name).string();
    // The writer creates what the entry names, so the checked and joined path must replace the
    // archive's own name before the header is written.
    archive_entry_set_pathname(entry, full.c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return refuse("cannot write " + name);
    if (type == AE_IFREG) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) return refuse("unreadable entry " + name);
        // Adds up the data really unpacked, not the sizes the headers claim, and does so before
        // the write, so the block that crosses the limit never reaches the disk.
        total += size;
        if (total > limits.max_total_bytes) return refuse("archive too large");
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return refuse("cannot write " + name);
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return refuse("cannot finish " + name);
  }
  // Closed explicitly because libarchive applies some folder attributes only now, and the deleter
  // could not report a failure of that.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return refuse("cannot finish the folder");
  return {};
}

HttpClientSettings update_download_settings() {
  HttpClientSettings settings;
  settings.user_agent = "WavecaskStudio";
  settings.connect_timeout = std::chrono::seconds(15);
  settings.read_timeout = std::chrono::seconds(60);
  settings.total_timeout = std::chrono::minutes(30);
  settings.max_redirects = kMaxAppcastRedirects;
  // run reads this flag as well, from the client settings in its context: when set, an http
  // address is turned down before a client is built.
  settings.https_only = true;
  return settings;
}

Status launch_detached(const fs::path& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // File actions run in the order they are added. The standard streams get their new targets
  // first, then everything from 3 up is closed, so no file or socket of the application stays open
  // in the new program.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A session of its own: the exit sequence's end of every child tree passes it by.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Blocked and ignored signals survive an exec. The empty mask and the default actions below keep
  // the application's signal setup from leaving the new program deaf to some of them.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // `argv` points into these strings, so the list must be complete before the first pointer is
  // taken and must stay unchanged until posix_spawn returns. The program itself comes first, as
  // argument 0.
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself instead of setting errno. Zero means only that the
  // program was started; how it ends is not looked at.
  if (started != 0) return fail("INSTALL", "cannot start " + program.string());
  return {};
}

// Stops at the first member of a wrong kind and ignores unknown ones. An absent "sha256" is
// accepted here, but verify_installer refuses such an update later.
std::expected<UpdateInfo, std::string> read_update_info(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("expected struct UpdateInfo");
  UpdateInfo info;
  // Returns a pointer into `value`, or null when the member is absent, which keeps "absent" apart
  // from an explicit JSON null.
  auto text = [&](const char* key) -> const nlohmann::json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const auto* version = text("version");
  const auto* url = text("url");
  if (!version || !version->is_string()) return std::unexpected("\"version\" must be a text");
  if (!url || !url->is_string()) return std::unexpected("\"url\" must be a text");
  info.version = version->get<std::string>();
  info.url = url->get<std::string>();
  // May be absent, but unlike the optional members below it may not be null.
  if (const auto* notes = text("notes")) {
    if (!notes->is_string()) return std::unexpected("\"notes\" must be a text");
    info.notes = notes->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"sha256", &info.sha256}, std::pair{"minimumSystemVersion", &info.minimumSystemVersion}}) {
    const auto* member = text(key);
    if (!member || member->is_null()) continue;
    if (!member->is_string()) return std::unexpected(std::string("\"") + key + "\" must be a text or null");
    *field = member->get<std::string>();
  }
  if (const auto* languages = text("notesByLanguage"); languages && !languages->is_null()) {
    if (!languages->is_object()) return std::unexpected("\"notesByLanguage\" must be an object");
    for (const auto& [language, notes] : languages->items()) {
      if (!notes.is_string()) return std::unexpected("\"notesByLanguage\" holds texts only");
      info.notesByLanguage.emplace(language, notes.get<std::string>());
    }
  }
  return info;
}

void UpdateInstaller::phase(const nlohmann::ordered_json& payload) const {
  // The callback is optional; without one an installation runs silently.
  if (context_.emit) context_.emit(payload);
}

Result<std::nullptr_t> UpdateInstaller::install(const UpdateInfo& info) {
  // One atomic step both tests and claims the flag, so of two simultaneous calls just one goes on.
  // The other returns before it touches a folder or sends an event.
  if (in_progress_.exchange(true)) return fail("busy");
  const auto work = context_.temp_folder / (std::string(kWorkPrefix) + random_uuid_text());
  auto failure = run(info, work);
  // The flag stays set on success: the application is leaving, and a further call gets "busy". The
  // working folder is left for the update program.
  if (!failure) return nullptr;
  std::error_code ec;
  fs::remove_all(work, ec);
  // Released before the event goes out, so a page that retries on "failed" is not answered with
  // "busy". A failed deletion is ignored, leaving the original failure word as the answer.
  in_progress_.store(false);
  phase(nlohmann::ordered_json{{"phase", "failed"}, {"error", *failure}});
  return fail(*failure);
}

namespace {

// The archive written as it arrives, hashed on the way; the fraction sent at most every 150 ms
// unless it moved by 0.01.
class ArchiveDownload {
 public:
  // The descriptor is borrowed: run opens it, and syncs and closes it afterwards.
  ArchiveDownload(int fd, std::uint64_t cap, std::function<void(double)> progress)
      : fd_(fd), cap_(cap), progress_(std::move(progress)), digest_(EVP_MD_CTX_new()) {
    ok_ = digest_ && EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) == 1;
    last_sent_ = std::chrono::steady_clock::now();
  }

  bool on_head(const HttpResponseHead& head) {
    // `ok_` only ever goes from true to false once the download has begun, so one failure makes
    // later pieces and finish fail too.
    if (head.status != 200) return ok_ = false;
    // A missing or zero length leaves `total_` unset: the cap still applies, but no fractions are
    // sent and finish cannot compare sizes.
    if (auto length = head.content_length(); length && *length > 0) {
      if (*length > cap_) return ok_ = false;
      total_ = *length;
    }
    return ok_;
  }

  bool on_data(std::string_view piece) {
    if (!ok_) return false;
    received_ += piece.size();
    // Checked before hashing and writing, so the file never grows past the cap or the announced
    // length.
    if (received_ > cap_ || (total_ && received_ > *total_)) return ok_ = false;
    // Must come before the write loop, which shortens `piece` until nothing is left to hash.
    if (EVP_DigestUpdate(digest_.get(), piece.data(), piece.size()) != 1) return ok_ = false;
    while (!piece.empty()) {
      // A write may take only part of the piece or be interrupted by a signal; the loop continues
      // with the remainder.
      const auto wrote = ::write(fd_, piece.data(), piece.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return ok_ = false;
      piece.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (total_) {
      const double fraction = std::min(1.0, static_cast<double>(received_) / static_cast<double>(*total_));
      const auto now = std::chrono::steady_clock::now();
      // Either condition is enough. With 1000 bytes announced, 10 more move the fraction by 0.01
      // and are reported at once, while 5 more wait until 150 ms have passed since the last
      // report.
      if (now - last_sent_ >= std::chrono::milliseconds(150) || fraction - last_fraction_ >= 0.01) {
        last_sent_ = now;
        last_fraction_ = fraction;
        progress_(fraction);
      }
    }
    return true;
  }

  // The digest once every byte arrived as announced; none otherwise.
  std::optional<std::string> finish() {
    // An empty body is refused too. The digest is finalized below, so this can be called only once
    // for a download.
    if (!ok_ || received_ == 0 || (total_ && *total_ != received_)) return std::nullopt;
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest_.get(), sum, &length) != 1) return std::nullopt;
    return lower_hex(std::span<const unsigned char>(sum, length));
  }

  bool length_known() const { return total_.has_value(); }

 private:
  int fd_;
  std::uint64_t cap_;
  std::function<void(double)> progress_;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
  bool ok_ = false;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  double last_fraction_ = 0;
  std::chrono::steady_clock::time_point last_sent_;
};

// symlink_status does not follow links, so a link is refused even when it leads to a regular file;
// so is a missing path.
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

}  // namespace

// Returns the failure word, or none on success. It removes nothing itself: install deletes `work`
// after any failure, at whatever step it came.
std::optional<std::string> UpdateInstaller::run(const UpdateInfo& info, const fs::path& work) {
  // Asked first, so a copy that cannot replace itself fails without a download or a working
  // folder.
  const auto install_folder = in_place_install_folder(context_.data_folder, context_.program_folder);
  if (!install_folder) return "notWritable";
  phase({{"phase", "downloading"}, {"fraction", 0}});

  // mkdir fails on an existing path, so the folder is new and open to this user alone.
  if (::mkdir(work.c_str(), 0700) != 0) return "download";
  auto address = boost::urls::parse_absolute_uri(info.url);
  if (!address) return "download";
  const auto scheme = address->scheme();
  // Plain http passes only when the client settings do not demand https; other schemes never do.
  if (scheme != "https" && (context_.client.https_only || scheme != "http")) return "download";
  auto client = build_http_client(context_.client);
  if (!client) return "download";

  const auto archive_path = work / ("Wavecask-Studio-" + safe_version_component(info.version) + "-linux");
  // O_EXCL makes the file a new one, not an existing file or a link followed to somewhere else.
  const int fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "download";
  ArchiveDownload download(fd, context_.max_download_bytes, [this](double fraction) {
    phase({{"phase", "downloading"}, {"fraction", fraction}});
  });
  HttpRequest request;
  request.url = info.url;
  request.headers.add("Cache-Control", "no-cache");
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](const HttpResponseHead& head) { return download.on_head(head); };
  handlers.on_data = [&](std::string_view piece) { return download.on_data(piece); };
  auto fetched = client->perform_streaming(request, handlers);
  // Sync, close and finish all run before any result is tested, so the descriptor is closed even
  // after a failed transfer. Write errors that surface this late still count as "download".
  const bool stored = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  auto digest = download.finish();
  if (!fetched || !stored || !closed || !digest) return "download";
  // The last fraction may have been held back by the throttle, so 1 is sent explicitly.
  if (download.length_known()) phase({{"phase", "downloading"}, {"fraction", 1}});

  // The signature travels beside the archive; a missing one fails the verification.
  HttpRequest signature_request;
  signature_request.url = info.url + ".sig";
  signature_request.headers.add("Cache-Control", "no-cache");
  signature_request.max_body_bytes = 4096;
  auto signature = client->perform(signature_request);
  if (!signature) return "download";

  phase({{"phase", "verifying"}});
  InstallerCheck check;
  check.computed_sha256 = *digest;
  check.expected_sha256 = info.sha256;
  // An error status or a cut-off body becomes an empty signature, which matches no key and ends as
  // "verify"; only a failed request ends as "download".
  check.signature = signature->status == 200 && !signature->truncated ? signature->body : std::string();
  check.version = info.version;
  check.minimum_system_version = info.minimumSystemVersion;
  check.running_version = context_.running_version;
  check.system_version = context_.system_version;
  check.public_keys = context_.public_keys;
  if (!verify_installer(check)) return "verify";

  // Only a verified archive is opened.
  const auto unpacked = work / "unpacked";
  if (::mkdir(unpacked.c_str(), 0700) != 0) return "install";
  if (auto extracted = extract_update_archive(archive_path, unpacked); !extracted) {
    spdlog::warn("update: archive refused: {}", extracted.error().text());
    return "install";
  }
  const auto new_copy = unpacked / kReleaseFolder;
  const auto updater = new_copy / kUpdateProgram;
  // Both programs are looked for before anything is started, as the application leaves once the
  // launch succeeds.
  if (!is_plain_file(updater) || !is_plain_file(new_copy / kProgramName)) return "install";

  phase({{"phase", "installing"}});
  auto launch = context_.launch ? context_.launch : launch_detached;
  // Run through /bin/sh, the script needs no execute bit. It sees itself as $0, then this
  // process's id, the installed folder, the new copy and the working folder as $1 to $4; changing
  // the order breaks the release's script.
  const std::vector<std::string> args{updater.string(), std::to_string(::getpid()), install_folder->string(),
                                      new_copy.string(), work.string()};
  if (auto started = launch("/bin/sh", args); !started) {
    spdlog::warn("update: {}", started.error().text());
    return "install";
  }
  // Reached only when the update program has started; after a failed launch the application keeps
  // running.
  if (context_.leave) context_.leave();
  return std::nullopt;
}

}  // namespace wc::desktop
