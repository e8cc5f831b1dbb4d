/*
 * Ties the real-time server's namespace to the store. The handshake accepts a socket only when the
 * digest of its token finds an unexpired user of the organisation the client names. It records
 * that organisation, the user and the token digest in the socket's context, and passes the token's
 * expiry along. On connection each socket joins its organisation's room, so changed() emits to
 * that room and removed() closes it. tokensRevoked() picks sockets by the user and digest kept in
 * their context. attach() routes the HTTP server's requests that the real-time server handles to
 * it as upgrades.
 */
#include "service/realtime_link.hpp"

#include <spdlog/spdlog.h>

#include "core/crypto.hpp"
#include "core/timefmt.hpp"

namespace vyk {

namespace {
// The same organisation id always gives the same room name, which join, emit and disconnect all
// rely on.
std::string roomOf(const std::string& organizationId) { return "org:" + organizationId; }

// A token's expiry as a moment of the system clock, or none when it lies beyond the clock's range (a
// lifetime meant as "never"): such a token does not expire within this run.
std::optional<std::chrono::system_clock::time_point> expiryOf(std::int64_t epochSeconds) {
  using Clock = std::chrono::system_clock;
  // The largest whole-second count the clock's time_point can hold, floored so that converting it
  // back cannot overflow.
  constexpr auto last = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max()).time_since_epoch().count();
  // A stored expiry at or past that count, as now plus a lifetime near kMaxTokenTtlSeconds can be
  // on a clock with a shorter range, gives no deadline instead of an overflowing time_point.
  if (epochSeconds >= last) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(epochSeconds));
}

// Only the I/O thread count is set; every other option keeps the real-time server's default.
realtime::ServerOptions serverOptions(std::size_t ioThreads) {
  realtime::ServerOptions options;
  options.io_threads = ioThreads;
  return options;
}
}  // namespace

// namespace_ refers into server_, so server_ has to be built first; the members' declaration order
// (store_, server_, namespace_) gives that order.
RealtimeLink::RealtimeLink(Store& store, const std::string& namespaceName, std::size_t ioThreads)
    : store_(store), server_(serverOptions(ioThreads)), namespace_(server_.of(namespaceName)) {
  // Checks in order: a non-empty string token, a string organisation id, a live token in the
  // store, then a matching organisation; the first failure decides the refusal message.
  namespace_.set_auth([this](const realtime::Json& auth, const realtime::Handshake&) {
    const auto token = auth.find("token");
    const auto org = auth.find("organizationId");
    if (token == auth.end() || !token->is_string() || token->get<std::string>().empty()) {
      return realtime::AuthResult::refuse("Token de acesso ausente.");
    }
    if (org == auth.end() || !org->is_string()) return realtime::AuthResult::refuse("Organização ausente.");
    // The store is searched by the token's digest, not the token itself; an expired token is
    // deleted by userByToken as it is refused.
    const auto found = store_.userByToken(tokenDigest(token->get<std::string>()), nowEpochSeconds());
    if (!found) return realtime::AuthResult::refuse("Sessão expirada ou inválida.");
    if (found->user.organizationId != org->get<std::string>()) {
      return realtime::AuthResult::refuse("Acesso negado a esta organização.");
    }
    // The context set here is what the connection handler and tokensRevoked() read back later.
    return realtime::AuthResult::accept(
        {{"organizationId", found->user.organizationId}, {"userId", found->user.id}, {"tokenDigest", found->digest}},
        expiryOf(found->expiresAt));
  });
  namespace_.on_connection([this](const realtime::SocketPtr& socket) {
    // A missing organisationId would read as empty, but the handshake always sets it.
    socket->join(roomOf(socket->context().value("organizationId", "")));
    // A revocation between the handshake's check and this moment found no socket to close: the token is
    // checked once more now that the socket can be found.
    if (!store_.userByToken(socket->context().value("tokenDigest", ""), nowEpochSeconds())) socket->disconnect();
  });
}

void RealtimeLink::attach(HttpServer& server) {
  // The first callable decides by request target whether the real-time server takes the request;
  // the second gives it the stream, the request and the hold object.
  server.setTakeover([this](std::string_view target) { return server_.handles(target); },
                     [this](boost::beast::tcp_stream&& stream, Request&& req, std::shared_ptr<void> hold) {
                       server_.handle_upgrade(std::move(stream), std::move(req), std::move(hold));
                     });
}

void RealtimeLink::shutdown() { server_.shutdown(); }

void RealtimeLink::changed(const std::string& organizationId, const nlohmann::json& payload) {
  namespace_.emit_to_room(roomOf(organizationId), "davrilon:event", payload);
}

void RealtimeLink::removed(const std::string& organizationId) {
  const std::string room = roomOf(organizationId);
  // Every socket in the organisation's room is disconnected; sockets of other organisations are
  // untouched.
  namespace_.disconnect_if([&room](const realtime::Socket& s) { return s.in_room(room); });
}

void RealtimeLink::tokensRevoked(const std::string& userId, const std::string& keptDigest) {
  // A socket stays open only when it belongs to another user or logged in with the kept digest.
  namespace_.disconnect_if([&](const realtime::Socket& s) {
    return s.context().value("userId", "") == userId && s.context().value("tokenDigest", "") != keptDigest;
  });
}

}  // namespace vyk
