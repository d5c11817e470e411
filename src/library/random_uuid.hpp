#pragma once
// Random version-4 UUIDs in lower-case hyphenated form, for names of temporary files.
#include <string>

namespace wc::library {

std::string random_uuid();

}  // namespace wc::library
