#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/command_authority.h"

namespace vyk {

// The origin on which the application's own pages are served (the custom URI scheme).
inline constexpr const char* kAssetScheme = "vyk";
inline constexpr const char* kAssetOrigin = "vyk://localhost";
// Name of the script message handler that carries the page's commands to the framework.
inline constexpr const char* kBridgeHandlerName = "vykBridge";

// One command request as the page's entry sends it: the invoke key on a line of its own, then the
// request as JSON, {"cmd": <name>, "args": <arguments>}. The key comes first so that it can be checked
// even when the rest cannot be read.
struct BridgeRequest {
  std::string key;      // the invoke key the page's entry carried
  std::string command;
  nlohmann::json args;  // an object; empty when the page passes none
  // Why the request after the key could not be read (the JSON reader's message, or what is missing);
  // such a request never runs.
  std::optional<std::string> unreadable;
};

// Decodes the page's message; absent when it carries no key line, so that it is not a request at all.
std::optional<BridgeRequest> parse_bridge_request(std::string_view message);

// The reply text that the injected entry unwraps: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string bridge_reply(const CommandAnswer& answer);

// The script injected into the top frame of the application's own pages: defines
// `window.__vykBridge.invoke(command, args = {}, options)` with the invoke key held inside it.
std::string bridge_page_script(const std::string& invoke_key);

}  // namespace vyk
