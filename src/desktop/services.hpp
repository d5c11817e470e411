#pragma once
// What the desktop integration's commands reach; the composition root fills it. A member
// left empty makes its commands answer "NOT_IMPLEMENTED: <name>".
#include <memory>

#include "desktop/tray.hpp"

namespace wc::desktop {

struct DesktopServices {
  std::shared_ptr<Tray> tray;
};

}  // namespace wc::desktop
