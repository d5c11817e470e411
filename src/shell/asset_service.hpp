#pragma once
// What the server hands out besides commands: the embedded front-end files (pages with
// their content security policy) and local media and artwork under "/asset/<path>".
// Free of any transport: a request goes in, an HttpAnswer comes out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "shell/content_policy.hpp"
#include "shell/embedded_file.hpp"
#include "shell/http_answer.hpp"

namespace wc::shell {

// Which local files the pages may read: files inside the allowed folders (asked anew on
// every request, as the folders follow the settings) and files that are library tracks.
struct AssetScope {
  std::function<std::vector<std::filesystem::path>()> allowed_folders;
  std::function<bool(const std::filesystem::path&)> is_library_track;
};

// The content type of a local file by its extension (audio, video, images); anything
// else is "application/octet-stream".
std::string_view local_content_type(const std::filesystem::path& path);

class AssetService {
 public:
  AssetService(std::span<const EmbeddedFile> files, AssetScope scope,
               std::string content_security_policy = std::string(kContentSecurityPolicy));

  // The file a request path (still percent-encoded, without query) selects: the path, the
  // path + ".html", the path + "/index.html", else "/index.html". Null only when the table
  // lacks "/index.html".
  const EmbeddedFile* find_app_file(std::string_view encoded_path) const;

  // `origin` is the server's own, "http://127.0.0.1:<port>".
  HttpAnswer app_file(std::string_view encoded_path, std::string_view origin) const;
  // The policy sent with the pages: the configured one, with the server's WebSocket
  // origin added to connect-src.
  std::string page_policy(std::string_view origin) const;

  // `encoded_path` is what follows "/asset/": the percent-encoded absolute path.
  HttpAnswer local_file(std::string_view encoded_path, std::string_view range_header,
                        std::string_view origin) const;
  // The real path (symbolic links and ".." resolved) of a file the scope admits.
  Result<std::filesystem::path> admitted_path(const std::filesystem::path& requested) const;

 private:
  Result<std::shared_ptr<const std::string>> unpacked(const EmbeddedFile& file) const;

  std::unordered_map<std::string_view, const EmbeddedFile*> files_;
  AssetScope scope_;
  std::string policy_;
  mutable std::mutex cache_mutex_;
  mutable std::map<std::string_view, std::shared_ptr<const std::string>> cache_;
  mutable std::size_t cache_bytes_ = 0;
};

}  // namespace wc::shell
