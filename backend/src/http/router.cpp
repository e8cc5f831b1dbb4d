/*
 * Matches requests to routes in the order they were added. admit works from the header alone: it
 * takes the first route whose segments and method fit, runs its guard, and chooses the body limit
 * and any upload target. dispatch later runs that route's handler with the admission, running the
 * guard again when the body was awaited. Refusals, ApiErrors and JSON failures become JSON error
 * replies.
 */
#include "http/router.hpp"

#include <stdexcept>

#include "http/url.hpp"

namespace vyk {

void Router::add(http::verb method, const std::string& pattern, Handler handler, RouteAccess access) {
  if (access.body != RouteBody::open && !access.guard) {
    throw std::logic_error("route " + pattern + ": only a guarded route may take a body beyond the open limit");
  }
  auto route = std::make_shared<Route>(Route{method, parseTarget(pattern)->rawSegments, std::move(handler), std::move(access)});
  routes_.push_back(std::move(route));
}

Admission Router::admit(const RequestHeader& header) const {
  Admission out;
  const auto answer = [&out](StringResponse res) {
    out.answer = std::move(res);
    return std::move(out);
  };
  const auto target = parseTarget(std::string_view(header.target().data(), header.target().size()));
  if (!target) return answer(errorReply(http::status::bad_request, "Endereço da requisição inválido."));
  bool pathKnown = false;
  for (const auto& route : routes_) {
    // Only routes with as many segments as the target are tried; for /items/:id, /items/a%20b sets
    // params["id"] to "a b", and a segment that fails to decode or decodes empty rejects the
    // route.
    if (route->segments.size() != target->rawSegments.size()) continue;
    RouteMatch match;
    bool ok = true;
    for (std::size_t i = 0; ok && i < route->segments.size(); ++i) {
      const std::string& want = route->segments[i];
      const std::string& got = target->rawSegments[i];
      if (!want.empty() && want.front() == ':') {
        // Ids arrive percent-encoded as path segments and are decoded exactly once.
        auto decoded = percentDecode(got);
        if (!decoded || decoded->empty()) {
          ok = false;
        } else {
          match.params[want.substr(1)] = std::move(*decoded);
        }
      } else {
        ok = want == got;
      }
    }
    if (!ok) continue;
    pathKnown = true;
    // OPTIONS on any known path answers 204 at once, without its guard.
    if (header.method() == http::verb::options) return answer(emptyReply(http::status::no_content));
    // A path that fits with another method keeps the search going; if no route fits both, the
    // answer is 405.
    if (route->method != header.method()) continue;
    match.query = target->query;
    const RouteAccess& access = route->access;
    try {
      if (access.guard) match.caller = access.guard(header, match);
    } catch (const ApiError& e) {
      return answer(errorReply(e.status(), e.what()));
    }
    out.bodyLimit = access.body == RouteBody::upload ? limits_.upload : access.body == RouteBody::json ? limits_.json : limits_.open;
    if (access.body == RouteBody::upload) out.fileTarget = access.uploadTarget;
    out.match = std::move(match);
    out.route = route;
    return out;
  }
  if (pathKnown) return answer(errorReply(http::status::method_not_allowed, "Método não permitido."));
  return answer(errorReply(http::status::not_found, "Recurso não encontrado."));
}

Reply Router::dispatch(const Request& req, const Admission& admission) const {
  const auto& route = *static_cast<const Route*>(admission.route.get());
  try {
    // Without an awaited body, or without a guard, the caller answered at admission stands.
    if (!admission.bodyAwaited || !route.access.guard) return route.handler(req, admission.match);
    RouteMatch match = admission.match;
    match.caller = route.access.guard(req, match);
    return route.handler(req, match);
  } catch (const ApiError& e) {
    return errorReply(e.status(), e.what());
  } catch (const nlohmann::json::exception&) {
    return errorReply(http::status::bad_request, "Corpo da requisição inválido.");
  }
}

}  // namespace vyk
