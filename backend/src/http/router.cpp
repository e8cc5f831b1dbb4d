#include "http/router.hpp"

#include <spdlog/spdlog.h>

#include "http/url.hpp"

namespace vyk {

void Router::add(http::verb method, const std::string& pattern, Handler handler) {
  Route r{method, {}, std::move(handler)};
  auto target = parseTarget(pattern);
  r.segments = target->rawSegments;
  routes_.push_back(std::move(r));
}

Reply Router::dispatch(const Request& req) const {
  const auto target = parseTarget(std::string_view(req.target().data(), req.target().size()));
  if (!target) return errorReply(http::status::bad_request, "Endereço da requisição inválido.");
  bool pathKnown = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != target->rawSegments.size()) continue;
    RouteMatch match;
    bool ok = true;
    for (std::size_t i = 0; ok && i < route.segments.size(); ++i) {
      const std::string& want = route.segments[i];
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
    if (req.method() == http::verb::options) return emptyReply(http::status::no_content);
    if (route.method != req.method()) continue;
    match.query = target->query;
    try {
      return route.handler(req, match);
    } catch (const ApiError& e) {
      return errorReply(e.status(), e.what());
    } catch (const nlohmann::json::exception&) {
      return errorReply(http::status::bad_request, "Corpo da requisição inválido.");
    }
  }
  if (pathKnown) return errorReply(http::status::method_not_allowed, "Método não permitido.");
  return errorReply(http::status::not_found, "Recurso não encontrado.");
}

}  // namespace vyk
