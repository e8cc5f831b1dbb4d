#pragma once
// HTTP messages as the handlers see them, and the helpers that build replies.
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <variant>

namespace vyk {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using RequestHeader = http::request_header<>;
using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using Reply = std::variant<StringResponse, FileResponse>;

// A failure that reaches the client as {"message": ...} with its status.
class ApiError : public std::runtime_error {
 public:
  ApiError(http::status status, std::string message) : std::runtime_error(std::move(message)), status_(status) {}
  http::status status() const { return status_; }

 private:
  http::status status_;
};

StringResponse jsonReply(http::status status, const nlohmann::json& body);
// An answer with a JSON body written already.
StringResponse jsonTextReply(http::status status, std::string body);
StringResponse errorReply(http::status status, const std::string& message);
StringResponse emptyReply(http::status status);

// Headers that let any origin call the service (no cookies are used), preflight included.
template <class Body>
void addCorsHeaders(http::response<Body>& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  res.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  res.set(http::field::access_control_max_age, "600");
}

}  // namespace vyk
