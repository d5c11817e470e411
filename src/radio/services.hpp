#pragma once
// What the radio recording commands need from the rest of the process: the one recording
// context the composition root builds. None: the commands that start or announce answer
// NOT_IMPLEMENTED.
#include "radio/context.hpp"

namespace wc::radio {

struct RadioServices {
  ContextPtr radio;
};

}  // namespace wc::radio
