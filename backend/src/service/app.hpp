#pragma once
#include "http/router.hpp"
#include "service/context.hpp"

namespace vyk {

// The chat service's REST interface: every route, with an access log line per request.
class ChatService {
 public:
  explicit ChatService(ServiceContext& ctx);
  Reply handle(const Request& req) const;

 private:
  Router router_;
};

}  // namespace vyk
