#include "http/server.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "http/upload.hpp"
#include "vyk/run_log.hpp"

namespace vyk {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
// The read buffer of a connection never grows beyond this: a header fits, and a body passes through it.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
// Pieces in which a body is taken from the read buffer: one read's worth at most. A body's piece is as
// large as the bytes at hand when it is sized (at least 1 KiB, and at least twice its last size when a
// read filled it), up to what is left of the body: a body that arrives fast gets its full size at once,
// while a connection whose body has not come, or trickles, holds a few KB.
constexpr std::size_t kFirstBodyPiece = 1024;
constexpr std::size_t kBodyPiece = kReadBufferLimit;
// After a last answer, what the client still sends is read (in small pieces) and dropped for at most
// this long.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr std::size_t kDrainPiece = 4 * 1024;
// Accepting again after a failure (descriptors run out): the first wait, doubled up to the last.
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kLastAcceptRetry = std::chrono::milliseconds(1000);

const char* const kTooLarge = "O conteúdo enviado é grande demais.";
const char* const kTooSlow = "O envio parou ou ficou lento demais e foi interrompido. Tente de novo.";

// How often the counts of runs without an end of their own are logged (see LoggedRun).
constexpr auto kRunFlushEvery = std::chrono::seconds(10);

// The connections open at once, by peer address and in all. A connection holds a Place for as long as
// it is open, also once the real-time channel has taken it over. Trusted proxies count only in all: each
// limits its own clients.
class OpenConnections : public std::enable_shared_from_this<OpenConnections> {
 public:
  OpenConnections(unsigned perPeer, std::size_t total, const std::vector<asio::ip::address>& trusted)
      : perPeer_(perPeer), total_(total) {
    for (const auto& address : trusted) trusted_.insert(plainAddress(address));
  }

  struct Place {
    std::shared_ptr<OpenConnections> owner;
    asio::ip::address peer;
    bool limited = false;  // counted by its peer address
    ~Place() {
      if (owner) owner->leave(*this);
    }
  };
  enum class Refusal { none, peer, total };
  struct Entry {
    std::shared_ptr<Place> place;  // null when refused
    Refusal refusal = Refusal::none;
    std::size_t open = 0;  // the count that refused it
  };

  Entry enter(const asio::ip::address& peer) {
    const bool limited = perPeer_ > 0 && !trusted_.count(peer);
    std::lock_guard lock(mutex_);
    if (total_ > 0 && open_ >= total_) return {nullptr, Refusal::total, open_};
    if (limited) {
      auto& fromPeer = byPeer_[peer];
      if (fromPeer >= perPeer_) return {nullptr, Refusal::peer, fromPeer};
      ++fromPeer;
    }
    ++open_;
    auto place = std::make_shared<Place>();
    place->peer = peer;
    place->limited = limited;
    place->owner = shared_from_this();
    return {std::move(place), Refusal::none, 0};
  }

 private:
  void leave(const Place& place) {
    std::lock_guard lock(mutex_);
    --open_;
    if (!place.limited) return;
    const auto it = byPeer_.find(place.peer);
    if (it != byPeer_.end() && --it->second == 0) byPeer_.erase(it);
  }

  const unsigned perPeer_;
  const std::size_t total_;
  std::set<asio::ip::address> trusted_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::map<asio::ip::address, unsigned> byPeer_;  // only peers with open connections
};

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  asio::io_context& io;
  HttpServerOptions options;
  Admit admit;
  Handler handler;
  TakeoverMatcher takeoverMatcher;
  TakeoverHandler takeoverHandler;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry;  // on the acceptor's strand
  std::chrono::milliseconds acceptBackoff = kFirstAcceptRetry;
  asio::steady_timer runFlush;  // on the acceptor's strand
  std::shared_ptr<OpenConnections> open;
  LoggedRun acceptFailures{LoggedRun::Level::error, "more accepts failed"};
  LoggedRun refusedFromPeer{LoggedRun::Level::warn, "more connections refused: too many open from one address"};
  LoggedRun refusedInAll{LoggedRun::Level::warn, "more connections refused: too many open in all"};
  LoggedRun bodiesGivenUp{LoggedRun::Level::warn, "more request bodies given up (408): silent or too slow"};
  asio::thread_pool handlers;

  Impl(asio::io_context& io_, HttpServerOptions opts, Admit a, Handler h)
      : io(io_),
        options(std::move(opts)),
        admit(std::move(a)),
        handler(std::move(h)),
        acceptor(asio::make_strand(io_)),
        acceptRetry(acceptor.get_executor()),
        runFlush(acceptor.get_executor()),
        open(std::make_shared<OpenConnections>(options.maxConnectionsPerPeer, options.maxConnections,
                                               options.trustedProxies)),
        handlers(options.handlerThreads) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (ec) return self->acceptFailed(ec);
      if (self->acceptFailures.endWith("accepting connections again")) self->acceptBackoff = kFirstAcceptRetry;
      self->serve(std::move(s));
      self->accept();
    });
  }

  // A failed accept (mostly: no descriptor left) is retried after a growing pause rather than at once,
  // which would spin; a run of failures is logged as a few lines.
  void acceptFailed(const beast::error_code& ec) {
    acceptFailures.add({}, [&] {
      spdlog::error("cannot accept connections: {}; retrying, every {} ms at most", ec.message(), kLastAcceptRetry.count());
    });
    acceptRetry.expires_after(acceptBackoff);
    acceptBackoff = std::min(acceptBackoff * 2, kLastAcceptRetry);
    acceptRetry.async_wait([self = shared_from_this()](beast::error_code e) {
      if (!e && self->acceptor.is_open()) self->accept();
    });
  }

  // Logs, every so often, what the runs without an end of their own have counted.
  void flushRunsLater() {
    runFlush.expires_after(kRunFlushEvery);
    runFlush.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->acceptor.is_open()) return;
      for (LoggedRun* run : {&self->refusedFromPeer, &self->refusedInAll, &self->bodiesGivenUp}) run->flush();
      self->flushRunsLater();
    });
  }

  void serve(tcp::socket socket);
};

namespace {

// One connection: reads requests one after another and answers each in turn. Between the steps of a
// request the work moves between the connection's strand (input and output) and the handler pool
// (admission, upload writes, handler); only one step of a connection runs at a time.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, std::shared_ptr<HttpServer::Impl> server, std::shared_ptr<OpenConnections::Place> place)
      : stream_(std::move(socket)),
        bodyTimer_(stream_.get_executor()),
        buffer_(kReadBufferLimit),
        server_(std::move(server)),
        place_(std::move(place)) {}

  void run() { readHeader(); }

 private:
  const HttpServerOptions& options() const { return server_->options; }

  void readHeader() {
    admission_.reset();
    receiver_.reset();
    body_.clear();
    body_.shrink_to_fit();
    // A connection that waits for a header holds a few KB: the body's buffers go (the read buffer keeps
    // only what it already holds of the next request).
    piece_ = {};
    filled_ = 0;
    lastPieceFull_ = false;
    buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body's limit is set once the route is known; until then a declared length is not judged.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(options().headerTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return replyAndClose(errorReply(http::status::request_header_fields_too_large, "Cabeçalhos grandes demais."));
      }
      return close();
    }
    stream_.expires_never();
    const std::string_view target(parser_->get().target().data(), parser_->get().target().size());
    if (server_->takeoverMatcher && server_->takeoverMatcher(target)) {
      auto message = parser_->release();
      server_->takeoverHandler(std::move(stream_), Request(std::move(message.base())), std::move(place_));
      return;
    }
    asio::post(server_->handlers, [self = shared_from_this()] { self->admit(); });
  }

  // On the handler pool: decides about the request before any byte of its body is read.
  void admit() {
    const auto& header = parser_->get();
    const bool bodyPending = !parser_->is_done();
    Admission admission;
    try {
      admission = server_->admit(header);
    } catch (const std::exception& e) {
      spdlog::error("admission of {} {} failed: {}", std::string(header.method_string()),
                    std::string(header.target().substr(0, header.target().find('?'))), e.what());
      admission.answer = errorReply(http::status::internal_server_error, "Erro interno do servidor.");
    }
    // A refused request is answered at once; an unread body closes the connection after the answer.
    if (admission.answer) return answer(std::move(*admission.answer), bodyPending || !header.keep_alive());
    if (const auto declared = parser_->content_length(); declared && *declared > admission.bodyLimit) {
      return answer(errorReply(http::status::payload_too_large, kTooLarge), true);
    }
    parser_->body_limit(admission.bodyLimit);
    if (admission.fileTarget) {
      try {
        receiver_ = std::make_shared<FileReceiver>(*admission.fileTarget, std::string(header[http::field::content_type]));
      } catch (const ApiError& e) {
        return answer(errorReply(e.status(), e.what()), bodyPending || !header.keep_alive());
      }
    }
    admission.bodyAwaited = bodyPending;
    admission_ = std::make_shared<Admission>(std::move(admission));
    if (!bodyPending) return complete();
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->startBody(); });
  }

  void startBody() {
    bodyStart_ = std::chrono::steady_clock::now();
    bodyReceived_ = 0;
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      stream_.expires_after(options().bodyIdleTimeout);
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
        if (e) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  // Reads the next piece of the body, by the earlier of its two deadlines: the silence allowed before
  // it, and the time the bytes received so far allow the whole body (see HttpServerOptions::bodyMinRate).
  // The deadline has a timer of its own, which cancels the read rather than closing the connection, so
  // that the client still gets an answer.
  void readBody() {
    stream_.expires_never();
    sizePiece();
    // Reads take as much as the read buffer has room for: it grows with the piece.
    const std::size_t room = piece_.size() - filled_;
    buffer_.reserve(room);
    auto& body = parser_->get().body();
    body.data = piece_.data() + filled_;
    body.size = room;
    bodyTimedOut_ = false;
    bodyTimer_.expires_at(std::min(std::chrono::steady_clock::now() + options().bodyIdleTimeout, bodyDeadline()));
    bodyTimer_.async_wait([self = shared_from_this(), read = bodyReads_](beast::error_code ec) {
      if (ec || read != self->bodyReads_) return;
      self->bodyTimedOut_ = true;
      self->stream_.socket().cancel(ec);
    });
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      ++self->bodyReads_;  // a timer that fired meanwhile no longer acts
      self->bodyTimer_.cancel();
      if (self->bodyTimedOut_) ec = beast::error::timeout;
      self->onBody(ec);
    });
  }

  // The largest piece the rest of the body needs.
  std::size_t pieceLimit() const {
    const auto remaining = parser_->content_length_remaining();  // none for a chunked body
    if (!remaining) return kBodyPiece;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPiece, filled_ + *remaining));
  }

  // Gives the piece its size before a read: when it is new, or full and below its limit, it takes the
  // size of the bytes already at hand (read ahead, or waiting in the socket).
  void sizePiece() {
    const std::size_t limit = pieceLimit();
    if (!(piece_.empty() || lastPieceFull_) || piece_.size() >= limit) return;
    beast::error_code ec;
    const std::size_t waiting = stream_.socket().available(ec);
    const std::size_t atHand = filled_ + buffer_.size() + (ec ? 0 : waiting);
    const std::size_t least = piece_.empty() ? kFirstBodyPiece : piece_.size() * 2;
    piece_.resize(std::min(limit, std::max(least, std::bit_ceil(std::max<std::size_t>(atHand, 1)))));
  }

  std::chrono::steady_clock::time_point bodyDeadline() const {
    const std::uint64_t rate = std::max<std::uint64_t>(options().bodyMinRate, 1);
    // Whole seconds first, bounded (a year), so that no size overflows the clock.
    const std::uint64_t seconds = std::min<std::uint64_t>(bodyReceived_ / rate, 365ull * 24 * 3600);
    const auto fraction = std::chrono::nanoseconds((bodyReceived_ % rate) * 1'000'000'000ull / rate);
    return bodyStart_ + options().bodyIdleTimeout + std::chrono::seconds(seconds) + fraction;
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) return replyAndClose(errorReply(http::status::payload_too_large, kTooLarge));
    // Silent or too slow: answered with 408 and closed. Cut: nothing can be answered. Either way an
    // upload's temporary file goes with the request.
    if (ec == beast::error::timeout) {
      const std::string from = peer();
      server_->bodiesGivenUp.add(from, [&] {
        spdlog::warn("{} {} request's body from {} given up (408) after {} bytes: silent or too slow",
                     std::string(parser_->get().method_string()),
                     std::string(parser_->get().target().substr(0, parser_->get().target().find('?'))), from,
                     bodyReceived_);
      });
      return replyAndClose(errorReply(http::status::request_timeout, kTooSlow));
    }
    if (ec) {
      if (receiver_) spdlog::info("upload given up: {}", ec.message());
      return close();
    }
    const std::size_t got = piece_.size() - filled_ - parser_->get().body().size;
    filled_ += got;
    lastPieceFull_ = filled_ == piece_.size();
    bodyReceived_ += got;
    const bool done = parser_->is_done();
    if (!receiver_) {
      body_.append(piece_.data(), filled_);
      filled_ = 0;
      if (!done) return readBody();
      stream_.expires_never();
      asio::post(server_->handlers, [self = shared_from_this()] { self->complete(); });
      return;
    }
    // An upload's bytes gather in the piece until it is full at its largest, or the body is whole: the
    // disk write then runs on the handler pool, once per piece (a small upload's with its handler), and
    // the next piece is read once it is written.
    if (!done && (filled_ < piece_.size() || piece_.size() < kBodyPiece)) return readBody();
    stream_.expires_never();
    asio::post(server_->handlers, [self = shared_from_this(), done] {
      try {
        self->receiver_->write(std::string_view(self->piece_.data(), self->filled_));
      } catch (const ApiError& e) {
        return self->answer(errorReply(e.status(), e.what()), !done);
      }
      self->filled_ = 0;
      if (done) return self->complete();
      asio::post(self->stream_.get_executor(), [self] { self->readBody(); });
    });
  }

  // On the handler pool, once the whole body is in: runs the handler and sends its answer.
  void complete() {
    if (receiver_) {
      try {
        admission_->match.file = receiver_->finish();
      } catch (const ApiError& e) {
        return answer(errorReply(e.status(), e.what()), !parser_->get().keep_alive());
      }
      receiver_.reset();
    }
    Request req(std::move(parser_->get().base()));
    req.body() = std::move(body_);
    const bool keepAlive = req.keep_alive();
    Reply reply = handle(req);
    admission_.reset();  // an upload not kept by the handler is removed here
    std::visit([&](auto& res) { res.keep_alive(keepAlive); }, reply);
    post(std::move(reply), !keepAlive);
  }

  Reply handle(const Request& req) {
    try {
      return server_->handler(req, *admission_);
    } catch (const std::exception& e) {
      spdlog::error("request {} failed: {}", std::string(req.method_string()), e.what());
      return errorReply(http::status::internal_server_error, "Erro interno do servidor.");
    }
  }

  // From any thread: sends `res` as the request's answer, closing the connection after it when asked.
  void answer(StringResponse res, bool closeAfter) {
    res.keep_alive(!closeAfter);
    post(Reply(std::move(res)), closeAfter);
  }

  void post(Reply reply, bool closeAfter) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), reply = std::move(reply), closeAfter]() mutable {
      self->send(std::move(reply), closeAfter);
    });
  }

  void replyAndClose(StringResponse res) {
    res.keep_alive(false);
    send(Reply(std::move(res)), true);
  }

  void send(Reply reply, bool closeAfter) {
    auto holder = std::make_shared<Reply>(std::move(reply));
    stream_.expires_after(std::chrono::seconds(600));
    std::visit(
        [&](auto& res) {
          addCorsHeaders(res);
          http::async_write(stream_, res, [self = shared_from_this(), holder, closeAfter](beast::error_code e, std::size_t) {
            if (e) return self->close();
            if (closeAfter) return self->closeAfterLingering();
            self->readHeader();
          });
        },
        *holder);
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  std::string peer() const {
    beast::error_code ec;
    const auto endpoint = stream_.socket().remote_endpoint(ec);
    return ec ? std::string("?") : plainAddress(endpoint.address()).to_string();
  }

  // After a last answer the client may still be sending (a body that was refused, never read): the
  // connection is closed for sending at once, and whatever still arrives is dropped for a few seconds
  // without being kept, since closing a socket with unread data resets the connection and the client
  // would lose the answer.
  void closeAfterLingering() {
    close();
    admission_.reset();
    receiver_.reset();
    body_.clear();
    body_.shrink_to_fit();
    piece_ = {};
    buffer_.clear();
    buffer_.shrink_to_fit();
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kDrainPiece), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  beast::tcp_stream stream_;
  asio::steady_timer bodyTimer_;  // the deadline of the body's current read
  std::uint64_t bodyReads_ = 0;   // reads of the body completed, so that a late timer knows it is late
  bool bodyTimedOut_ = false;     // the timer cancelled the current read
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::shared_ptr<HttpServer::Impl> server_;
  std::shared_ptr<OpenConnections::Place> place_;  // counts the connection as open
  std::shared_ptr<Admission> admission_;
  std::shared_ptr<FileReceiver> receiver_;  // while an upload's body arrives
  std::string body_;                        // a JSON body as it arrives
  std::vector<char> piece_;                 // where the parser puts the next piece of the body
  std::size_t filled_ = 0;                  // bytes of an upload gathered in the piece, not yet written
  bool lastPieceFull_ = false;              // the last read filled the piece: the next may take a larger one
  std::chrono::steady_clock::time_point bodyStart_;  // when the body was first awaited
  std::uint64_t bodyReceived_ = 0;                   // its bytes read so far
};

}  // namespace

// A connection beyond the limits is closed at once, unread (reset: it leaves nothing behind to wait on).
void HttpServer::Impl::serve(tcp::socket socket) {
  beast::error_code ec;
  const auto peer = plainAddress(socket.remote_endpoint(ec).address());
  if (ec) return;  // gone already
  auto entry = open->enter(peer);
  if (!entry.place) {
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    if (entry.refusal == OpenConnections::Refusal::peer) {
      refusedFromPeer.add(peer.to_string(), [&] {
        spdlog::warn("connection from {} refused: {} connections from that address are open, the most allowed "
                     "(--max-connections-per-peer)",
                     peer.to_string(), entry.open);
      });
    } else {
      refusedInAll.add(peer.to_string(), [&] {
        spdlog::warn("connection from {} refused: {} connections are open, the most the descriptor limit allows",
                     peer.to_string(), entry.open);
      });
    }
    return;
  }
  std::make_shared<Session>(std::move(socket), shared_from_this(), std::move(entry.place))->run();
}

asio::ip::address plainAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

HttpServer::HttpServer(asio::io_context& io, HttpServerOptions options, Admit admit, Handler handler)
    : impl_(std::make_shared<Impl>(io, std::move(options), std::move(admit), std::move(handler))) {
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

void HttpServer::start() {
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    impl->accept();
    impl->flushRunsLater();
  });
}

void HttpServer::stop() {
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->acceptRetry.cancel();
    impl->runFlush.cancel();
    for (LoggedRun* run : {&impl->acceptFailures, &impl->refusedFromPeer, &impl->refusedInAll, &impl->bodiesGivenUp}) {
      run->end();
    }
  });
}

unsigned short HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string HttpServer::host() const { return impl_->acceptor.local_endpoint().address().to_string(); }

}  // namespace vyk
