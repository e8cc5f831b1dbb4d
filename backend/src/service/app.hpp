#pragma once
#include "http/router.hpp"
#include "service/context.hpp"

namespace vyk {

// Body limit of the routes anyone may call (login, sign-up, the platform's webhook): far below the
// limit of logged-in callers, so that unknown clients cannot make the service hold much memory.
inline constexpr std::uint64_t kOpenBodyLimit = 64 * 1024;

// The chat service's REST interface: every route, with an access log line per request.
class ChatService {
 public:
  explicit ChatService(ServiceContext& ctx);
  // Before the body: finds the route and checks the caller (see Router::admit).
  Admission admit(const RequestHeader& header) const;
  Reply handle(const Request& req, const Admission& admission) const;

 private:
  Router router_;
};

}  // namespace vyk
