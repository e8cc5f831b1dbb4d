// Socket.IO server (Engine.IO protocol 4, Socket.IO protocol 5) over WebSocket only.
//
// The HTTP server owns the listening socket and reads each request; a request whose target lies under
// the channel's path ("/socket.io/" by default, see Server::handles) is handed over together with its
// stream to Server::handle_upgrade, which answers it: a WebSocket upgrade becomes a session, anything
// else (e.g. the long-polling transport) gets an Engine.IO error body with status 400.
//
// Every public member may be called from any thread. Handlers (auth hook, connection handler, event
// handlers, disconnect handlers) run on the session's strand; they must not block for long.
//
// The sessions run on the channel's own I/O threads (ServerOptions::io_threads), each thread with an
// I/O context of its own: a connection handed over moves there. An emit to many sockets encodes its
// frame once and hands it to each of those threads once, and each writes it to its own sockets.
#pragma once

#include <vyk/realtime/packet.h>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vyk::realtime {

struct ServerOptions {
  std::string path = "/socket.io/";               // request path of the channel (with the slashes)
  std::chrono::milliseconds ping_interval{25000};  // server-initiated ping every interval
  std::chrono::milliseconds ping_timeout{20000};   // no pong within this closes the session
  std::chrono::milliseconds connect_timeout{45000};  // no namespace joined within this closes it
  std::size_t max_payload = 1000000;               // largest accepted frame, in bytes
  // The channel's own I/O threads, over which the sessions are spread (0: as many as the machine has
  // cores).
  std::size_t io_threads = 0;
};

// What a session's WebSocket handshake request carried.
struct Handshake {
  std::string remote_address;
  std::string origin;
  std::map<std::string, std::string> query;
};

// Answer of an auth hook: accept with a context the sockets carry (e.g. an organisation id) or refuse
// with a message the client receives in its connect_error `{ "message": ... }`. An accepted socket with
// an expiry (e.g. that of its credentials) is disconnected by the server when that moment comes.
struct AuthResult {
  bool accepted = false;
  Json context;
  std::string message;
  std::optional<std::chrono::system_clock::time_point> expires_at;

  static AuthResult accept(Json context = Json::object(),
                           std::optional<std::chrono::system_clock::time_point> expires_at = std::nullopt) {
    return {true, std::move(context), {}, expires_at};
  }
  static AuthResult refuse(std::string message) { return {false, nullptr, std::move(message), std::nullopt}; }
};

class Session;
class Namespace;

// Acknowledgement callback handed to an event handler when the client asked for one; empty otherwise.
// Its argument is the array of values the client's callback receives. Only the first call counts.
using Ack = std::function<void(Json args)>;
using EventHandler = std::function<void(const Json& args, const Ack& ack)>;

// One client connected to one namespace.
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(std::weak_ptr<Session> session, Namespace& nsp, std::string id, Json context,
         Handshake handshake);

  const std::string& id() const { return id_; }
  const std::string& nsp() const;
  const Json& context() const { return context_; }
  const Handshake& handshake() const { return handshake_; }

  // Registers the handler of an event (the last registration wins).
  void on(const std::string& event, EventHandler handler);
  // Called once when the socket goes away, with a reason ("client namespace disconnect",
  // "transport close", "server namespace disconnect", "server shutting down", "ping timeout",
  // "parse error", "transport error").
  void on_disconnect(std::function<void(const std::string& reason)> handler);

  // Sends an event with the given arguments (a JSON array, or one value that becomes the only
  // argument), asking for no acknowledgement.
  void emit(const std::string& event, const Json& args = Json::array());

  void join(const std::string& room);
  void leave(const std::string& room);
  bool in_room(const std::string& room) const;

  // Server-initiated disconnect: sends a Socket.IO disconnect packet (the client does not reconnect).
  void disconnect();
  bool connected() const;

  // Used by the session and the namespace.
  void send_frame(std::string frame);
  std::shared_ptr<Session> session() const { return session_.lock(); }
  void dispatch(const std::string& event, const Json& args, const Ack& ack);
  void closed(const std::string& reason);

 private:
  std::weak_ptr<Session> session_;
  Namespace& nsp_;
  std::string id_;
  Json context_;
  Handshake handshake_;
  mutable std::mutex mutex_;
  std::map<std::string, EventHandler> handlers_;
  std::function<void(const std::string&)> on_disconnect_;
  std::set<std::string> rooms_;
  bool connected_ = true;
};

using SocketPtr = std::shared_ptr<Socket>;
using AuthHook = std::function<AuthResult(const Json& auth, const Handshake& handshake)>;
using ConnectionHandler = std::function<void(const SocketPtr& socket)>;
using SocketPredicate = std::function<bool(const Socket& socket)>;

class Namespace {
 public:
  explicit Namespace(std::string name) : name_(std::move(name)) {}
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  const std::string& name() const { return name_; }

  // Without an auth hook every connect is accepted with an empty context. The hook receives the
  // connect packet's `auth` object (an empty object when the client sent none).
  void set_auth(AuthHook hook);
  void on_connection(ConnectionHandler handler);

  void emit(const std::string& event, const Json& args = Json::array());
  void emit_to_room(const std::string& room, const std::string& event,
                    const Json& args = Json::array());
  void emit_if(const SocketPredicate& predicate, const std::string& event,
               const Json& args = Json::array());
  // Server-initiated disconnect of the matching sockets (the clients do not reconnect).
  void disconnect_if(const SocketPredicate& predicate);

  std::vector<SocketPtr> sockets() const;
  std::size_t size() const;

  // Used by the session and the sockets.
  AuthResult authorize(const Json& auth, const Handshake& handshake) const;
  void add(const SocketPtr& socket);
  void remove(const Socket& socket);
  void connected(const SocketPtr& socket) const;
  void joined(const std::string& room, const SocketPtr& socket);
  void left(const std::string& room, const Socket& socket);

 private:
  std::vector<SocketPtr> matching(const SocketPredicate& predicate) const;
  // Hands one encoded frame to the strand of each of the sockets' sessions once.
  void broadcast(const std::vector<SocketPtr>& targets, const std::string& event, const Json& args);

  std::string name_;
  mutable std::mutex mutex_;
  AuthHook auth_;
  ConnectionHandler on_connection_;
  std::map<std::string, SocketPtr> sockets_;
  std::unordered_map<std::string, std::unordered_map<const Socket*, SocketPtr>> rooms_;  // members by room
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const ServerOptions& options() const;

  // The namespace of that name, created on first use ("/" is the default namespace). A connect to a
  // namespace never created here is refused with "Invalid namespace".
  Namespace& of(const std::string& name = "/");

  // Whether a request target (path and query) belongs to the channel.
  bool handles(std::string_view target) const;

  // Takes over the connection of a request for the channel and answers it. After shutdown() every
  // request is refused and the stream closed. The session's socket moves to one of the channel's
  // I/O threads. `hold` is kept until the connection is closed (e.g. the caller's count of open
  // connections).
  void handle_upgrade(boost::beast::tcp_stream stream,
                      boost::beast::http::request<boost::beast::http::string_body> request,
                      std::shared_ptr<void> hold = {});

  // Closes every transport (WebSocket close, no Socket.IO disconnect packet, so that clients
  // reconnect to the next instance) and refuses new sessions. Returns at once; the closes complete
  // on the sessions' executors.
  void shutdown();

  std::size_t session_count() const;

  struct State;
  struct Lanes;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Lanes> lanes_;
};

}  // namespace vyk::realtime
