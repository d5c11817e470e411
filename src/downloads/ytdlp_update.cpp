#include "downloads/ytdlp_update.hpp"

namespace wc::downloads {

void ensure_ytdlp(bool) {}

}  // namespace wc::downloads
