#pragma once
// The service's side of the real-time channel: who may join (a valid token whose user belongs to the
// organisation named in the handshake) and the "davrilon:event" notices to an organisation's sockets.
// A socket lives no longer than its token: it is disconnected when the token expires or is revoked.
#include <vyk/realtime/server.h>

#include "http/server.hpp"
#include "service/context.hpp"

namespace vyk {

class RealtimeLink final : public OrganizationEvents {
 public:
  // `ioThreads`: the real-time channel's own I/O threads, over which the sockets are spread.
  RealtimeLink(Store& store, const std::string& namespaceName, std::size_t ioThreads);

  // Hands the channel's requests of `server` to the real-time module.
  void attach(HttpServer& server);
  // Closes every transport without a Socket.IO disconnect, so clients reconnect to the next start.
  void shutdown();

  void changed(const std::string& organizationId, const nlohmann::json& payload) override;
  void removed(const std::string& organizationId) override;
  void tokensRevoked(const std::string& userId, const std::string& keptDigest) override;

 private:
  Store& store_;
  realtime::Server server_;
  realtime::Namespace& namespace_;
};

}  // namespace vyk
