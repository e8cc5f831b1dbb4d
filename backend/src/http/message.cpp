/*
 * Builds the service's HTTP/1.1 replies: JSON bodies pass through jsonTextReply, which sets the
 * JSON content type, and errors become {"message": ...} objects.
 */
#include "http/message.hpp"

namespace vyk {

StringResponse jsonReply(http::status status, const nlohmann::json& body) {
  return jsonTextReply(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

StringResponse jsonTextReply(http::status status, std::string body) {
  StringResponse res{status, 11};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = std::move(body);
  // Content-Length is set from the body, so the body must be in place before this.
  res.prepare_payload();
  return res;
}

StringResponse errorReply(http::status status, const std::string& message) {
  return jsonReply(status, {{"message", message}});
}

StringResponse emptyReply(http::status status) {
  StringResponse res{status, 11};
  res.prepare_payload();
  return res;
}

}  // namespace vyk
