// Build tool: turns the bundled front end into the program's asset table.
//
//   embed_assets <bundle folder> <table .cpp> <data .s> <blob folder>
//
// Each file of the bundle (names starting with "." are skipped) is compressed with brotli into
// <blob folder>; the assembler file pulls the blobs in with .incbin, so that even a bundle of
// several megabytes costs the compiler nothing, and the .cpp lists {path, bytes, content type}
// sorted by path. Outputs are rewritten only when their content changes, which keeps rebuilds
// of the library to real changes.
#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/assets/main.js"
  fs::path source;
  std::string content_type;
  std::vector<std::uint8_t> brotli;
};

std::string content_type_of(const fs::path& file) {
  std::string ext = file.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".webp") return "image/webp";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

bool is_text(std::string_view content_type) {
  return content_type.starts_with("text/") || content_type == "application/json" ||
         content_type == "image/svg+xml";
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& input, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;  // only when the bound itself would overflow
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// Writes only when the content differs, so that unchanged outputs keep their time stamps.
bool write_if_changed(const fs::path& file, std::string_view content) {
  if (auto old = read_file(file); old && std::string_view(reinterpret_cast<const char*>(old->data()), old->size()) == content) {
    return true;
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  fs::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) return false;
  }
  fs::rename(temporary, file, ec);
  return !ec;
}

// A C++ string literal holding exactly `text`.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + "\"";
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
  return hash;
}

std::string symbol_of(std::size_t index) { return "wc_webasset_" + std::to_string(index); }

bool hidden_name(const fs::path& relative) {
  return std::ranges::any_of(relative, [](const fs::path& part) { return part.string().starts_with("."); });
}

std::optional<std::vector<Entry>> collect(const fs::path& bundle) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    fs::path relative = it->path().lexically_relative(bundle);
    if (hidden_name(relative)) continue;
    entries.push_back({"/" + relative.generic_string(), it->path(), content_type_of(it->path()), {}});
  }
  if (ec) {
    std::fprintf(stderr, "embed_assets: cannot read %s: %s\n", bundle.c_str(), ec.message().c_str());
    return std::nullopt;
  }
  std::ranges::sort(entries, {}, &Entry::path);
  return entries;
}

std::string assembler_source(const std::vector<Entry>& entries, const fs::path& blob_dir) {
  std::ostringstream s;
  s << "/* Generated by embed_assets: the brotli-compressed front end. Do not edit. */\n"
    << "\t.section .rodata.wc_webassets,\"a\"\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string symbol = symbol_of(i);
    const std::string blob = (blob_dir / (std::to_string(i) + ".br")).string();
    // The digest makes this file change whenever a blob does, so the assembler runs again.
    s << "/* " << entries[i].path << " fnv1a64 " << std::hex << fnv1a(entries[i].brotli) << std::dec << " */\n"
      << "\t.balign 16\n"
      << "\t.globl " << symbol << "\n"
      << "\t.hidden " << symbol << "\n"
      << "\t.type " << symbol << ", %object\n"
      << symbol << ":\n"
      << "\t.incbin " << cpp_literal(blob) << "\n"
      << "\t.size " << symbol << ", " << entries[i].brotli.size() << "\n";
  }
  s << "\t.section .note.GNU-stack,\"\",%progbits\n";
  return s.str();
}

std::string table_source(const std::vector<Entry>& entries) {
  std::ostringstream s;
  s << "// Generated by embed_assets: the table of the embedded front end. Do not edit.\n"
    << "#include <cstdint>\n\n#include \"shell/embedded_files.hpp\"\n\n"
    << "extern \"C\" {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s << "extern const std::uint8_t " << symbol_of(i) << "[];\n";
  }
  s << "}\n\nnamespace wc::shell {\nnamespace {\n\nconstexpr EmbeddedFile files[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    s << "    {{" << cpp_literal(e.path) << ", " << e.path.size() << "}, {" << symbol_of(i) << ", "
      << e.brotli.size() << "}, " << cpp_literal(e.content_type) << "},\n";
  }
  s << "};\n\n}  // namespace\n\n"
    << "std::span<const EmbeddedFile> embedded_files() { return files; }\n\n"
    << "}  // namespace wc::shell\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: embed_assets <bundle folder> <table .cpp> <data .s> <blob folder>\n");
    return 2;
  }
  const fs::path bundle = fs::absolute(argv[1]);
  const fs::path table_file = argv[2];
  const fs::path data_file = argv[3];
  const fs::path blob_dir = fs::absolute(argv[4]);

  auto entries = collect(bundle);
  if (!entries) return 1;
  if (entries->empty()) {
    std::fprintf(stderr, "embed_assets: %s holds no files; was the front end bundled?\n", bundle.c_str());
    return 1;
  }

  for (std::size_t i = 0; i < entries->size(); ++i) {
    Entry& e = (*entries)[i];
    auto bytes = read_file(e.source);
    if (!bytes) {
      std::fprintf(stderr, "embed_assets: cannot read %s\n", e.source.c_str());
      return 1;
    }
    auto compressed = compress(*bytes, is_text(e.content_type));
    if (!compressed) {
      std::fprintf(stderr, "embed_assets: brotli failed on %s\n", e.source.c_str());
      return 1;
    }
    e.brotli = std::move(*compressed);
    const fs::path blob = blob_dir / (std::to_string(i) + ".br");
    if (!write_if_changed(blob, std::string_view(reinterpret_cast<const char*>(e.brotli.data()), e.brotli.size()))) {
      std::fprintf(stderr, "embed_assets: cannot write %s\n", blob.c_str());
      return 1;
    }
  }

  // Blobs of files that left the bundle would only linger.
  std::error_code ec;
  for (std::size_t i = entries->size(); fs::remove(blob_dir / (std::to_string(i) + ".br"), ec); ++i) {
  }

  if (!write_if_changed(data_file, assembler_source(*entries, blob_dir)) ||
      !write_if_changed(table_file, table_source(*entries))) {
    std::fprintf(stderr, "embed_assets: cannot write the generated sources\n");
    return 1;
  }
  return 0;
}
