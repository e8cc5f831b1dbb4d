/*
 * Sends one message to the AI-agent platform through libcurl and sorts the answer into an Outcome.
 * Client::send first runs target_of, which parses the base address, checks scheme, query and
 * fragment, and builds the agent path. Unless private hosts are allowed, target_of also checks
 * every address the host stands for through is_public_address and the public_v4/public_v6 range
 * tables, so a refusal returns before any connection. send then builds the JSON body and headers,
 * pins resolution to the checked addresses, caps the answer through collect, and maps curl code,
 * HTTP status and body to a PlatformResult.
 */
#include <vyk/ai/client.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace vyk::ai {

namespace {

// Cap on the answer body kept by collect; a larger answer ends the transfer and is reported as too
// large.
constexpr std::size_t max_answer_bytes = 1024 * 1024;

bool in_v4(const std::array<unsigned char, 4>& a, unsigned char b0, unsigned char b1, int prefix) {
  const std::uint32_t value = (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) |
                              (std::uint32_t(a[2]) << 8) | a[3];
  const std::uint32_t net = (std::uint32_t(b0) << 24) | (std::uint32_t(b1) << 16);
  // A prefix of 0 would need a shift by 32, which is undefined for a 32-bit value, so it gets an
  // empty mask directly.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
  return (value & mask) == (net & mask);
}

bool public_v4(const std::array<unsigned char, 4>& a) {
  return !(in_v4(a, 0, 0, 8)          // unspecified ("this network")
           || in_v4(a, 10, 0, 8)      // private
           || in_v4(a, 100, 64, 10)   // shared address space (carrier-grade NAT)
           || in_v4(a, 127, 0, 8)     // loopback
           || in_v4(a, 169, 254, 16)  // link-local
           || in_v4(a, 172, 16, 12)   // private
           || in_v4(a, 192, 168, 16)  // private
           || in_v4(a, 224, 0, 4)     // multicast
           || in_v4(a, 240, 0, 4));   // reserved and broadcast
}

bool public_v6(const std::array<unsigned char, 16>& a) {
  auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (a[i] != 0) return false;
    }
    return true;
  };
  auto embedded = [&](int at) { return std::array<unsigned char, 4>{a[at], a[at + 1], a[at + 2], a[at + 3]}; };
  if (zero(0, 16)) return false;                         // unspecified
  // :: and ::1 also have twelve leading zero bytes, so they are caught here before the
  // IPv4-compatible test reads them as 0.0.0.x.
  if (zero(0, 15) && a[15] == 1) return false;           // loopback
  if (zero(0, 10) && a[10] == 0xff && a[11] == 0xff) {   // IPv4-mapped
    return public_v4(embedded(12));
  }
  if (zero(0, 12)) return public_v4(embedded(12));       // IPv4-compatible
  // In 64:ff9b::/96 the last four bytes are the IPv4 address, so 64:ff9b::808:808 is judged as
  // 8.8.8.8.
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zero(4, 12)) {
    return public_v4(embedded(12));                      // NAT64
  }
  if (a[0] == 0x20 && a[1] == 0x02) return public_v4(embedded(2));  // 6to4
  // Masking the low bit matches fc00::/7, so both fc and fd as first byte count as private.
  if ((a[0] & 0xfe) == 0xfc) return false;               // unique local (private)
  // Top two bits 10 in the second byte match fe80::/10, which runs from fe80 through febf.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // link-local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;  // site-local (private, deprecated)
  if (a[0] == 0xff) return false;                        // multicast
  return true;
}

// libcurl's global setup must not run alongside other libcurl calls, so every Client constructor
// goes through one call_once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free each libcurl object on every early return.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Copies one part of a parsed URL and frees libcurl's buffer. An absent part, such as a missing
// query, gives nothing.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// Address refusals carry no HTTP status, since no call was made.
PlatformResult refused_address(std::string detail) {
  PlatformResult result;
  result.outcome = Outcome::address_not_allowed;
  result.detail = std::move(detail);
  return result;
}

PlatformResult failure(std::string detail, int status = 0) {
  PlatformResult result;
  result.outcome = Outcome::platform_failure;
  result.http_status = status;
  result.detail = std::move(detail);
  return result;
}

struct Target {
  std::string url;            // the call's full address
  std::string resolve_entry;  // "host:port:addr,..." pinning the checked addresses; empty: none
};

// Checks the base address against the address rule and builds the call's address. Returns a result
// instead when the call must not be made.
std::variant<Target, PlatformResult> target_of(const PlatformRequest& request, bool allow_private) {
  // The base address is read by libcurl's URL parser, the same parser that reads target.url when
  // the call is made.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, request.base_url.c_str(), 0) != CURLUE_OK) {
    return refused_address("the platform address is not a valid URL");
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  const auto host = url_part(url.get(), CURLUPART_HOST).value_or("");
  // CURLU_DEFAULT_PORT fills in the scheme's port when none is written, e.g. 443 for https, so the
  // pinning entry always names a port.
  const auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (host.empty()) return refused_address("the platform address has no host");
  if (url_part(url.get(), CURLUPART_QUERY) || url_part(url.get(), CURLUPART_FRAGMENT)) {
    return refused_address("the platform address must not carry a query or a fragment");
  }
  // Only https passes, or http when private hosts are allowed. ftp is refused in both cases.
  if (scheme != "https" && !(allow_private && scheme == "http")) {
    return refused_address("the platform address must use https");
  }

  std::string base = request.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  Target target;
  {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    // Every reserved character is percent-encoded, so the agent id stays one path segment:
    // "agent/1 x?#&" becomes agent%2F1%20x%3F%23%26 and cannot add segments, a query or a
    // fragment.
    char* escaped = curl_easy_escape(easy.get(), request.agent_id.data(), static_cast<int>(request.agent_id.size()));
    if (!escaped) return failure("could not encode the agent id");
    target.url = base + "/agents/" + escaped + "/messages";
    curl_free(escaped);
  }
  // With private hosts allowed, nothing is resolved or pinned and resolve_entry stays empty.
  if (allow_private) return target;

  // An address literal is checked as it is; a name is resolved once, every address checked, and the
  // connection pinned to them.
  std::string bare = host;
  // IPv6 literals come bracketed from the URL, as "[::1]", and inet_pton needs them bare.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr literal6{};
  in_addr literal4{};
  // A literal needs no pinning, since no name lookup takes place.
  if (inet_pton(AF_INET, bare.c_str(), &literal4) == 1 || inet_pton(AF_INET6, bare.c_str(), &literal6) == 1) {
    if (!is_public_address(bare)) return refused_address("the platform address points at a private network");
    return target;
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed lookup counts as a platform failure, not as a refused address.
  if (getaddrinfo(bare.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return failure("could not resolve the platform's host");
  }
  std::vector<std::string> addresses;
  // Entries that are neither IPv4 nor IPv6 are skipped. The same address can come back in several
  // entries and is kept once.
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof text);
    } else if (entry->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    const std::string address(text);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return failure("could not resolve the platform's host");
  // One non-public address refuses the whole host, even when the others are public, since libcurl
  // may connect to any of them.
  for (const auto& address : addresses) {
    if (!is_public_address(address)) return refused_address("the platform address points at a private network");
  }
  target.resolve_entry = bare + ":" + port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) target.resolve_entry += ',';
    const bool v6 = addresses[i].find(':') != std::string::npos;
    target.resolve_entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return target;
}

// Appends each chunk. Returning 0 instead of the chunk size makes libcurl stop with
// CURLE_WRITE_ERROR: with 1,048,000 bytes held, a 1,000-byte chunk would pass 1,048,576 and is
// refused whole.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (answer->size() + bytes > max_answer_bytes) return 0;  // aborts the transfer
  answer->append(data, bytes);
  return bytes;
}

}  // namespace

// Host names and any other text that is not a numeric address give false.
bool is_public_address(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return public_v4(v4);
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return public_v6(v6);
  return false;
}

Client::Client(ClientOptions options) : options_(options) { global_init(); }

PlatformResult Client::send(const PlatformRequest& request) const {
  auto checked = target_of(request, options_.allow_private_hosts);
  // A refusal or lookup failure from target_of is returned unchanged.
  if (auto* result = std::get_if<PlatformResult>(&checked)) return std::move(*result);
  const Target& target = std::get<Target>(checked);

  const nlohmann::json body = {
      {"conversationId", request.conversation_id},
      {"mode", request.mode == Mode::reply ? "reply" : "deliver"},
      {"message", request.message},
      {"contact", {{"name", request.contact.name}, {"phone", request.contact.phone}}},
  };
  // Output is compact. Invalid UTF-8 in the strings is replaced instead of raising an exception.
  const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failure("could not start an HTTP call");
  CURL* h = easy.get();
  List headers;
  // The empty "Expect:" header stops libcurl from adding Expect: 100-continue and waiting before
  // it sends the body.
  for (const std::string& line : {"Authorization: Bearer " + request.api_key,
                                  std::string("Content-Type: application/json"),
                                  std::string("Accept: application/json"), std::string("Expect:")}) {
    // curl_slist_append returns the list's head, which is the same pointer once the list is
    // non-empty. The owner is therefore released before taking the head back, because resetting to
    // the same pointer would free the list. On failure the list is untouched and still owned, so
    // it is freed on return.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return failure("could not build the request headers");
    headers.release();
    headers.reset(next);
  }
  List resolve;
  if (!target.resolve_entry.empty()) resolve.reset(curl_slist_append(nullptr, target.resolve_entry.c_str()));

  std::string answer;
  const long timeout_ms = static_cast<long>(options_.timeout.count());
  curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
  // This repeats the scheme rule inside libcurl itself.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options_.allow_private_hosts ? "http,https" : "https");
  // Redirects are not followed, so a Location header cannot lead to an unchecked host. A 3xx
  // answer reaches the status check as a platform failure.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");  // the pinned addresses are the ones connected to
  // Without signals, libcurl times out by other means, which concurrent send calls from several
  // threads need.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Connecting gets the same budget, and the total timeout still bounds the whole call.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The size is given explicitly, so libcurl does not measure the body itself. payload must live
  // until curl_easy_perform returns, which it does as a local.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());

  const CURLcode code = curl_easy_perform(h);
  // Timeouts, oversize answers and other transport errors all leave http_status at 0.
  if (code == CURLE_OPERATION_TIMEDOUT) return failure("the platform did not answer in time");
  if (code == CURLE_WRITE_ERROR) return failure("the platform's answer is too large");
  if (code != CURLE_OK) return failure(std::string("the platform could not be reached: ") + curl_easy_strerror(code));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // 401 and 403 are checked before the 2xx range so that a refused key is told apart from other
  // failures.
  if (status == 401 || status == 403) {
    PlatformResult result;
    result.outcome = Outcome::key_refused;
    result.http_status = static_cast<int>(status);
    result.detail = "the platform refused the API key";
    return result;
  }
  if (status < 200 || status > 299) {
    return failure("the platform answered with status " + std::to_string(status), static_cast<int>(status));
  }

  PlatformResult result;
  result.http_status = static_cast<int>(status);
  // In deliver mode the answer body is not read at all.
  if (request.mode == Mode::deliver) {
    result.outcome = Outcome::ok;
    return result;
  }
  // Parsing runs without exceptions, so bad JSON yields a discarded value. A reply that is null,
  // missing or not a string fails with the status kept, e.g. 200.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("reply") || !json["reply"].is_string()) {
    return failure("the platform's answer carries no reply", static_cast<int>(status));
  }
  result.outcome = Outcome::ok;
  result.reply = json["reply"].get<std::string>();
  return result;
}

}  // namespace vyk::ai
