#pragma once
// What the peer commands reach; the composition root fills it. A member left empty makes
// its commands answer "NOT_IMPLEMENTED: <name>".
#include <filesystem>
#include <functional>
#include <memory>

#include "peer/discovery.hpp"
#include "peer/sender.hpp"

namespace wc::peer {

struct PeerServices {
  std::shared_ptr<Discovery> discovery;
  // Running transfers, cut by the exit sequence.
  std::shared_ptr<TransferSockets> transfers;
  // The asset scope: only files the pages may read go to the network.
  std::function<bool(const std::filesystem::path&)> may_send;
  // "peer-progress" to every window.
  std::function<void(const Progress&)> progress;
  TransferLimits limits;
};

}  // namespace wc::peer
