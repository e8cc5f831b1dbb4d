/*
 * Turns a page's message into a command request, turns a command's answer into reply text, and
 * builds the page script that sends those messages. The script posts "key\n{json}" through the
 * named WebKit message handler and reads the posted promise's result as JSON. parse_bridge_request
 * splits that message back apart, and bridge_reply writes the {"ok":...} object whose "value" or
 * "error" the script's then-callback hands to the caller's promise. The three functions share no
 * state; the key reaches the script only as spliced text.
 */
#include "framework/bridge.h"

namespace vyk {

std::optional<BridgeRequest> parse_bridge_request(std::string_view message) {
  // Only the first newline splits, so the key is everything before it and any later newlines
  // belong to the JSON.
  const std::size_t newline = message.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  BridgeRequest request;
  request.key = std::string(message.substr(0, newline));
  nlohmann::json body;
  // The key is already filled in when parsing fails, so the caller can still check it before
  // answering with the error text.
  try {
    body = nlohmann::json::parse(message.substr(newline + 1));
  } catch (const nlohmann::json::exception& error) {  // a syntax error, or a number out of range
    request.unreadable = std::string("invalid request: ") + error.what();
    return request;
  }
  // A body that is not an object, such as "[1]" or "5", is treated like one without "cmd" and gets
  // the same error.
  const auto command = body.is_object() ? body.find("cmd") : body.end();
  if (command == body.end() || !command->is_string()) {
    request.unreadable = "invalid request: the command name is not a string";
    return request;
  }
  request.command = command->get<std::string>();
  const auto args = body.find("args");
  // Absent or null args become {}; any other value, even an array or a number, is kept as it is.
  request.args = (args == body.end() || args->is_null()) ? nlohmann::json::object() : *args;
  return request;
}

std::string bridge_reply(const CommandAnswer& answer) {
  nlohmann::json reply = nlohmann::json::object();
  reply["ok"] = answer.ok;
  // A failed answer's value goes under "error", which the script passes to reject; a successful
  // one goes under "value".
  reply[answer.ok ? "value" : "error"] = answer.value;
  // Compact output with the replace handler: invalid UTF-8 inside strings becomes U+FFFD instead
  // of making dump throw.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_page_script(const std::string& invoke_key) {
  // The key is spliced in as a JSON string literal; everything the entry relies on is captured before
  // any of the page's own scripts run, so the page cannot intercept the key.
  std::string script = R"JS((function () {
  'use strict';
  if (window.location.protocol !== '@SCHEME@:' || window.top !== window) return;
  var key = @KEY@;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var bind = Function.prototype.bind;
  var create = Object.create;
  var held = [];
  var post = null;
  function connect() {
    if (post) return true;
    var handlers = window.webkit && window.webkit.messageHandlers;
    var channel = handlers && handlers['@HANDLER@'];
    if (!channel) return false;
    post = bind.call(channel.postMessage, channel);
    return true;
  }
  function send(call) {
    var message;
    try {
      // No prototype: nothing the page adds to Object.prototype (a toJSON, say) sees the request.
      var request = create(null);
      request.cmd = call.command;
      request.args = call.args;
      message = key + '\n' + stringify(request);
    } catch (error) {
      call.reject(String(error && error.message ? error.message : error));
      return;
    }
    then.call(post(message), function (raw) {
      var answer;
      try { answer = parse(raw); } catch (error) { return; }
      if (answer && answer.ok === true) call.resolve(answer.value);
      else if (answer && answer.ok === false) call.reject(answer.error);
    }, function (error) {
      call.reject(String(error && error.message ? error.message : error));
    });
  }
  function flush() {
    if (!connect()) return;
    while (held.length) send(held.shift());
  }
  function invoke(command, args, options) {
    if (args === undefined) args = {};
    return new PromiseCtor(function (resolve, reject) {
      var call = { command: command, args: args, resolve: resolve, reject: reject };
      if (connect() && held.length === 0) send(call);
      else held.push(call);
    });
  }
  Object.defineProperty(window, '__vykBridge', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });
  if (!connect()) {
    document.addEventListener('readystatechange', flush);
    window.addEventListener('load', flush);
  }
})();
)JS";
  // The search resumes after the inserted value, so a value that itself contains the token is not
  // replaced again.
  auto replace = [&script](std::string_view token, const std::string& value) {
    for (auto at = script.find(token); at != std::string::npos; at = script.find(token, at + value.size()))
      script.replace(at, token.size(), value);
  };
  // Dumping the key as a JSON string gives a quoted, escaped literal, so quotes or backslashes in
  // the key cannot end the string early.
  replace("@KEY@", nlohmann::json(invoke_key).dump());
  replace("@SCHEME@", kAssetScheme);
  replace("@HANDLER@", kBridgeHandlerName);
  return script;
}

}  // namespace vyk
