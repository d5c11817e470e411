// Handlers of the peer commands: thin adapters onto discovery and the sender.
#include <nlohmann/json.hpp>

#include "commands/peer.hpp"
#include "core/codes.hpp"

namespace wc::peer::commands {
namespace {

// Each handler maps one front-end command onto Discovery or the sender and passes failures on as
// the reply's error. Services may be absent from the context: starting and sending then answer
// with the not-implemented error made here, while stopping succeeds and listing gives an empty
// array.
std::unexpected<Error> not_wired(std::string_view command) {
  return fail(wc::codes::kNotImplemented, std::string(command));
}

}  // namespace

shell::Reply peer_start_browsing(const PeerServices& context) {
  if (!context.discovery) return not_wired("peer_start_browsing");
  if (auto started = context.discovery->start(); !started) return std::unexpected(started.error());
  return nullptr;
}

shell::Reply peer_stop_browsing(const PeerServices& context) {
  if (context.discovery) context.discovery->stop();
  return nullptr;
}

shell::Reply peer_devices(const PeerServices& context) {
  if (!context.discovery) return nlohmann::ordered_json::array();
  // Goes through the text of devices_json so that this reply and the emitted device event share
  // one format.
  return nlohmann::ordered_json::parse(devices_json(context.discovery->devices()));
}

shell::Reply peer_send(const PeerServices& context, const PeerSendArgs& args) {
  if (!context.may_send) return not_wired("peer_send");
  TransferContext transfer;
  transfer.limits = context.limits;
  transfer.may_send = context.may_send;
  transfer.progress = context.progress;
  // Lends the raw pointer; `context` keeps its own reference.
  transfer.sockets = context.transfers.get();
  auto sent = wc::peer::peer_send(args.tracks, args.playlist_name, args.device, transfer);
  if (!sent) return std::unexpected(sent.error());
  return *sent;
}

}  // namespace wc::peer::commands
