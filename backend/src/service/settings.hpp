#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vyk {

// The longest token lifetime, in seconds (about 31.7 million years): any "never expires" setting fits
// in it, and an expiry (the current time plus the lifetime) stays far within the stored number's range.
constexpr std::int64_t kMaxTokenTtlSeconds = 1'000'000'000'000'000;

// The ranges of the other durations and sizes, checked at start. A timeout of a day at most keeps every
// deadline (now plus the timeout, plus the time a body's size allows) far within the clock's range; a
// JSON body is held in memory, so its limit stays well below what a request may reasonably hold; an
// upload streams to disk, and its limit only bounds what one file may take.
constexpr long kMaxTimeoutSeconds = 24 * 3600;
constexpr std::uint64_t kMinBodySize = 1024;
constexpr std::uint64_t kMaxBodySize = 1ull << 30;
constexpr std::uint64_t kMaxUploadSize = 1ull << 40;
constexpr std::uint64_t kMaxBodyMinRate = 1ull << 40;
constexpr unsigned kMaxConnectionsPerPeer = 1'000'000;

// Settings of `serve`; each has a command-line flag and an environment fallback.
struct Settings {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  std::filesystem::path dataDir;
  std::string publicUrl;  // empty: http://HOST:PORT once listening
  bool allowPrivateAiHosts = false;
  std::int64_t tokenTtlSeconds = 7 * 24 * 3600;  // from 1 to kMaxTokenTtlSeconds
  std::string serverKeyHex;  // empty: the key file in the data folder
  std::uint64_t maxBodySize = 1024 * 1024;
  std::uint64_t maxUploadSize = 512ull * 1024 * 1024;
  unsigned threads = 8;
  long headerTimeoutSeconds = 10;    // a request's header must arrive within this
  long bodyIdleTimeoutSeconds = 30;  // a request body (an upload above all) may pause this long
  std::uint64_t bodyMinRate = 16 * 1024;  // bytes per second a body must average (see HttpServerOptions)
  long aiTimeoutSeconds = 30;
  // Connections one peer address may hold open at once (0: no limit): an office behind one address
  // opens a few for each of its clients.
  unsigned maxConnectionsPerPeer = 10000;
  // Addresses of reverse proxies in front of the service: their connections are not limited by address.
  std::vector<std::string> trustedProxies;
  std::string defaultAiBaseUrl;  // used for an organisation that stored no base address
  std::string socketNamespace = "/";
};

// $XDG_DATA_HOME/vyk-chat-service, else ~/.local/share/vyk-chat-service.
std::filesystem::path defaultDataDir();

}  // namespace vyk
