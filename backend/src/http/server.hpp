#pragma once
// The HTTP/1.1 server: keep-alive connections served concurrently; input and output run on the
// caller's io_context, admissions and handlers on the server's own thread pool.
//
// A request goes through three steps. Its header is read (within `headerTimeout`); the admission
// decides from the header alone whether the request may go on and how large its body may be, so that
// nobody can make the service read a body before it knows who is asking; then the body is read (within
// the time its size allows, see HttpServerOptions), held in memory up to the admitted limit or, for an
// upload, streamed to a temporary file; the caller is checked again (see Admission::bodyAwaited) and the
// handler answers.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "http/router.hpp"

namespace vyk {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  // Admissions and handlers run on a pool of their own, so that slow ones (a store write, an outside
  // call) never hold up the connections' input and output.
  unsigned handlerThreads = 8;
  // A request's header must arrive within this, counted from the moment the server waits for it (also
  // on an idle keep-alive connection).
  std::chrono::seconds headerTimeout{10};
  // A body that sends no byte for this long is given up: answered 408, and the connection closed.
  std::chrono::seconds bodyIdleTimeout{30};
  // A body must also keep up this average rate, in bytes per second: at every moment since its first
  // byte was awaited it may be behind by no more than `bodyIdleTimeout`, i.e. its deadline is that
  // timeout plus one second for every `bodyMinRate` bytes received. A trickle is cut off; a slow but
  // steady link gets the time its size needs.
  std::uint64_t bodyMinRate = 16 * 1024;
  // Connections open at once from one peer address (0: no limit), and in all (0: no limit; set it below
  // the process's descriptor limit). A connection beyond either is closed at once, unread.
  unsigned maxConnectionsPerPeer = 10000;
  std::size_t maxConnections = 0;
  // Peers whose connections are not limited by address (reverse proxies, which limit their own
  // clients); they still count in all.
  std::vector<boost::asio::ip::address> trustedProxies;
};

// An IPv4 client of a dual-stack socket by its IPv4 address; other addresses as they are.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

class HttpServer {
 public:
  using Admit = std::function<Admission(const RequestHeader&)>;
  using Handler = std::function<Reply(const Request&, const Admission&)>;
  // Takes over a connection whose request it claims (the real-time channel), after the header is read.
  using TakeoverMatcher = std::function<bool(std::string_view target)>;
  // `hold` stays with the connection until it is closed: it counts as open until then.
  using TakeoverHandler = std::function<void(boost::beast::tcp_stream&&, Request&&, std::shared_ptr<void> hold)>;

  // Binds and listens at once (throws when the address cannot be used); accepts once start() runs.
  HttpServer(boost::asio::io_context& io, HttpServerOptions options, Admit admit, Handler handler);
  ~HttpServer();

  void setTakeover(TakeoverMatcher matcher, TakeoverHandler handler);

  void start();
  // Stops accepting (and logs what the runs of refusals and given-up bodies have counted); connections
  // end as the io_context stops.
  void stop();
  unsigned short port() const;
  std::string host() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vyk
