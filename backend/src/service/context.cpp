/*
 * Provides helpers shared by route handlers: JSON body and field checks that throw 400 ApiErrors,
 * and the bearer-token guard. loggedIn and loggedInUpload build a RouteAccess whose guard
 * authenticates from the header before the body is read and stores a Caller in RouteMatch::caller.
 * caller() reads that snapshot, while callerNow() re-checks the same token digest and roles
 * against the store. withContext binds a ServiceContext to a handler.
 */
#include "service/context.hpp"

#include <algorithm>
#include <memory>
#include <regex>

#include "core/timefmt.hpp"

namespace vyk {

using nlohmann::json;

json parseJsonObject(const Request& req) {
  // Parsing does not throw, so a malformed body comes back discarded; arrays and scalars are
  // refused too.
  json body = json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    throw ApiError(http::status::bad_request, "Corpo da requisição inválido: envie um objeto JSON.");
  }
  return body;
}

std::string requireString(const json& body, const char* name, const char* label) {
  const auto it = body.find(name);
  // JSON null counts as absent, while a present value of another type gets a different message.
  if (it == body.end() || it->is_null()) {
    throw ApiError(http::status::bad_request, std::string("Campo obrigatório ausente: ") + label + ".");
  }
  if (!it->is_string()) throw ApiError(http::status::bad_request, std::string("Campo inválido: ") + label + ".");
  return it->get<std::string>();
}

std::optional<std::string> optionalString(const json& body, const char* name, const char* label) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ApiError(http::status::bad_request, std::string("Campo inválido: ") + label + ".");
  return it->get<std::string>();
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // An empty or all-whitespace text yields "".
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::string checkEmail(const std::string& email) {
  static const std::regex form(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  std::string e = trim(email);
  if (e.size() > 254 || !std::regex_match(e, form)) throw ApiError(http::status::bad_request, "E-mail inválido.");
  return e;
}

void checkPassword(const std::string& password) {
  // Characters, not bytes: UTF-8 continuation bytes are not counted.
  const auto chars = std::count_if(password.begin(), password.end(),
                                   [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  // "ééé" is six bytes but counts as three characters, so it is refused; the 1024 cap, by
  // contrast, is in bytes.
  if (chars < 6) throw ApiError(http::status::bad_request, "A senha deve ter no mínimo 6 caracteres.");
  if (password.size() > 1024) throw ApiError(http::status::bad_request, "A senha é longa demais.");
}

std::string requireText(const std::string& text, const char* message) {
  std::string t = trim(text);
  if (t.empty()) throw ApiError(http::status::bad_request, message);
  return t;
}

ApiError organizationNotFound() { return ApiError(http::status::not_found, "Organização não encontrada."); }

namespace {

// What the guard of a logged-in route answers: the session, and the roles the route admits.
struct Caller {
  TokenUser session;
  // One roles vector is built when the route is added and shared by every request's Caller.
  std::shared_ptr<const std::vector<std::string>> roles;
};

TokenUser sessionOf(ServiceContext& ctx, const std::string& digest, const std::vector<std::string>& roles) {
  // An unknown token gives 401 and a role outside a non-empty list gives 403; an empty list admits
  // any role.
  auto found = ctx.store.userByToken(digest, nowEpochSeconds());
  if (!found) throw ApiError(http::status::unauthorized, "Sessão expirada ou inválida. Faça login novamente.");
  if (!roles.empty() && std::find(roles.begin(), roles.end(), found->user.role) == roles.end()) {
    throw ApiError(http::status::forbidden, "Acesso negado: seu perfil não permite esta operação.");
  }
  return std::move(*found);
}

TokenUser authenticate(ServiceContext& ctx, const RequestHeader& header, const std::vector<std::string>& roles) {
  const auto authorization = header[http::field::authorization];
  const boost::beast::string_view scheme = "Bearer ";
  // The scheme is matched case-insensitively, and a header no longer than "Bearer " is refused.
  // The token is trimmed and only its digest reaches the store.
  if (authorization.size() <= scheme.size() || !boost::beast::iequals(authorization.substr(0, scheme.size()), scheme)) {
    throw ApiError(http::status::unauthorized, "Sessão ausente. Faça login novamente.");
  }
  const std::string token = trim(std::string(authorization.substr(scheme.size())));
  return sessionOf(ctx, tokenDigest(token), roles);
}

RouteGuard guardFor(ServiceContext& ctx, std::initializer_list<const char*> roles) {
  auto admitted = std::make_shared<const std::vector<std::string>>(roles.begin(), roles.end());
  // ctx is captured by reference, so the ServiceContext must outlive the router.
  return [&ctx, admitted](const RequestHeader& header, const RouteMatch&) -> std::any {
    return Caller{authenticate(ctx, header, *admitted), admitted};
  };
}

}  // namespace

RouteAccess loggedIn(ServiceContext& ctx, std::initializer_list<const char*> roles) {
  return {guardFor(ctx, roles), RouteBody::json, std::nullopt};
}

RouteAccess loggedInUpload(ServiceContext& ctx, std::initializer_list<const char*> roles, std::string field) {
  return {guardFor(ctx, roles), RouteBody::upload, FileTarget{ctx.uploadsDir, std::move(field)}};
}

// any_cast throws std::bad_any_cast on routes whose guard stored something else, such as the
// webhook's OrganizationRecord.
const TokenUser& caller(const RouteMatch& m) { return std::any_cast<const Caller&>(m.caller).session; }

TokenUser callerNow(ServiceContext& ctx, const RouteMatch& m) {
  const auto& admitted = std::any_cast<const Caller&>(m.caller);
  // Re-runs the session check, so a user logged out, removed or given another role since admission
  // is refused at that point.
  return sessionOf(ctx, admitted.session.digest, *admitted.roles);
}

bool isAdministrator(const UserRecord& user) { return user.role == "ADMIN" || user.role == "SUPERADMIN"; }

json sessionUserJson(const UserRecord& user) {
  return {{"id", user.id}, {"name", user.name}, {"email", user.email}, {"role", user.role},
          {"organizationId", user.organizationId}};
}

Router::Handler withContext(ServiceContext& ctx, Reply (*handler)(ServiceContext&, const Request&)) {
  return [&ctx, handler](const Request& req, const RouteMatch&) { return handler(ctx, req); };
}

Router::Handler withContext(ServiceContext& ctx, Reply (*handler)(ServiceContext&, const Request&, const RouteMatch&)) {
  return [&ctx, handler](const Request& req, const RouteMatch& m) { return handler(ctx, req, m); };
}

}  // namespace vyk
