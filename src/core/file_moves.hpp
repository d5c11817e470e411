#pragma once
// Giving a finished file its final name without ever replacing another file, and writing a
// file's copy so that it reaches the disk whole before it gets a name.
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/error.hpp"

namespace wc {

// The two calls a no-replace rename is made of, each answering 0, or -1 with errno set as the
// kernel's own would. Tests stand in for a file system that lacks one of them.
struct RenameCalls {
  std::function<int(const char* from, const char* to)> rename_no_replace;  // renameat2(RENAME_NOREPLACE)
  std::function<int(const char* from, const char* to)> link;
};
const RenameCalls& system_rename_calls();

// Renames `from` to `to` unless something is already at `to` (then std::errc::file_exists,
// and both files stay as they were). A target that is the file itself under another spelling
// (a case-insensitive file system) is renamed all the same. Where the file system does not
// take the no-replace flag, a hard link claims the name (as atomically) and `from` is then
// unlinked; should that unlink fail, the link goes again and the error is answered. Where it
// has no hard links either (a few FUSE and network mounts), the name is looked at and then
// renamed plainly: a file another program makes there in between would be replaced.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       const RenameCalls& calls = system_rename_calls());

// Copies `from` into a new file `to` (which must not exist), flushed to the disk before it
// is closed. A failed copy deletes what it wrote. Answers 0 or the errno.
int copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wc
