#include "http/server.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <optional>

namespace vyk {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  asio::io_context& io;
  HttpServerOptions options;
  Handler handler;
  TakeoverMatcher takeoverMatcher;
  TakeoverHandler takeoverHandler;
  tcp::acceptor acceptor;
  asio::thread_pool handlers;

  Impl(asio::io_context& io_, HttpServerOptions opts, Handler h)
      : io(io_),
        options(std::move(opts)),
        handler(std::move(h)),
        acceptor(asio::make_strand(io_)),
        handlers(options.handlerThreads) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (!ec) self->serve(std::move(s));
      self->accept();
    });
  }

  void serve(tcp::socket socket);
};

namespace {

// One connection: reads requests one after another and answers each in turn.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, std::shared_ptr<HttpServer::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void run() { readHeader(); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    // The parser checks a declared Content-Length against its body limit while it reads the header, so
    // the larger of the two limits stands until the target tells which one applies.
    parser_->body_limit(std::max(server_->options.maxBodySize, server_->options.maxUploadSize));
    stream_.expires_after(std::chrono::seconds(120));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit) return replyAndClose(errorReply(http::status::request_header_fields_too_large, "Cabeçalhos grandes demais."));
      if (ec == http::error::body_limit) return replyAndClose(errorReply(http::status::payload_too_large, "O conteúdo enviado é grande demais."));
      return close();
    }
    auto& header = parser_->get();
    const std::string target(header.target());
    if (server_->takeoverMatcher && server_->takeoverMatcher(target)) {
      stream_.expires_never();
      server_->takeoverHandler(std::move(stream_), parser_->release());
      return;
    }
    const bool upload = !server_->options.uploadPath.empty() && target.rfind(server_->options.uploadPath, 0) == 0;
    parser_->body_limit(upload ? server_->options.maxUploadSize : server_->options.maxBodySize);
    // A too large body is refused before it is read.
    if (const auto declared = parser_->content_length();
        declared && *declared > (upload ? server_->options.maxUploadSize : server_->options.maxBodySize)) {
      return replyAndClose(errorReply(http::status::payload_too_large, "O conteúdo enviado é grande demais."));
    }
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
        if (e) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    stream_.expires_after(std::chrono::seconds(600));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return replyAndClose(errorReply(http::status::payload_too_large, "O conteúdo enviado é grande demais."));
    }
    if (ec) return close();
    auto req = std::make_shared<Request>(parser_->release());
    asio::post(server_->handlers, [self = shared_from_this(), req] {
      auto reply = std::make_shared<Reply>(self->handle(*req));
      const bool keepAlive = req->keep_alive();
      std::visit(
          [&](auto& res) {
            res.keep_alive(keepAlive);
            addCorsHeaders(res);
          },
          *reply);
      asio::post(self->stream_.get_executor(), [self, reply, keepAlive] { self->send(std::move(*reply), !keepAlive); });
    });
  }

  Reply handle(const Request& req) {
    try {
      return server_->handler(req);
    } catch (const std::exception& e) {
      spdlog::error("request {} failed: {}", std::string(req.method_string()), e.what());
      return errorReply(http::status::internal_server_error, "Erro interno do servidor.");
    }
  }

  void replyAndClose(StringResponse res) {
    res.keep_alive(false);
    addCorsHeaders(res);
    send(Reply(std::move(res)), true);
  }

  void send(Reply reply, bool closeAfter) {
    auto holder = std::make_shared<Reply>(std::move(reply));
    stream_.expires_after(std::chrono::seconds(600));
    std::visit(
        [&](auto& res) {
          http::async_write(stream_, res, [self = shared_from_this(), holder, closeAfter](beast::error_code e, std::size_t) {
            if (e) return self->close();
            if (closeAfter) return self->closeAfterDraining();
            self->readHeader();
          });
        },
        *holder);
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  // After a last answer (a refused body among them) the client may still be sending: what it sends is
  // read and dropped until it closes, for a bounded time, since closing a socket with unread data resets
  // the connection and the client would lose the answer.
  void closeAfterDraining() {
    close();
    stream_.expires_after(std::chrono::seconds(30));
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HttpServer::Impl> server_;
};

}  // namespace

void HttpServer::Impl::serve(tcp::socket socket) {
  std::make_shared<Session>(std::move(socket), shared_from_this())->run();
}

HttpServer::HttpServer(asio::io_context& io, HttpServerOptions options, Handler handler)
    : impl_(std::make_shared<Impl>(io, std::move(options), std::move(handler))) {
  const auto address = asio::ip::make_address(impl_->options.host);
  const tcp::endpoint endpoint(address, impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() {
  stop();
  impl_->handlers.join();
}

void HttpServer::setTakeover(TakeoverMatcher matcher, TakeoverHandler handler) {
  impl_->takeoverMatcher = std::move(matcher);
  impl_->takeoverHandler = std::move(handler);
}

void HttpServer::start() { impl_->accept(); }

void HttpServer::stop() {
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
}

unsigned short HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string HttpServer::host() const { return impl_->acceptor.local_endpoint().address().to_string(); }

}  // namespace vyk
