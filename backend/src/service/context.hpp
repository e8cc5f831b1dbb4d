#pragma once
// What every handler of the service shares: the store, the settings, the server key, the AI platform
// client and the real-time notifications, plus the checks every endpoint makes of its input.
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <vyk/ai/client.h>

#include "core/crypto.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "service/settings.hpp"
#include "store/store.hpp"

namespace vyk {

// Tells the connected clients of an organisation that its conversations or messages changed.
class OrganizationEvents {
 public:
  virtual ~OrganizationEvents() = default;
  virtual void changed(const std::string& organizationId, const nlohmann::json& payload) = 0;
  // The organisation is gone: its connections are closed.
  virtual void removed(const std::string& organizationId) = 0;
  // The user's tokens were revoked, all but `keptDigest` (none when empty): the connections that
  // logged in with them are closed.
  virtual void tokensRevoked(const std::string& userId, const std::string& keptDigest) = 0;
};

struct ServiceContext {
  Store& store;
  const Settings& settings;
  ServerKey serverKey;
  std::string publicUrl;  // absolute base of download addresses, without a trailing slash; empty: none set
  std::string listenUrl;  // the service's own address, for requests that name no host
  std::filesystem::path uploadsDir;
  const ai::Client& ai;  // the AI platform adapter
  OrganizationEvents& events;
};

// ---- Input checks shared by the handlers (each throws ApiError with a message for the user) ----

// The request body as a JSON object (400 otherwise).
nlohmann::json parseJsonObject(const Request& req);
// A string member that must be present (400 when missing or of another type).
std::string requireString(const nlohmann::json& body, const char* name, const char* label);
// A string member that may be missing or null (400 when of another type).
std::optional<std::string> optionalString(const nlohmann::json& body, const char* name, const char* label);
std::string trim(const std::string& text);
// Checks an e-mail address's form (400 otherwise) and returns it trimmed.
std::string checkEmail(const std::string& email);
// 400 with a clear message when the password is shorter than six characters.
void checkPassword(const std::string& password);
// 400 when the trimmed text is empty; returns it trimmed.
std::string requireText(const std::string& text, const char* message);
// 404 for an organisation that is not (or no longer) there.
ApiError organizationNotFound();

// Routes that need a login: the guard finds the user of the request's bearer token before any byte of
// the body is read (401 when the token is missing, unknown or expired; 403 when `roles` is not empty and
// the user has none of them). The handler finds that user with caller().
RouteAccess loggedIn(ServiceContext& ctx, std::initializer_list<const char*> roles = {});
// The same for a route whose body is a multipart form's file, streamed into the uploads folder.
RouteAccess loggedInUpload(ServiceContext& ctx, std::initializer_list<const char*> roles, std::string field);
// The user whose token the route's guard accepted.
const TokenUser& caller(const RouteMatch& m);
// The caller checked again against the store as it now stands, as the route's guard checks it: the
// token still valid, its user still there with a role the route admits; otherwise the ApiError a new
// request would get (401, 403). Inside the handler's transaction, it makes the caller's rights and the
// writes they allow one step.
TokenUser callerNow(ServiceContext& ctx, const RouteMatch& m);
bool isAdministrator(const UserRecord& user);

nlohmann::json sessionUserJson(const UserRecord& user);

// The route handler that runs `handler` with the service context (and the route's match, for the
// handlers that read path segments or query values).
Router::Handler withContext(ServiceContext& ctx, Reply (*handler)(ServiceContext&, const Request&));
Router::Handler withContext(ServiceContext& ctx, Reply (*handler)(ServiceContext&, const Request&, const RouteMatch&));

}  // namespace vyk
