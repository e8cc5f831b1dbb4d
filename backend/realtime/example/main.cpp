// Example server of the real-time module: namespaces "/" and "/custom", each echoing the "message"
// event (through the acknowledgement when the client asks for one, as a "message" event otherwise).
// A connect must carry `auth.token` equal to --token; the socket's context is the `organizationId`
// of its auth. A "broadcast" event `{ "organizationId", "payload", "via": "room" | "predicate" }`
// sends "broadcast" with the payload to every socket of that organisation, from a worker thread, the
// way the chat service's request handlers do.
#include <vyk/realtime/server.h>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;
using vyk::realtime::Json;

namespace {

// Reads one HTTP request from a new connection. It either hands the request to the real-time
// server as an upgrade or answers 404 and closes.
void serve_connection(vyk::realtime::Server& server, tcp::socket socket) {
  struct Connection {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
  };
  // Stream, buffer and request live in one shared object that each pending handler captures, so
  // they last until the last handler runs.
  auto connection = std::make_shared<Connection>(Connection{beast::tcp_stream(std::move(socket)), {}, {}});
  // A peer gets 30 seconds to send its request. The deadline is cleared before the stream is
  // handed on or answered, so it cannot close the stream later.
  connection->stream.expires_after(std::chrono::seconds(30));
  http::async_read(connection->stream, connection->buffer, connection->request,
                   [&server, connection](beast::error_code ec, std::size_t) {
                     if (ec) return;
                     connection->stream.expires_never();
                     const auto target = connection->request.target();
                     // Only targets the server claims are upgraded. The stream and request are
                     // moved away, so this handler does not touch them afterwards.
                     if (server.handles(std::string_view(target.data(), target.size()))) {
                       server.handle_upgrade(std::move(connection->stream), std::move(connection->request));
                       return;
                     }
                     // 11 means HTTP/1.1. The response sits in a shared pointer because
                     // async_write needs it until the write completes.
                     auto response = std::make_shared<http::response<http::string_body>>(http::status::not_found, 11);
                     response->set(http::field::content_type, "text/plain");
                     response->body() = "not found\n";
                     response->keep_alive(false);
                     response->prepare_payload();
                     http::async_write(connection->stream, *response,
                                       [connection, response](beast::error_code, std::size_t) {
                                         // Write errors are ignored; the connection is closed
                                         // either way.
                                         connection->stream.close();
                                       });
                   });
}

void accept_loop(tcp::acceptor& acceptor, vyk::realtime::Server& server) {
  // Each accepted socket gets its own strand, so its handlers never run at the same time on the
  // two io threads.
  acceptor.async_accept(net::make_strand(acceptor.get_executor()),
                        [&acceptor, &server](beast::error_code ec, tcp::socket socket) {
                          if (ec) return;  // closed at shutdown
                          serve_connection(server, std::move(socket));
                          // Re-arms after each connection; the loop ends at the first accept
                          // error.
                          accept_loop(acceptor, server);
                        });
}

void set_up(vyk::realtime::Namespace& nsp, const std::string& token, net::thread_pool& workers) {
  // A connect is refused unless auth.token is a string equal to --token. A missing or non-string
  // organizationId gives an empty context value.
  nsp.set_auth([token](const Json& auth, const vyk::realtime::Handshake&) {
    const auto given = auth.find("token");
    if (given == auth.end() || !given->is_string() || *given != token) {
      return vyk::realtime::AuthResult::refuse("invalid token");
    }
    const auto org = auth.find("organizationId");
    return vyk::realtime::AuthResult::accept(
        {{"organizationId", org != auth.end() && org->is_string() ? org->get<std::string>() : ""}});
  });
  nsp.on_connection([&nsp, &workers](const vyk::realtime::SocketPtr& socket) {
    const std::string org = socket->context().value("organizationId", "");
    // Joining the organisation's room lets a room broadcast reach this socket.
    socket->join("org:" + org);
    // The handler keeps only a weak reference, so it does not keep the socket alive. Once the
    // socket is gone, the echo is dropped.
    std::weak_ptr<vyk::realtime::Socket> weak = socket;
    socket->on("message", [weak](const Json& args, const vyk::realtime::Ack& ack) {
      // With an acknowledgement, the arguments go back through it and no event is emitted.
      if (ack) return ack(args);
      if (auto self = weak.lock()) self->emit("message", args);
    });
    socket->on("broadcast", [&nsp, &workers](const Json& args, const vyk::realtime::Ack&) {
      // Only a first argument that is an object is acted on; anything else is ignored without an
      // answer.
      if (args.empty() || !args[0].is_object()) return;
      // The request is copied so that the worker owns it after this handler returns.
      const Json request = args[0];
      // The emit runs on the worker pool, off the io threads. nsp and workers are captured by
      // reference and live until main returns.
      net::post(workers, [&nsp, request] {
        const std::string target = request.value("organizationId", "");
        const Json payload = request.value("payload", Json());
        // via defaults to room, and any other value uses the predicate. The predicate checks each
        // socket's context against the organisation.
        if (request.value("via", "room") == "room") {
          nsp.emit_to_room("org:" + target, "broadcast", Json::array({payload}));
        } else {
          nsp.emit_if(
              [&](const vyk::realtime::Socket& s) { return s.context().value("organizationId", "") == target; },
              "broadcast", Json::array({payload}));
        }
      });
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Example server of the real-time module (Socket.IO over WebSocket)"};
  unsigned short port = 0;
  int ping_interval = 25000;
  int ping_timeout = 20000;
  std::size_t max_payload = 1000000;
  std::string token = "example-token";
  app.add_option("--port", port, "Port on 127.0.0.1 (0 picks a free one)");
  app.add_option("--ping-interval", ping_interval, "Heartbeat interval in milliseconds");
  app.add_option("--ping-timeout", ping_timeout, "Heartbeat timeout in milliseconds");
  app.add_option("--max-payload", max_payload, "Largest accepted frame in bytes");
  app.add_option("--token", token, "Token the handshake auth must carry");
  CLI11_PARSE(app, argc, argv);

  spdlog::set_default_logger(spdlog::stderr_color_mt("realtime-example"));

  vyk::realtime::ServerOptions options;
  options.ping_interval = std::chrono::milliseconds(ping_interval);
  options.ping_timeout = std::chrono::milliseconds(ping_timeout);
  options.max_payload = max_payload;

  net::io_context io;
  // A single worker thread runs the broadcasts.
  net::thread_pool workers(1);
  vyk::realtime::Server server(options);
  set_up(server.of("/"), token, workers);
  set_up(server.of("/custom"), token, workers);

  // Port 0 lets the system pick one; the real port is printed below.
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  accept_loop(acceptor, server);

  // On SIGINT/SIGTERM: stop accepting, close every transport, and end once the sessions are gone
  // (or after a few seconds for peers that never answer the close).
  net::steady_timer poll(io);
  // This is a std::function so that the timer handler can call it again. It polls the session
  // count every 20 ms.
  std::function<void(std::chrono::steady_clock::time_point)> wait_for_sessions =
      [&](std::chrono::steady_clock::time_point give_up) {
        if (server.session_count() == 0 || std::chrono::steady_clock::now() > give_up) return io.stop();
        poll.expires_after(std::chrono::milliseconds(20));
        poll.async_wait([&, give_up](beast::error_code) { wait_for_sessions(give_up); });
      };
  net::signal_set signals(io, SIGINT, SIGTERM);
  // The wait ends with an error when it is cancelled, and then nothing is stopped.
  signals.async_wait([&](beast::error_code ec, int) {
    if (ec) return;
    spdlog::info("stopping");
    beast::error_code ignored;
    acceptor.close(ignored);
    // The acceptor closes first, so no new session starts while the existing ones are being
    // closed.
    server.shutdown();
    // Peers get five seconds to finish closing.
    wait_for_sessions(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  });

  spdlog::info("namespaces \"/\" and \"/custom\"; ping interval {} ms, ping timeout {} ms, max payload {} bytes",
               ping_interval, ping_timeout, max_payload);
  // std::endl flushes, so a parent reading a pipe gets the address line at once.
  std::cout << "listening on http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  std::vector<std::thread> threads;
  // Two threads run the io context. They return once io.stop() is called.
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();
  // After io stops, broadcasts already posted still finish before the program exits.
  workers.join();
  return 0;
}
