// The floor of the real-time benchmark: a trivial broadcast server that does the least a Socket.IO
// server can do for the load generator (fanout.mjs): it accepts WebSocket clients at "/socket.io/",
// answers the Engine.IO open and the Socket.IO connect, and on POST /trigger writes one pre-encoded
// "davrilon:event" frame to every socket. No auth, no rooms, no heartbeat (the interval it announces
// outlasts the benchmark). One I/O context per thread; each socket lives on one of them, and a trigger
// hands the frame to each thread once. The chat service's CPU time per event is measured beside it.
//
//   trivial-broadcast [--port 0] [--threads 4]
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Frame = std::shared_ptr<const std::string>;

class Socket;

// One thread's I/O context and the sockets that live on it (touched only by that thread).
struct Lane {
  net::io_context io{1};
  std::vector<std::shared_ptr<Socket>> sockets;
};

class Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(Lane& lane, tcp::socket&& socket) : lane_(lane), ws_(std::move(socket)) {}

  void start(http::request<http::string_body> request) {
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->lane_.sockets.push_back(self);
      self->send(std::make_shared<const std::string>(
          R"(0{"sid":"trivial","upgrades":[],"pingInterval":3600000,"pingTimeout":3600000,"maxPayload":1000000})"));
      self->read();
    });
  }

  void send(Frame frame) {
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->drop();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (text.rfind("40", 0) == 0) self->send(std::make_shared<const std::string>(R"(40{"sid":"trivial"})"));
      self->read();
    });
  }

  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) return self->drop();
      if (!self->queue_.empty()) self->write();
    });
  }

  void drop() {
    auto& all = lane_.sockets;
    all.erase(std::remove(all.begin(), all.end(), shared_from_this()), all.end());
  }

  Lane& lane_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<Frame> queue_;
};

struct Server {
  std::vector<std::unique_ptr<Lane>> lanes;
  std::size_t next = 0;
  const Frame event = std::make_shared<const std::string>(
      R"(42["davrilon:event",{"type":"message","conversationId":"wa-fanout"}])");

  void broadcast() {
    for (auto& lane : lanes) {
      net::post(lane->io, [lane = lane.get(), frame = event] {
        for (const auto& socket : lane->sockets) socket->send(frame);
      });
    }
  }
};

// A plain HTTP connection: POST /trigger broadcasts; a WebSocket upgrade at /socket.io/ becomes a socket.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, Lane& lane, tcp::socket&& socket) : server_(server), lane_(lane), socket_(std::move(socket)) {}

  void read() {
    request_ = {};
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->handle();
    });
  }

 private:
  void handle() {
    if (websocket::is_upgrade(request_) && request_.target().starts_with("/socket.io/")) {
      std::make_shared<Socket>(lane_, std::move(socket_))->start(std::move(request_));
      return;
    }
    auto response = std::make_shared<http::response<http::string_body>>(http::status::not_found, 11);
    if (request_.method() == http::verb::post && request_.target() == "/trigger") {
      server_.broadcast();
      response->result(http::status::ok);
      response->set(http::field::content_type, "application/json");
      response->body() = R"({"ok":true})";
    }
    response->keep_alive(request_.keep_alive());
    response->prepare_payload();
    http::async_write(socket_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
      if (!ec && response->keep_alive()) self->read();
    });
  }

  Server& server_;
  Lane& lane_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
};

int main(int argc, char** argv) {
  unsigned short port = 0;
  std::size_t threads = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
  }
  Server server;
  for (std::size_t i = 0; i < threads; ++i) server.lanes.push_back(std::make_unique<Lane>());
  auto& first = server.lanes.front()->io;
  tcp::acceptor acceptor(first, {net::ip::make_address("127.0.0.1"), port});
  acceptor.listen(net::socket_base::max_listen_connections);

  std::function<void()> accept = [&] {
    Lane& lane = *server.lanes[server.next++ % server.lanes.size()];
    acceptor.async_accept(lane.io, [&](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        socket.set_option(tcp::no_delay(true));
        std::make_shared<Connection>(server, lane, std::move(socket))->read();
      }
      accept();
    });
  };
  accept();

  net::signal_set signals(first, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) { std::exit(0); });
  std::cout << "listening on http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  std::vector<std::thread> pool;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  for (auto& lane : server.lanes) work.push_back(net::make_work_guard(lane->io));
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back([&, i] { server.lanes[i]->io.run(); });
  first.run();
  for (auto& t : pool) t.join();
}
