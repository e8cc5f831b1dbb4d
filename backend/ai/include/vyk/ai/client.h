// Client of the outside AI-agent platform (the adapter contract is in backend/ai/README.md):
//
//   POST {baseUrl without trailing slashes}/agents/{agentId percent-encoded}/messages
//   Authorization: Bearer {apiKey}, Content-Type: application/json
//   {"conversationId": string, "mode": "reply" | "deliver", "message": string,
//    "contact": {"name": string, "phone": string}}
//   -> 200 {"reply": "<text>"} in mode "reply", 200 {"reply": null} in mode "deliver";
//      401/403: the key was refused; any other status, or no answer in time: a platform failure.
//
// The base address is an administrator's input that the service fetches, so it must be https and
// every address its host resolves to must be public (no loopback, private, shared, link-local,
// unspecified, multicast or reserved address); the connection is pinned to the checked addresses so
// that a second resolution cannot swap them. The `allow_private_hosts` option (tests and the local
// demo) lifts both rules.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vyk::ai {

struct ClientOptions {
  std::chrono::milliseconds timeout{30000};  // whole call: resolution excluded, connect to last byte
  bool allow_private_hosts = false;
};

enum class Mode { reply, deliver };

struct Contact {
  std::string name;
  std::string phone;
};

struct PlatformRequest {
  std::string base_url;
  std::string agent_id;
  std::string api_key;
  std::string conversation_id;
  Mode mode = Mode::reply;
  std::string message;
  Contact contact;
};

enum class Outcome {
  ok,                   // reply holds the agent's answer (mode "reply"), nothing for "deliver"
  key_refused,          // the platform answered 401 or 403
  platform_failure,     // other status, bad answer, unreachable host or timeout
  address_not_allowed,  // the base address breaks the address rule or is not a valid address
};

struct PlatformResult {
  Outcome outcome = Outcome::platform_failure;
  std::optional<std::string> reply;
  int http_status = 0;  // 0 when no answer arrived
  std::string detail;   // for logs: what went wrong (never the key)
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  // Blocking; safe to call from several threads at once.
  PlatformResult send(const PlatformRequest& request) const;
  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// Whether a numeric IPv4 or IPv6 address is one the service may call without the private-hosts option.
bool is_public_address(std::string_view address);

}  // namespace vyk::ai
