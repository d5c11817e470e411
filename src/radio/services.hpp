#pragma once
// What the radio recording commands need from the rest of the process: the one recording
// context the composition root builds, the retro buffer it starts at set-up and the device
// recorder. None: the
// commands that start or announce answer NOT_IMPLEMENTED.
#include <memory>

#include "radio/context.hpp"

namespace wc::radio {

class Retro;
class DeviceRecorder;

struct RadioServices {
  ContextPtr radio;
  std::shared_ptr<Retro> retro;
  std::shared_ptr<DeviceRecorder> recorder;  // system, application and microphone recordings
};

}  // namespace wc::radio
