/*
 * Runs Socket.IO sessions over WebSocket on a fixed set of I/O threads, one io_context each
 * ("lanes"). Server::handle_upgrade validates a request, moves its TCP socket onto the next lane
 * round-robin and creates a Session, which does the Engine.IO handshake, heartbeat and read/write
 * loop on that lane. A Session owns one Socket per joined namespace. Each Namespace keeps its
 * sockets and rooms under its own mutex, and broadcasts by encoding a frame once and posting it to
 * each lane that has targets. Server::State is shared by the server and every session: it keeps
 * the namespaces, weak pointers to live sessions, and the stopped flag that shutdown sets.
 */
#include <vyk/realtime/server.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "vyk/run_log.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <random>
#include <thread>

namespace vyk::realtime {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

// Builds 20 characters from five random_device draws: each draw supplies four 6-bit groups from
// its low 24 bits, and each group indexes the 64-symbol alphabet.
std::string random_id() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device device;
  std::string id(20, ' ');
  for (std::size_t i = 0; i < id.size(); i += 4) {
    unsigned value = device();
    for (std::size_t j = i; j < i + 4 && j < id.size(); ++j, value >>= 6) id[j] = alphabet[value & 63];
  }
  return id;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Example: "a%20b+c" becomes "a b c". A '%' not followed by two hex digits, as in "%zz", is copied
// unchanged.
std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Example: "/socket.io/?EIO=4&transport=websocket" yields {EIO: "4", transport: "websocket"}. A
// key without '=' gets an empty value, empty pairs such as the one in "a&&b" are skipped, and a
// repeated key keeps its first value because emplace does not overwrite.
std::map<std::string, std::string> parse_query(std::string_view target) {
  std::map<std::string, std::string> query;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      query.emplace(url_decode(pair.substr(0, eq)),
                    eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return query;
}

// Example: event "msg" with args [1,2] gives ["msg",1,2]; with args "x" it gives ["msg","x"]; with
// an empty array it gives just ["msg"].
Json event_payload(const std::string& event, const Json& args) {
  Json data = Json::array({event});
  if (args.is_array()) {
    for (const auto& arg : args) data.push_back(arg);
  } else {
    data.push_back(args);
  }
  return data;
}

std::string encode_message(const Packet& packet) {
  return encode_engine(EngineType::message, encode_packet(packet));
}

std::string event_frame(const std::string& nsp, const std::string& event, const Json& args) {
  return encode_message(Packet{PacketType::event, nsp, std::nullopt, event_payload(event, args)});
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

// A frame as the sessions queue it: one encoded text shared by every session it goes to.
using Frame = std::shared_ptr<const std::string>;
// A session runs on one of the channel's own I/O threads, each with an I/O context of its own (a
// "lane"), so its handlers never run concurrently and a lane's completions stay on its thread.
using Lane = net::io_context::executor_type;
using SessionSocket = net::basic_stream_socket<net::ip::tcp, Lane>;

// A session is kept alive only by the shared_ptr that each pending handler captures; the server's
// registry holds a weak pointer. It is destroyed once its last read, write or timer wait has
// completed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // strand_ is initialised from socket before ws_ moves the socket. This relies on strand_ being
  // declared before ws_, so reordering those members would read a moved-from socket.
  Session(std::shared_ptr<Server::State> state, SessionSocket socket, Handshake handshake, std::shared_ptr<void> hold)
      : hold_(std::move(hold)),
        state_(std::move(state)),
        strand_(socket.get_executor()),
        ws_(std::move(socket)),
        heartbeat_(strand_),
        connect_timer_(strand_),
        handshake_(std::move(handshake)),
        sid_(random_id()) {}

  void start(http::request<http::string_body> request);
  void send(std::string frame);
  // Queues a frame; only on the session's strand.
  void send_on_strand(Frame frame);
  const Lane& strand() const { return strand_; }
  void close(websocket::close_code code, std::string reason);
  void disconnect_socket(const std::string& nsp);

 private:
  void on_accept(error_code ec);
  void arm_ping();
  void do_read();
  void on_read(error_code ec);
  void handle_frame(std::string_view frame);
  void handle_packet(Packet packet);
  void handle_connect(const Packet& packet);
  void do_write();
  void close_on_strand(websocket::close_code code, const std::string& reason);
  void release_sockets(const std::string& reason);
  void finish(const std::string& reason);
  // Wraps a frame for a single session in the shared Frame form that broadcasts use.
  void send_on_strand(std::string frame) { send_on_strand(std::make_shared<const std::string>(std::move(frame))); }
  void drop_queued_frames();

  std::shared_ptr<void> hold_;  // what the connection's owner keeps while it is open
  std::shared_ptr<Server::State> state_;
  Lane strand_;  // the session's lane: its handlers never run concurrently
  websocket::stream<SessionSocket> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer heartbeat_;
  net::steady_timer connect_timer_;
  // Every arm_ping and every close increments this; a heartbeat callback that sees a different
  // value belongs to an older cycle and does nothing.
  std::uint64_t heartbeat_generation_ = 0;
  // True from the moment a ping is sent until a pong re-arms the heartbeat; a pong that arrives
  // while it is false is ignored.
  bool awaiting_pong_ = false;
  std::deque<Frame> queue_;
  // Ensures at most one async_write is outstanding, since the WebSocket stream allows only one
  // write at a time.
  bool writing_ = false;
  // Set once a close has begun: from then on no frames are queued and no reads are issued.
  bool closing_ = false;
  bool finished_ = false;
  Handshake handshake_;
  std::string sid_;
  std::map<std::string, SocketPtr> sockets_;  // by namespace
  std::map<std::string, std::unique_ptr<net::system_timer>> expiries_;  // by namespace
};

struct Server::State {
  ServerOptions options;
  mutable std::mutex mutex;
  std::map<std::string, std::unique_ptr<Namespace>> namespaces;
  std::map<const Session*, std::weak_ptr<Session>> sessions;
  bool stopped = false;
  // The lanes (set once by the server), and the one the next session gets.
  std::vector<Lane> lanes;
  std::size_t next_lane = 0;
  // Connections that could not move to their lane: a run of such failures is logged as a few lines.
  LoggedRun handover_failures{LoggedRun::Level::error, "more connections could not be taken over", "realtime: "};

  // Round-robin choice: with 4 lanes, successive sessions get lanes 0, 1, 2, 3, 0 and so on. The
  // constructor always creates at least one lane, so the modulo never divides by zero.
  Lane next() {
    std::lock_guard lock(mutex);
    return lanes[next_lane++ % lanes.size()];
  }
  // The code here never erases a namespace, so the returned pointer stays valid for as long as the
  // State lives.
  Namespace* find(const std::string& name) {
    std::lock_guard lock(mutex);
    const auto it = namespaces.find(name);
    return it == namespaces.end() ? nullptr : it->second.get();
  }
  void unregister(const Session* session) {
    std::lock_guard lock(mutex);
    sessions.erase(session);
  }
};

// The channel's I/O threads, one I/O context each.
struct Server::Lanes {
  struct One {
    // A concurrency hint of 1 matches the single thread that runs each context; the work guard
    // keeps run() from returning while the lane has no sessions.
    net::io_context io{1};
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    std::thread thread;
  };
  std::vector<std::unique_ptr<One>> all;

  explicit Lanes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      all.push_back(std::make_unique<One>());
      auto& io = all.back()->io;
      // The reference stays valid because each One is heap-allocated, so growing the vector does
      // not move the io_context.
      all.back()->thread = std::thread([&io] { io.run(); });
    }
  }
  // Stops the threads; the contexts then destroy what is left of the sessions.
  ~Lanes() {
    // Stopping every context before joining any thread lets the threads exit in parallel.
    // Destroying the contexts then destroys their pending handlers, which releases the sessions
    // they hold.
    for (auto& one : all) one->io.stop();
    for (auto& one : all) one->thread.join();
  }
};

void Session::start(http::request<http::string_body> request) {
  // A 10-second limit applies to the handshake. There is no idle timeout and no WebSocket-level
  // keep-alive pings, because the Engine.IO ping and pong cover liveness.
  ws_.set_option(websocket::stream_base::timeout{
      std::chrono::seconds(10), websocket::stream_base::none(), false});
  // A larger message ends the read with message_too_big, which on_read logs and treats as a
  // transport error.
  ws_.read_message_max(state_->options.max_payload);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::server, "vyk-realtime");
  }));
  error_code ignored;  // small frames go out at once
  ws_.next_layer().set_option(net::ip::tcp::no_delay(true), ignored);
  // The upgrade request has already been read by the HTTP server, so accept only writes the 101
  // response.
  ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
}

void Session::on_accept(error_code ec) {
  if (ec) return finish("transport error");
  spdlog::debug("realtime: session {} opened from {}", sid_, handshake_.remote_address);
  const auto& options = state_->options;
  // With the defaults this sends
  // {"sid":...,"upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}, which
  // must precede every other frame.
  const Json open = {{"sid", sid_},
                     {"upgrades", Json::array()},
                     {"pingInterval", options.ping_interval.count()},
                     {"pingTimeout", options.ping_timeout.count()},
                     {"maxPayload", options.max_payload}};
  send_on_strand(encode_engine(EngineType::open, open.dump()));
  arm_ping();
  connect_timer_.expires_after(options.connect_timeout);
  connect_timer_.async_wait([self = shared_from_this()](error_code ec) {
    // handle_connect cancels this timer, and a cancelled wait ends with an error code; so the
    // session closes only if no namespace was joined in time.
    if (!ec && self->sockets_.empty()) self->close_on_strand(websocket::close_code::normal, "connect timeout");
  });
  do_read();
}

// Heartbeat of protocol 4: the server pings every interval and expects a pong within the timeout.
void Session::arm_ping() {
  // Example: this cycle takes generation 3. A pong re-arms with generation 4, and expires_after
  // cancels the pending wait, but a generation-3 callback already queued with success still
  // returns on the mismatch.
  const std::uint64_t generation = ++heartbeat_generation_;
  awaiting_pong_ = false;
  heartbeat_.expires_after(state_->options.ping_interval);
  heartbeat_.async_wait([self = shared_from_this(), generation](error_code ec) {
    if (ec || generation != self->heartbeat_generation_ || self->closing_) return;
    self->awaiting_pong_ = true;
    self->send_on_strand(encode_engine(EngineType::ping));
    // The same timer is reused for the timeout, and the timeout closes the session only if the
    // pong has not arrived.
    self->heartbeat_.expires_after(self->state_->options.ping_timeout);
    self->heartbeat_.async_wait([self, generation](error_code ec) {
      if (ec || generation != self->heartbeat_generation_ || !self->awaiting_pong_) return;
      self->close_on_strand(websocket::close_code::normal, "ping timeout");
    });
  });
}

void Session::do_read() {
  ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

// A clean WebSocket close from the client is reported as "transport close"; any other read error
// is reported as "transport error".
void Session::on_read(error_code ec) {
  if (ec) {
    if (ec == websocket::error::message_too_big) {
      spdlog::info("realtime: session {} closed: message above {} bytes", sid_, state_->options.max_payload);
    }
    return finish(ec == websocket::error::closed ? "transport close" : "transport error");
  }
  if (closing_) return;
  // Binary messages are not supported, so one ends the session with policy_error.
  if (!ws_.got_text()) {
    close_on_strand(websocket::close_code::policy_error, "parse error");
  } else {
    const std::string frame = beast::buffers_to_string(buffer_.data());
    handle_frame(frame);
  }
  // Empties the buffer so that the next message is not appended to this one.
  buffer_.consume(buffer_.size());
  if (!closing_) do_read();
}

void Session::handle_frame(std::string_view frame) {
  const auto packet = decode_engine(frame);
  if (!packet) return close_on_strand(websocket::close_code::policy_error, "parse error");
  switch (packet->type) {
    case EngineType::message: {
      auto decoded = decode_packet(packet->data);
      if (!decoded) return close_on_strand(websocket::close_code::policy_error, "parse error");
      return handle_packet(std::move(*decoded));
    }
    case EngineType::pong:
      // arm_ping restarts the full interval, so the next ping comes ping_interval after this pong.
      if (awaiting_pong_) arm_ping();
      return;
    case EngineType::close:
      return close_on_strand(websocket::close_code::normal, "transport close");
    case EngineType::noop:
      return;
    default:  // open, upgrade and client pings have no place on this transport
      return close_on_strand(websocket::close_code::policy_error, "parse error");
  }
}

void Session::handle_packet(Packet packet) {
  switch (packet.type) {
    case PacketType::connect:
      return handle_connect(packet);
    // A disconnect for a namespace that is not joined is ignored. Destroying the expiry timer
    // cancels its wait, and removal from the namespace comes before closed so that later
    // broadcasts skip the socket.
    case PacketType::disconnect: {
      const auto it = sockets_.find(packet.nsp);
      if (it == sockets_.end()) return;
      const SocketPtr socket = it->second;
      sockets_.erase(it);
      expiries_.erase(packet.nsp);
      if (Namespace* nsp = state_->find(packet.nsp)) nsp->remove(*socket);
      socket->closed("client namespace disconnect");
      return;
    }
    case PacketType::event: {
      const auto it = sockets_.find(packet.nsp);
      if (it == sockets_.end()) return;  // not joined: ignored
      // payload_valid has ensured a non-empty array led by a string. Example: ["msg",1,2] becomes
      // event "msg" with args [1,2].
      Json args = std::move(*packet.data);
      const std::string event = args[0].get<std::string>();
      args.erase(args.begin());
      Ack ack;
      if (packet.id) {
        // Copies of the ack share the atomic flag, so only the first call sends, even when copies
        // run on several threads. The weak pointer means a stored ack does not keep the session
        // alive. send posts to the strand, so the ack may be called from any thread; a non-array
        // reply such as 5 is sent as [5].
        auto done = std::make_shared<std::atomic<bool>>(false);
        ack = [weak = weak_from_this(), nsp = packet.nsp, id = *packet.id, done](Json reply) {
          if (done->exchange(true)) return;
          if (!reply.is_array()) reply = Json::array({std::move(reply)});
          if (auto self = weak.lock()) {
            self->send(encode_message(Packet{PacketType::ack, nsp, id, std::move(reply)}));
          }
        };
      }
      it->second->dispatch(event, args, ack);
      return;
    }
    default:  // acks (the server asks for none) and connect errors from a client are ignored
      return;
  }
}

void Session::handle_connect(const Packet& packet) {
  // The client receives {"message": ...} in a connect_error packet for that namespace.
  auto refuse = [&](const std::string& message) {
    send_on_strand(encode_message(
        Packet{PacketType::connect_error, packet.nsp, std::nullopt, Json{{"message", message}}}));
  };
  Namespace* nsp = state_->find(packet.nsp);
  if (!nsp) return refuse("Invalid namespace");
  if (const auto it = sockets_.find(packet.nsp); it != sockets_.end()) {
    // A repeated connect for a joined namespace confirms the existing socket.
    send_on_strand(encode_message(
        Packet{PacketType::connect, packet.nsp, std::nullopt, Json{{"sid", it->second->id()}}}));
    return;
  }
  AuthResult result;
  try {
    // A connect packet without data passes an empty object to the hook.
    result = nsp->authorize(packet.data.value_or(Json::object()), handshake_);
  } catch (const std::exception& e) {
    spdlog::error("realtime: auth hook of namespace {} failed: {}", packet.nsp, e.what());
    result = AuthResult::refuse("Internal error");
  }
  if (!result.accepted) return refuse(result.message);

  // The socket holds only a weak pointer to its session, so sockets kept by application code do
  // not keep a closed session alive.
  auto socket = std::make_shared<Socket>(weak_from_this(), *nsp, random_id(),
                                         std::move(result.context), handshake_);
  sockets_.emplace(packet.nsp, socket);
  // The socket is registered before the connect packet is queued and before the connection handler
  // runs, and emits go through send, which posts. So the connect packet always reaches the client
  // before any frame the handler emits.
  nsp->add(socket);
  if (result.expires_at) {
    auto& timer = expiries_[packet.nsp];
    // A system_timer is used because expires_at is a wall-clock time.
    timer = std::make_unique<net::system_timer>(strand_, *result.expires_at);
    timer->async_wait([self = shared_from_this(), nsp = packet.nsp, socket](error_code ec) {
      const auto it = self->sockets_.find(nsp);
      // Matching the socket ignores a timer that fires after the namespace was left and joined
      // again by a new socket.
      if (ec || it == self->sockets_.end() || it->second != socket) return;
      spdlog::debug("realtime: socket {} expired", socket->id());
      socket->disconnect();
    });
  }
  connect_timer_.cancel();
  send_on_strand(encode_message(
      Packet{PacketType::connect, packet.nsp, std::nullopt, Json{{"sid", socket->id()}}}));
  nsp->connected(socket);
}

void Session::send(std::string frame) {
  net::post(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
    self->send_on_strand(std::move(frame));
  });
}

// Frames queued after a close has begun are discarded.
void Session::send_on_strand(Frame frame) {
  if (closing_) return;
  queue_.push_back(std::move(frame));
  if (!writing_) do_write();
}

void Session::do_write() {
  writing_ = true;
  ws_.text(true);
  // A frame is popped only when its write completes, because the write reads from it until then. A
  // write error ends the session at once.
  ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
    self->queue_.pop_front();
    if (ec) return self->finish("transport error");
    if (!self->queue_.empty() && !self->closing_) self->do_write();
  });
}

// Frames not yet sent are dropped; the one a write is sending stays until that write completes, since
// the write reads from it until then.
void Session::drop_queued_frames() {
  // Example: with [A being written, B, C], only A remains.
  queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
}

void Session::close(websocket::close_code code, std::string reason) {
  net::post(strand_, [self = shared_from_this(), code, reason = std::move(reason)] {
    self->close_on_strand(code, reason);
  });
}

// Order matters here. Sockets are released first, so disconnect handlers see this reason. Bumping
// the generation silences heartbeat callbacks already queued. After unsent frames are dropped, the
// close frame is sent without a Socket.IO disconnect packet, and finish runs when the close
// completes.
void Session::close_on_strand(websocket::close_code code, const std::string& reason) {
  if (closing_ || finished_) return;
  closing_ = true;
  spdlog::debug("realtime: closing session {} ({})", sid_, reason);
  release_sockets(reason);
  ++heartbeat_generation_;
  heartbeat_.cancel();
  connect_timer_.cancel();
  drop_queued_frames();
  ws_.async_close(code, [self = shared_from_this(), reason](error_code) { self->finish(reason); });
}

void Session::disconnect_socket(const std::string& nsp) {
  net::post(strand_, [self = shared_from_this(), nsp] {
    const auto it = self->sockets_.find(nsp);
    // Does nothing if the socket already left or the session is closing, so a repeated disconnect
    // sends one packet at most.
    if (it == self->sockets_.end() || self->closing_) return;
    const SocketPtr socket = it->second;
    self->sockets_.erase(it);
    self->expiries_.erase(nsp);
    if (Namespace* ns = self->state_->find(nsp)) ns->remove(*socket);
    // The disconnect packet tells the client not to reconnect to this namespace; it is queued
    // before closed runs the socket's disconnect handler.
    self->send_on_strand(encode_message(Packet{PacketType::disconnect, nsp, std::nullopt, std::nullopt}));
    socket->closed("server namespace disconnect");
  });
}

void Session::release_sockets(const std::string& reason) {
  // The map is moved out so that handlers run by closed cannot change sockets_ while it is
  // iterated. clear() then leaves the moved-from map certainly empty.
  auto sockets = std::move(sockets_);
  sockets_.clear();
  expiries_.clear();
  for (auto& [name, socket] : sockets) {
    if (Namespace* nsp = state_->find(name)) nsp->remove(*socket);
    socket->closed(reason);
  }
}

// Runs at most once, whether after a graceful close, a read error or a write error. Shutting down
// and closing the TCP socket makes any pending operation complete, and those completions release
// the session.
void Session::finish(const std::string& reason) {
  if (finished_) return;
  finished_ = true;
  closing_ = true;
  release_sockets(reason);
  ++heartbeat_generation_;
  heartbeat_.cancel();
  connect_timer_.cancel();
  drop_queued_frames();
  error_code ignored;
  ws_.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  ws_.next_layer().close(ignored);
  // From here on, session_count no longer counts this session, and shutdown no longer reaches it.
  state_->unregister(this);
  spdlog::debug("realtime: session {} ended ({})", sid_, reason);
}

// ---------------------------------------------------------------------------------------------------

Socket::Socket(std::weak_ptr<Session> session, Namespace& nsp, std::string id, Json context,
               Handshake handshake)
    : session_(std::move(session)),
      nsp_(nsp),
      id_(std::move(id)),
      context_(std::move(context)),
      handshake_(std::move(handshake)) {}

const std::string& Socket::nsp() const { return nsp_.name(); }

void Socket::on(const std::string& event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[event] = std::move(handler);
}

void Socket::on_disconnect(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  on_disconnect_ = std::move(handler);
}

void Socket::emit(const std::string& event, const Json& args) {
  send_frame(event_frame(nsp(), event, args));
}

// Does nothing once the socket is closed or its session is gone.
void Socket::send_frame(std::string frame) {
  if (!connected()) return;
  if (auto session = session_.lock()) session->send(std::move(frame));
}

void Socket::join(const std::string& room) {
  {
    std::lock_guard lock(mutex_);
    // A repeated join returns here, and the namespace call comes after this lock is released, so
    // the two mutexes are not held together.
    if (!rooms_.insert(room).second) return;
  }
  nsp_.joined(room, shared_from_this());
}

void Socket::leave(const std::string& room) {
  {
    std::lock_guard lock(mutex_);
    if (rooms_.erase(room) == 0) return;
  }
  nsp_.left(room, *this);
}

bool Socket::in_room(const std::string& room) const {
  std::lock_guard lock(mutex_);
  return rooms_.count(room) > 0;
}

void Socket::disconnect() {
  if (auto session = session_.lock()) session->disconnect_socket(nsp());
}

bool Socket::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

// The handler is copied under the lock and run without it, so it may call on(), join() or
// disconnect() on this socket without deadlocking. A std::exception it throws is logged and does
// not reach the session.
void Socket::dispatch(const std::string& event, const Json& args, const Ack& ack) {
  EventHandler handler;
  {
    std::lock_guard lock(mutex_);
    const auto it = handlers_.find(event);
    if (it == handlers_.end()) return;
    handler = it->second;
  }
  try {
    handler(args, ack);
  } catch (const std::exception& e) {
    spdlog::error("realtime: handler of event \"{}\" failed: {}", event, e.what());
  }
}

// Runs once. Clearing the handlers stops later events and releases what the handlers captured, and
// the disconnect handler is moved out so it runs outside the lock.
void Socket::closed(const std::string& reason) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!connected_) return;
    connected_ = false;
    handler = std::move(on_disconnect_);
    handlers_.clear();
  }
  if (handler) handler(reason);
}

// ---------------------------------------------------------------------------------------------------

void Namespace::set_auth(AuthHook hook) {
  std::lock_guard lock(mutex_);
  auth_ = std::move(hook);
}

void Namespace::on_connection(ConnectionHandler handler) {
  std::lock_guard lock(mutex_);
  on_connection_ = std::move(handler);
}

// The hook is copied under the lock and called without it; with no hook, every connect is accepted
// with an empty context.
AuthResult Namespace::authorize(const Json& auth, const Handshake& handshake) const {
  AuthHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = auth_;
  }
  return hook ? hook(auth, handshake) : AuthResult::accept();
}

void Namespace::add(const SocketPtr& socket) {
  std::lock_guard lock(mutex_);
  sockets_[socket->id()] = socket;
}

// Example: a socket in rooms "a" and "b", where it is the only member of "b", leaves "a" without
// it and erases "b" entirely.
void Namespace::remove(const Socket& socket) {
  std::lock_guard lock(mutex_);
  sockets_.erase(socket.id());
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    it->second.erase(&socket);
    it = it->second.empty() ? rooms_.erase(it) : std::next(it);
  }
}

void Namespace::joined(const std::string& room, const SocketPtr& socket) {
  std::lock_guard lock(mutex_);
  // A socket that has left the namespace already joins no room of it.
  const auto it = sockets_.find(socket->id());
  // Joins from a socket that has already been removed, or replaced under the same id, are ignored
  // here.
  if (it == sockets_.end() || it->second != socket) return;
  rooms_[room].emplace(socket.get(), socket);
}

void Namespace::left(const std::string& room, const Socket& socket) {
  std::lock_guard lock(mutex_);
  const auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  it->second.erase(&socket);
  if (it->second.empty()) rooms_.erase(it);
}

// Exceptions from the handler are logged, so a failing handler does not end the session; the
// socket stays connected.
void Namespace::connected(const SocketPtr& socket) const {
  ConnectionHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_connection_;
  }
  if (!handler) return;
  try {
    handler(socket);
  } catch (const std::exception& e) {
    spdlog::error("realtime: connection handler of namespace {} failed: {}", name_, e.what());
  }
}

std::vector<SocketPtr> Namespace::sockets() const {
  std::lock_guard lock(mutex_);
  std::vector<SocketPtr> all;
  all.reserve(sockets_.size());
  for (const auto& [id, socket] : sockets_) all.push_back(socket);
  return all;
}

std::size_t Namespace::size() const {
  std::lock_guard lock(mutex_);
  return sockets_.size();
}

// The predicate runs on a snapshot, outside the namespace lock, so it may itself call into the
// namespace.
std::vector<SocketPtr> Namespace::matching(const SocketPredicate& predicate) const {
  std::vector<SocketPtr> all = sockets();
  std::erase_if(all, [&](const SocketPtr& socket) { return !predicate(*socket); });
  return all;
}

void Namespace::emit(const std::string& event, const Json& args) {
  emit_if([](const Socket&) { return true; }, event, args);
}

// Members are copied under the lock, and the frame is encoded and posted after it is released.
void Namespace::emit_to_room(const std::string& room, const std::string& event, const Json& args) {
  std::vector<SocketPtr> members;
  {
    std::lock_guard lock(mutex_);
    const auto it = rooms_.find(room);
    if (it == rooms_.end()) return;
    members.reserve(it->second.size());
    for (const auto& [key, socket] : it->second) members.push_back(socket);
  }
  broadcast(members, event, args);
}

void Namespace::emit_if(const SocketPredicate& predicate, const std::string& event, const Json& args) {
  broadcast(matching(predicate), event, args);
}

// Example: 1000 targets spread over 4 lanes cost one encoding and 4 posts. Whether each socket is
// connected is checked on its lane at delivery, so a socket closed in the meantime receives
// nothing.
void Namespace::broadcast(const std::vector<SocketPtr>& targets, const std::string& event, const Json& args) {
  if (targets.empty()) return;
  const Frame frame = std::make_shared<const std::string>(event_frame(name_, event, args));
  // The sockets' sessions grouped by their lane; few lanes, so a short list.
  struct Batch {
    Lane strand;
    std::vector<std::pair<std::shared_ptr<Session>, SocketPtr>> members;
  };
  std::vector<Batch> batches;
  for (const auto& socket : targets) {
    auto session = socket->session();
    if (!session) continue;
    auto batch = std::find_if(batches.begin(), batches.end(),
                              [&](const Batch& b) { return b.strand == session->strand(); });
    if (batch == batches.end()) batch = batches.insert(batches.end(), Batch{session->strand(), {}});
    batch->members.emplace_back(std::move(session), socket);
  }
  for (auto& batch : batches) {
    net::post(batch.strand, [frame, members = std::move(batch.members)] {
      for (const auto& [session, socket] : members) {
        if (socket->connected()) session->send_on_strand(frame);
      }
    });
  }
}

void Namespace::disconnect_if(const SocketPredicate& predicate) {
  for (const auto& socket : matching(predicate)) socket->disconnect();
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Answers a request that cannot become a session with an Engine.IO error body, then closes.
void refuse_request(beast::tcp_stream stream, const http::request<http::string_body>& request,
                    int code, const std::string& message, std::shared_ptr<void> hold) {
  // The shared Reply keeps the stream, the response and hold alive until the asynchronous write
  // completes. The status is always 400 whatever the code; for example, the body is
  // {"code":0,"message":"Transport unknown"}.
  struct Reply {
    beast::tcp_stream stream;
    http::response<http::string_body> response;
    std::shared_ptr<void> hold;
  };
  auto reply = std::make_shared<Reply>(Reply{std::move(stream), {}, std::move(hold)});
  auto& response = reply->response;
  response.version(request.version());
  response.result(http::status::bad_request);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::access_control_allow_origin, "*");
  response.keep_alive(false);
  response.body() = Json{{"code", code}, {"message", message}}.dump();
  response.prepare_payload();
  reply->stream.expires_after(std::chrono::seconds(10));
  // Whether or not the write succeeded, the send side is shut down and the stream closed, which
  // ends this connection.
  http::async_write(reply->stream, reply->response, [reply](error_code, std::size_t) {
    error_code ignored;
    reply->stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    reply->stream.close();
  });
}

}  // namespace

Server::Server(ServerOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  // hardware_concurrency may report 0, so the count is at least 1.
  const std::size_t count = state_->options.io_threads > 0 ? state_->options.io_threads
                                                            : std::max(1u, std::thread::hardware_concurrency());
  lanes_ = std::make_unique<Lanes>(count);
  for (const auto& one : lanes_->all) state_->lanes.push_back(one->io.get_executor());
  // Creating "/" up front means clients can always connect to the default namespace.
  of("/");
}

Server::~Server() {
  shutdown();
  // Resetting the lanes stops and joins the I/O threads; handlers still queued on them, including
  // the closes shutdown posted, are destroyed with the contexts.
  lanes_.reset();
}

const ServerOptions& Server::options() const { return state_->options; }

Namespace& Server::of(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  // The map holds unique_ptrs, so the returned reference stays valid when later namespaces are
  // added.
  auto& slot = state_->namespaces[name];
  if (!slot) slot = std::make_unique<Namespace>(name);
  return *slot;
}

// Example with "/socket.io/": "/socket.io/?EIO=4" has path "/socket.io/" and matches the prefix.
// "/socket.io?x" has path "/socket.io", which matches the second test. "/socket.iox" matches
// neither.
bool Server::handles(std::string_view target) const {
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string& prefix = state_->options.path;
  if (path.substr(0, prefix.size()) == prefix) return true;
  // "/socket.io" without its trailing slash names the channel too.
  return !prefix.empty() && prefix.back() == '/' && path == std::string_view(prefix).substr(0, prefix.size() - 1);
}

void Server::handle_upgrade(beast::tcp_stream stream, http::request<http::string_body> request,
                            std::shared_ptr<void> hold) {
  {
    std::lock_guard lock(state_->mutex);
    // After shutdown, the connection is closed without any response.
    if (state_->stopped) {
      error_code ignored;
      stream.socket().close(ignored);
      return;
    }
  }
  const auto target = std::string_view(request.target().data(), request.target().size());
  const auto query = parse_query(target);
  const auto transport = query.find("transport");
  // Checks run in a fixed order, each with its Engine.IO error code: transport 0, sid 1, method 2,
  // protocol version 5, upgrade header 3. A long-polling request fails the first check.
  if (transport == query.end() || transport->second != "websocket") {
    return refuse_request(std::move(stream), request, 0, "Transport unknown", std::move(hold));
  }
  // A sid in the query asks to continue an existing Engine.IO session, which this server does not
  // keep between connections.
  if (query.count("sid")) return refuse_request(std::move(stream), request, 1, "Session ID unknown", std::move(hold));
  if (request.method() != http::verb::get) {
    return refuse_request(std::move(stream), request, 2, "Bad handshake method", std::move(hold));
  }
  const auto protocol = query.find("EIO");
  if (protocol == query.end() || protocol->second != "4") {
    return refuse_request(std::move(stream), request, 5, "Unsupported protocol version", std::move(hold));
  }
  if (!websocket::is_upgrade(request)) return refuse_request(std::move(stream), request, 3, "Bad request", std::move(hold));

  Handshake handshake;
  error_code ec;
  const auto remote = stream.socket().remote_endpoint(ec);
  if (!ec) handshake.remote_address = remote.address().to_string();
  handshake.origin = std::string(request[http::field::origin]);
  handshake.query = query;

  // The connection goes on as a socket of one of the channel's lanes.
  const auto ip = stream.socket().local_endpoint(ec).protocol();
  // release() detaches the descriptor from the caller's context so it can be adopted by a lane. If
  // getting the local endpoint failed, ec is already set and nothing is released.
  const auto handle = ec ? net::ip::tcp::socket::native_handle_type(-1) : stream.socket().release(ec);
  if (ec) {
    spdlog::debug("realtime: connection lost before its session began: {}", ec.message());
    return;
  }
  // Registering the socket with its lane's event queue may fail (the queue, made with the lane's first
  // socket, needs descriptors of its own; the system may refuse one more registration): the connection
  // is then closed, and the I/O thread goes on.
  std::optional<SessionSocket> socket;
  try {
    // The descriptor is not yet owned by any socket object, so on failure it has to be closed by
    // hand.
    socket.emplace(state_->next(), ip, handle);
  } catch (const std::exception& e) {
    ::close(handle);
    state_->handover_failures.add({}, [&] {
      spdlog::error("realtime: cannot take over connections: {}; they are closed until it works again", e.what());
    });
    return;
  }
  state_->handover_failures.endWith("taking over connections again");
  // The session is registered by weak pointer only, so shutdown can reach it without keeping it
  // alive. start is posted so that every step of the session runs on its lane.
  auto session = std::make_shared<Session>(state_, std::move(*socket), std::move(handshake), std::move(hold));
  {
    std::lock_guard lock(state_->mutex);
    state_->sessions.emplace(session.get(), session);
  }
  net::post(session->strand(), [session, request = std::move(request)]() mutable { session->start(std::move(request)); });
}

void Server::shutdown() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(state_->mutex);
    // A second call returns here, which makes the destructor's call harmless after an explicit
    // shutdown.
    if (state_->stopped) return;
    state_->stopped = true;
    for (auto& [key, weak] : state_->sessions) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
  }
  spdlog::info("realtime: shutting down, closing {} session(s)", sessions.size());
  state_->handover_failures.end();  // what the run has counted is logged before the program ends
  // Closes are posted outside the lock, with going_away and no Socket.IO disconnect packet.
  for (auto& session : sessions) session->close(websocket::close_code::going_away, "server shutting down");
}

std::size_t Server::session_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

}  // namespace vyk::realtime
