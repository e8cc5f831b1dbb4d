// vyk-chat-service: the multi-organisation chat service.
//   serve               runs the service (settings: flags or VYK_* environment variables)
//   create-superadmin   creates the service-wide administrator with an organisation of its own
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <iostream>
#include <thread>

#include "core/crypto.hpp"
#include "http/upload.hpp"
#include "service/accounts.hpp"
#include "service/app.hpp"
#include "service/realtime_link.hpp"
#include "store/sqlite_store.hpp"

namespace {

using namespace vyk;

// Both subcommands open this file inside the data folder, so create-superadmin writes to the store
// that serve reads.
constexpr const char* kStoreFile = "chat-service.db";
constexpr const char* kKeyFile = "server.key";

void prepareDataDir(const std::filesystem::path& dir) {
  // create_directories makes any missing parents and leaves folders that already exist as they
  // are.
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(dir / "uploads");
  // The store holds password hashes and sealed secrets: the folder is the service user's alone.
  ::chmod(dir.c_str(), 0700);
}

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Every connection holds a descriptor: the service takes as many as it is allowed (the soft limit is
// raised to the hard one). Answers the limit in force.
rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  // When the limit cannot be read, this answers 0, and connectionLimit then allows a single
  // connection.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If raising fails, the soft limit that was read is the one still in force and is answered
    // below.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

// Connections open at once, in all: the descriptor limit less a reserve for everything else the service
// opens (the store, files being uploaded or downloaded, the event queues of its threads), so that a new
// connection beyond it is refused at once instead of taking the last descriptors.
std::size_t connectionLimit(rlim_t descriptors) {
  // An unlimited or very large limit is capped at 2^30 so that the arithmetic below stays finite.
  if (descriptors == RLIM_INFINITY || descriptors > (rlim_t{1} << 30)) descriptors = rlim_t{1} << 30;
  // The reserve is a tenth of the descriptors, at least 64, but never more than half. With 1024
  // descriptors the reserve is 102, leaving 922 connections. With 100 the floor of 64 exceeds
  // half, so the reserve is 50 and 50 connections remain.
  const rlim_t reserve = std::min<rlim_t>(descriptors / 2, std::max<rlim_t>(64, descriptors / 10));
  // The result is never below 1: with 1 descriptor the reserve is 0, and 1 connection is allowed.
  return static_cast<std::size_t>(std::max<rlim_t>(1, descriptors - reserve));
}

std::string trustedProxyList(const std::vector<boost::asio::ip::address>& addresses) {
  std::string list;
  // Each address is joined with ", " after plainAddress. The result is used only in the settings
  // log line.
  for (const auto& address : addresses) list += (list.empty() ? "" : ", ") + plainAddress(address).to_string();
  return list.empty() ? "none" : list;
}

// An address of --trusted-proxy, trimmed of spaces (the environment's list may have them after commas).
const CLI::Validator kIpAddress(
    [](std::string& value) -> std::string {
      const auto first = value.find_first_not_of(" \t");
      value = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t") - first + 1);
      boost::system::error_code ec;
      boost::asio::ip::make_address(value, ec);
      // An empty answer accepts the value; any other text is the error CLI11 reports.
      return ec ? "'" + value + "' is not an IP address" : std::string();
    },
    "ADDRESS");

int serve(Settings settings) {
  // Raised before the store or any socket is opened; the limit found also sizes the connection
  // limit below.
  const rlim_t descriptors = raiseDescriptorLimit();
  // A write beyond a file size limit then fails like a full disk instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (settings.dataDir.empty()) settings.dataDir = defaultDataDir();
  prepareDataDir(settings.dataDir);
  // Runs before the server starts, so no upload of this process can be in progress. The count it
  // answers is not used.
  removeLeftoverUploads(settings.dataDir / "uploads");
  const ServerKey key = loadServerKey(settings.serverKeyHex, settings.dataDir / kKeyFile);
  SqliteStore store(settings.dataDir / kStoreFile);

  constexpr unsigned kIoThreads = 4;
  // The concurrency hint matches the threads that run this context: the main thread and three more
  // started below.
  boost::asio::io_context io(static_cast<int>(kIoThreads));
  HttpServerOptions httpOptions;
  httpOptions.host = settings.host;
  httpOptions.port = settings.port;
  httpOptions.handlerThreads = settings.threads;
  httpOptions.headerTimeout = std::chrono::seconds(settings.headerTimeoutSeconds);
  httpOptions.bodyIdleTimeout = std::chrono::seconds(settings.bodyIdleTimeoutSeconds);
  httpOptions.bodyMinRate = settings.bodyMinRate;
  httpOptions.maxConnectionsPerPeer = settings.maxConnectionsPerPeer;
  httpOptions.maxConnections = connectionLimit(descriptors);
  // kIpAddress has already checked each address, so the throwing form of make_address only sees
  // addresses that parse.
  for (const auto& address : settings.trustedProxies) httpOptions.trustedProxies.push_back(boost::asio::ip::make_address(address));

  RealtimeLink realtime(store, settings.socketNamespace, kIoThreads);
  const ai::Client ai({std::chrono::seconds(settings.aiTimeoutSeconds), settings.allowPrivateAiHosts});
  ServiceContext ctx{store, settings, key, withoutTrailingSlashes(settings.publicUrl), "", settings.dataDir / "uploads",
                     ai, realtime};
  ChatService service(ctx);
  // admit sees only the request header, before any body is read, while handle gets the whole
  // request. service is declared before server, so it outlives the callbacks that reference it.
  HttpServer server(
      io, httpOptions, [&service](const RequestHeader& header) { return service.admit(header); },
      [&service](const Request& req, const Admission& admission) { return service.handle(req, admission); });
  realtime.attach(server);

  const std::string host = server.host();
  const std::string hostInUrl = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // server.port() is the port actually bound, so with --port 0 the URL shows the one that was
  // picked.
  const std::string ownUrl = "http://" + hostInUrl + ":" + std::to_string(server.port());
  // Set only after the server has bound, because only then are its actual host and port known.
  ctx.listenUrl = ownUrl;

  spdlog::info("chat service starting: address {}, data dir {}", ownUrl, settings.dataDir.string());
  // The first body limit, for requests without a login, is the smaller of kOpenBodyLimit and
  // --max-body-size.
  spdlog::info("settings: public url {}, token lifetime {} s, body limits {} B (no login) / {} B / {} B (upload), "
               "header timeout {} s, body idle timeout {} s, body minimum rate {} B/s, {} threads, {} descriptors, "
               "at most {} connections ({} from one address; trusted proxies: {}), AI timeout {} s, "
               "private AI hosts {}, default AI base url '{}', socket namespace '{}', server key from {}",
               ctx.publicUrl.empty() ? "from each upload's Host header" : ctx.publicUrl, settings.tokenTtlSeconds,
               std::min(kOpenBodyLimit, settings.maxBodySize), settings.maxBodySize, settings.maxUploadSize,
               settings.headerTimeoutSeconds, settings.bodyIdleTimeoutSeconds, settings.bodyMinRate, settings.threads,
               static_cast<unsigned long long>(descriptors), httpOptions.maxConnections,
               settings.maxConnectionsPerPeer == 0 ? std::string("no limit") : std::to_string(settings.maxConnectionsPerPeer),
               trustedProxyList(httpOptions.trustedProxies),
               settings.aiTimeoutSeconds,
               settings.allowPrivateAiHosts ? "allowed" : "refused", settings.defaultAiBaseUrl, settings.socketNamespace,
               settings.serverKeyHex.empty() ? "key file" : "setting");

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int sig) {
    // An error means the wait ended without a signal, for example when it was cancelled, so
    // nothing is stopped.
    if (ec) return;
    spdlog::info("signal {} received: stopping", sig);
    server.stop();
    realtime.shutdown();
    // Give the closing handshakes of the sockets a moment, then stop every thread.
    auto timer = std::make_shared<boost::asio::steady_timer>(io, std::chrono::milliseconds(200));
    // The handler holds its own copy of the shared pointer, which keeps the timer alive after the
    // signal handler returns. io.stop() then makes every io.run() return.
    timer->async_wait([&io, timer](const boost::system::error_code&) { io.stop(); });
  });

  // Started before any thread runs the context; its work waits in the queue until the io.run()
  // calls below.
  server.start();
  std::cout << "listening on " << ownUrl << std::endl;

  std::vector<std::thread> pool;
  // Starting at 1 adds three threads; the main thread is the fourth.
  for (unsigned i = 1; i < kIoThreads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  // Reached once io.stop() has ended the main thread's run; the other threads return from run as
  // well.
  for (auto& t : pool) t.join();
  spdlog::info("chat service stopped");
  return 0;
}

// Exit code 2 when standard input has no line, 1 when the organisation is refused (ApiError), and
// 0 on success. Any other exception reaches main's handler.
int createSuperadmin(const std::filesystem::path& dataDirSetting, const NewOrganization& data) {
  const auto dataDir = dataDirSetting.empty() ? defaultDataDir() : dataDirSetting;
  NewOrganization d = data;
  std::string password;
  // An empty line is still a line and goes on to checkPassword.
  if (!std::getline(std::cin, password)) {
    std::cerr << "error: the password is read from standard input (one line)" << std::endl;
    return 2;
  }
  // Input with Windows line ends, such as "secret\r\n", gives "secret" rather than a password
  // ending in a carriage return.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  d.adminPassword = password;
  // Fixed here, whatever the caller gave, so this command only ever creates a SUPERADMIN.
  d.adminRole = "SUPERADMIN";
  prepareDataDir(dataDir);
  SqliteStore store(dataDir / kStoreFile);
  try {
    const auto created = createOrganization(store, d);
    std::cout << "created SUPERADMIN " << created.admin.email << " (id " << created.admin.id << ") with organization \""
              << created.organization.name << "\" (id " << created.organization.id << ") in " << dataDir.string()
              << std::endl;
    return 0;
  } catch (const ApiError& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto logger = spdlog::stderr_color_mt("vyk");
  spdlog::set_default_logger(logger);
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");

  CLI::App app{"VYK chat service"};
  // Exactly one subcommand must be given; the check at 438 relies on this.
  app.require_subcommand(1);

  Settings s;
  // Kept apart from s until the serve subcommand is chosen. Left empty, it makes serve use
  // defaultDataDir().
  std::string dataDir;
  auto* serveCmd = app.add_subcommand("serve", "Run the chat service");
  serveCmd->add_option("--host", s.host, "Address to listen on")->envname("VYK_HOST")->capture_default_str();
  serveCmd->add_option("--port", s.port, "Port to listen on (0 picks a free one)")->envname("VYK_PORT")->capture_default_str();
  serveCmd->add_option("--data-dir", dataDir, "Folder of the store, the server key and uploads")->envname("VYK_DATA_DIR");
  serveCmd->add_option("--public-url", s.publicUrl, "Absolute base of download addresses")->envname("VYK_PUBLIC_URL");
  serveCmd->add_flag("--allow-private-ai-hosts", s.allowPrivateAiHosts,
                     "Let AI platform addresses use http and loopback, private or link-local hosts")
      ->envname("VYK_ALLOW_PRIVATE_AI_HOSTS");
  serveCmd->add_option("--token-ttl", s.tokenTtlSeconds, "Lifetime of access tokens in seconds")
      ->envname("VYK_TOKEN_TTL")->check(CLI::Range(std::int64_t{1}, kMaxTokenTtlSeconds))->capture_default_str();
  serveCmd->add_option("--server-key", s.serverKeyHex, "Key that encrypts stored secrets (64 hex characters)")
      ->envname("VYK_SERVER_KEY");
  serveCmd->add_option("--max-body-size", s.maxBodySize, "Largest JSON request body in bytes")
      ->envname("VYK_MAX_BODY_SIZE")->check(CLI::Range(kMinBodySize, kMaxBodySize))->capture_default_str();
  serveCmd->add_option("--max-upload-size", s.maxUploadSize, "Largest release upload in bytes")
      ->envname("VYK_MAX_UPLOAD_SIZE")->check(CLI::Range(std::uint64_t{1}, kMaxUploadSize))->capture_default_str();
  serveCmd->add_option("--threads", s.threads, "Threads that run request handlers")->envname("VYK_THREADS")
      ->check(CLI::Range(1u, 256u))->capture_default_str();
  serveCmd->add_option("--header-timeout", s.headerTimeoutSeconds,
                       "Seconds within which a request's header must arrive (idle keep-alive connections included)")
      ->envname("VYK_HEADER_TIMEOUT")->check(CLI::Range(1L, kMaxTimeoutSeconds))->capture_default_str();
  serveCmd->add_option("--body-idle-timeout", s.bodyIdleTimeoutSeconds,
                       "Seconds a request body (an upload) may send nothing before it is given up")
      ->envname("VYK_BODY_IDLE_TIMEOUT")->check(CLI::Range(1L, kMaxTimeoutSeconds))->capture_default_str();
  serveCmd->add_option("--body-min-rate", s.bodyMinRate,
                       "Bytes per second a request body must average; it may fall behind by the body idle timeout")
      ->envname("VYK_BODY_MIN_RATE")->check(CLI::Range(std::uint64_t{1}, kMaxBodyMinRate))->capture_default_str();
  serveCmd->add_option("--max-connections-per-peer", s.maxConnectionsPerPeer,
                       "Connections one peer address may hold open at once (0: no limit)")
      ->envname("VYK_MAX_CONNECTIONS_PER_PEER")->check(CLI::Range(0u, kMaxConnectionsPerPeer))->capture_default_str();
  // The environment's list is split at commas. Each piece is trimmed and checked by kIpAddress,
  // and take_all keeps the values of every occurrence of the flag.
  serveCmd->add_option("--trusted-proxy", s.trustedProxies,
                       "Address of a reverse proxy in front of the service, whose connections are not limited per "
                       "address (repeatable; the environment takes a comma-separated list)")
      ->envname("VYK_TRUSTED_PROXIES")->delimiter(',')->transform(kIpAddress)->take_all();
  serveCmd->add_option("--ai-timeout", s.aiTimeoutSeconds, "Seconds to wait for the AI platform")
      ->envname("VYK_AI_TIMEOUT")->check(CLI::Range(1L, kMaxTimeoutSeconds))->capture_default_str();
  serveCmd->add_option("--default-ai-base-url", s.defaultAiBaseUrl,
                       "AI platform address for organisations that stored none")
      ->envname("VYK_DEFAULT_AI_BASE_URL");
  serveCmd->add_option("--socket-namespace", s.socketNamespace,
                       "Namespace of the real-time channel (the path under which clients reach the service)")
      ->envname("VYK_SOCKET_NAMESPACE")->capture_default_str();

  NewOrganization admin;
  std::string adminDataDir;
  auto* superCmd = app.add_subcommand("create-superadmin",
                                      "Create the service-wide administrator (password read from standard input)");
  superCmd->add_option("--data-dir", adminDataDir, "Folder of the store")->envname("VYK_DATA_DIR");
  superCmd->add_option("--email", admin.adminEmail, "E-mail address (the login name)")->required();
  superCmd->add_option("--name", admin.adminName, "Display name")->required();
  superCmd->add_option("--organization", admin.name, "Name of the administrator's own organisation")->required();

  // On a parse error, or for --help, the macro returns from main with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);

  try {
    // Called before either subcommand, since both go on to hash passwords or handle the server
    // key.
    initCrypto();
    // True only when serve was parsed. Because exactly one subcommand is required, the other path
    // is create-superadmin.
    if (*serveCmd) {
      s.dataDir = dataDir;
      return serve(s);
    }
    return createSuperadmin(adminDataDir, admin);
  } catch (const std::exception& e) {
    // Failures that neither command handles, such as an unreadable key or store, end the process
    // with code 1 after a critical log line.
    spdlog::critical("{}", e.what());
    return 1;
  }
}
