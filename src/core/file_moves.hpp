#pragma once
// Giving a finished file its final name without ever replacing another file, and writing a
// file's copy so that it reaches the disk whole before it gets a name.
#include <filesystem>

#include "core/error.hpp"

namespace wc {

// Renames `from` to `to` unless something is already at `to`. A target that is the file
// itself under another spelling (a case-insensitive file system) is renamed all the same.
// File systems without the no-replace rename are served by a hard link, else by a look
// before a plain rename. Answers 0 or the errno (EEXIST when the name is taken).
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` into a new file `to` (which must not exist), flushed to the disk before it
// is closed. A failed copy deletes what it wrote. Answers 0 or the errno.
int copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wc
