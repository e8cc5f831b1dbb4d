/*
 * Builds the router with three body limits and registers the account, release and chat routes.
 * admit and handle each write one access-log line with the path shown without its query. admit
 * logs only when the router has already answered, which means the request was refused before its
 * body was read. handle dispatches the request and logs the resulting status.
 */
#include "service/app.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "service/accounts.hpp"
#include "service/chat.hpp"
#include "service/releases.hpp"

namespace vyk {

namespace {

// The path as the log shows it: no query, and never the webhook's organisation key.
std::string loggedPath(std::string_view target) {
  std::string path(target.substr(0, target.find('?')));
  constexpr std::string_view webhook = "/davrilon/webhook/";
  if (path.rfind(webhook, 0) == 0) path = std::string(webhook) + "***";
  return path;
}

unsigned statusOf(const Reply& reply) {
  // Reply holds one of several response types; visiting it reads the status code of whichever is
  // held.
  return std::visit([](const auto& res) { return res.result_int(); }, reply);
}

}  // namespace

ChatService::ChatService(ServiceContext& ctx)
    : router_(BodyLimits{std::min(kOpenBodyLimit, ctx.settings.maxBodySize), ctx.settings.maxBodySize,
                         ctx.settings.maxUploadSize}) {
  addAccountRoutes(router_, ctx);
  addReleaseRoutes(router_, ctx);
  addChatRoutes(router_, ctx);
}

Admission ChatService::admit(const RequestHeader& header) const {
  Admission admission = router_.admit(header);
  if (admission.answer) {
    spdlog::info("{} {} -> {}", std::string(header.method_string()),
                 loggedPath(std::string_view(header.target().data(), header.target().size())),
                 admission.answer->result_int());
  }
  return admission;
}

Reply ChatService::handle(const Request& req, const Admission& admission) const {
  Reply reply = router_.dispatch(req, admission);
  spdlog::info("{} {} -> {}", std::string(req.method_string()), loggedPath(std::string_view(req.target().data(), req.target().size())), statusOf(reply));
  return reply;
}

}  // namespace vyk
