#include "http/message.hpp"

namespace vyk {

StringResponse jsonReply(http::status status, const nlohmann::json& body) {
  StringResponse res{status, 11};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
