#pragma once
// The HTTP/1.1 server: keep-alive connections served concurrently; input and output run on the
// caller's io_context, handlers on the server's own thread pool.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <functional>
#include <memory>
#include <string>

#include "http/message.hpp"

namespace vyk {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  std::uint64_t maxBodySize = 1024 * 1024;
  // Requests whose path starts with `uploadPath` may carry up to `maxUploadSize` bytes.
  std::string uploadPath;
  std::uint64_t maxUploadSize = 0;
  // Handlers run on a pool of their own, so that slow ones (an outside call) never hold up the
  // connections' input and output.
  unsigned handlerThreads = 8;
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const Request&)>;
  // Takes over a connection whose request it claims (the real-time channel), after the header is read.
  using TakeoverMatcher = std::function<bool(std::string_view target)>;
  using TakeoverHandler = std::function<void(boost::beast::tcp_stream&&, Request&&)>;

  // Binds and listens at once (throws when the address cannot be used); accepts once start() runs.
  HttpServer(boost::asio::io_context& io, HttpServerOptions options, Handler handler);
  ~HttpServer();

  void setTakeover(TakeoverMatcher matcher, TakeoverHandler handler);

  void start();
  // Stops accepting; connections end as the io_context stops.
  void stop();
  unsigned short port() const;
  std::string host() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vyk
