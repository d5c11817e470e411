#pragma once
// The front end's files compiled into the program; defined by the generated library
// wc_webassets (cmake/WebAssets.cmake), which a program serving the pages links.
#include <span>

#include "shell/embedded_file.hpp"

namespace wc::shell {

// Every file of the bundled front end, sorted by path (byte order), paths unique.
std::span<const EmbeddedFile> embedded_files();

}  // namespace wc::shell
