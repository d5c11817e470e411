#pragma once
// What the radio recording commands need from the rest of the process: the one recording
// context the composition root builds, and the retro buffer it starts at set-up. None: the
// commands that start or announce answer NOT_IMPLEMENTED.
#include <memory>

#include "radio/context.hpp"

namespace wc::radio {

class Retro;

struct RadioServices {
  ContextPtr radio;
  std::shared_ptr<Retro> retro;
};

}  // namespace wc::radio
