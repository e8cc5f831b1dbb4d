#include "service/accounts.hpp"

#include <spdlog/spdlog.h>

#include "core/timefmt.hpp"
#include "service/ai_address.hpp"
#include "service/record_json.hpp"

namespace vyk {

using nlohmann::json;
using verb = http::verb;
using status = http::status;

CreatedOrganization createOrganization(Store& store, const NewOrganization& data) {
  CreatedOrganization out;
  const std::string now = nowIso();
  out.organization.id = newRecordId();
  out.organization.name = requireText(data.name, "Informe o nome da organização.");
  out.organization.cpfCnpj = trim(data.cpfCnpj);
  out.organization.phone = trim(data.phone);
  out.organization.organizationKey = newOrganizationKey();
  out.organization.createdAt = now;
  out.admin.id = newRecordId();
  out.admin.organizationId = out.organization.id;
  out.admin.name = requireText(data.adminName, "Informe o nome do administrador.");
  out.admin.email = checkEmail(data.adminEmail);
  out.admin.role = data.adminRole;
  checkPassword(data.adminPassword);
  out.admin.passwordHash = hashPassword(data.adminPassword);
  out.admin.createdAt = now;
  try {
    store.createOrganization(out.organization, out.admin);
  } catch (const DuplicateEmail&) {
    throw ApiError(status::conflict, "Este e-mail já está cadastrado.");
  }
  return out;
}

namespace {

NewOrganization organizationFromBody(const json& body) {
  NewOrganization d;
  d.name = requireString(body, "organizationName", "organizationName");
  d.cpfCnpj = requireString(body, "cpfCnpj", "cpfCnpj");
  d.phone = optionalString(body, "phone", "phone").value_or("");
  d.adminName = requireString(body, "adminName", "adminName");
  d.adminEmail = requireString(body, "adminEmail", "adminEmail");
  d.adminPassword = requireString(body, "adminPassword", "adminPassword");
  requireText(d.cpfCnpj, "Informe o CPF ou CNPJ.");
  return d;
}

Reply login(ServiceContext& ctx, const Request& req) {
  const json body = parseJsonObject(req);
  const std::string email = requireString(body, "email", "email");
  const std::string password = requireString(body, "password", "password");
  const auto user = ctx.store.userByEmail(trim(email));
  // An unknown address costs the same check as a wrong password, so the time tells nothing.
  const bool passwordMatches = verifyPassword(password, user ? user->passwordHash : kUnknownAccountHash);
  const auto refused = [] {
    spdlog::info("login refused");
    return ApiError(status::unauthorized, "E-mail ou senha inválidos.");
  };
  if (!user || !passwordMatches) throw refused();
  const std::string token = newAccessToken();
  // The account may have been removed since it was read: then it is as unknown as any other.
  if (!ctx.store.storeToken(tokenDigest(token), user->id, nowEpochSeconds() + ctx.settings.tokenTtlSeconds)) {
    throw refused();
  }
  spdlog::info("user {} logged in", user->id);
  return jsonReply(status::ok, {{"accessToken", token}, {"user", sessionUserJson(*user)}});
}

// Sign-up (public) and creation by the service-wide administrator share the same body and checks.
Reply organizationCreated(ServiceContext& ctx, const Request& req, const std::string& by) {
  const auto created = createOrganization(ctx.store, organizationFromBody(parseJsonObject(req)));
  spdlog::info("organisation {} with administrator {} created by {}", created.organization.id, created.admin.id, by);
  return jsonReply(status::created, {{"message", "Organização criada com sucesso."}, {"_id", created.organization.id}});
}

Reply registerOrganization(ServiceContext& ctx, const Request& req) { return organizationCreated(ctx, req, "sign-up"); }

Reply myOrganization(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  // The organisation key is the webhook's credential: only administrators see it.
  const UserRecord& user = caller(m).user;
  const auto org = ctx.store.organizationById(user.organizationId);
  if (!org) throw ApiError(status::not_found, "Organização não encontrada.");
  static SizeHint size;
  return jsonTextReply(status::ok, writeJson(size, [&](JsonWriter& w) { writeOrganization(w, *org, true); }));
}

Reply saveAiSettings(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  const json body = parseJsonObject(req);
  const std::string apiKey = optionalString(body, "davrilonApiKey", "davrilonApiKey").value_or("");
  const std::string agentId = requireText(requireString(body, "davrilonAgentId", "davrilonAgentId"),
                                          "Informe o Agent ID do Davrilon.");
  const std::string baseUrl = trim(optionalString(body, "davrilonBaseUrl", "davrilonBaseUrl").value_or(""));
  if (!baseUrl.empty()) {
    if (auto problem = checkAiBaseUrlForm(baseUrl, ctx.settings.allowPrivateAiHosts)) {
      throw ApiError(status::bad_request, *problem);
    }
  }
  const auto org = ctx.store.organizationById(user.organizationId);
  if (!org) throw ApiError(status::not_found, "Organização não encontrada.");
  // An empty value (a client that holds no mask) and the current mask given back keep the stored key.
  // Any other mask (an earlier key's, from another window) is no key: storing it would lose the key.
  std::optional<std::pair<std::string, std::string>> key;
  if (!apiKey.empty() && apiKey != org->maskedApiKey) {
    if (apiKey.find(kMaskCharacter) != std::string::npos) {
      throw ApiError(status::bad_request,
                     "A chave de API enviada é uma chave mascarada que não corresponde à chave salva. "
                     "Recarregue a página ou cole a chave de API completa.");
    }
    key.emplace(sealSecret(ctx.serverKey, apiKey), maskApiKey(apiKey));
  }
  ctx.store.updateAiSettings(org->id, agentId, baseUrl, key);
  spdlog::info("AI settings of organisation {} saved by {} (key {})", org->id, user.id, key ? "replaced" : "kept");
  return jsonReply(status::ok, {{"message", "Configurações salvas."}});
}

Reply allOrganizations(ServiceContext& ctx, const Request&) {
  static SizeHint size;
  return jsonTextReply(status::ok, jsonArrayOf<OrganizationRecord>(
                                       size, [&](const auto& visit) { ctx.store.eachOrganization(visit); },
                                       [](JsonWriter& w, const OrganizationRecord& o) { writeOrganization(w, o, false); }));
}

Reply superadminCreate(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  return organizationCreated(ctx, req, caller(m).user.id);
}

Reply updateOrganization(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  const json body = parseJsonObject(req);
  const auto org = ctx.store.organizationById(m.param("id"));
  if (!org) throw ApiError(status::not_found, "Organização não encontrada.");
  if (auto password = optionalString(body, "resetAdminPassword", "resetAdminPassword")) {
    checkPassword(*password);
    const auto users = ctx.store.usersOfOrganization(org->id);
    const auto admin = std::find_if(users.begin(), users.end(), [](const UserRecord& u) { return u.role == "ADMIN"; });
    if (admin == users.end()) throw ApiError(status::conflict, "Esta organização não tem administrador.");
    ctx.store.setPasswordHash(admin->id, hashPassword(*password));
    // The old password's sessions end with it, real-time connections included.
    ctx.store.revokeTokensOf(admin->id, "");
    ctx.events.tokensRevoked(admin->id, "");
    spdlog::info("administrator password of organisation {} reset by {}", org->id, user.id);
  }
  return jsonReply(status::ok, {{"message", "Organização atualizada."}});
}

Reply deleteOrganization(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  const auto org = ctx.store.organizationById(m.param("id"));
  if (!org) throw ApiError(status::not_found, "Organização não encontrada.");
  for (const auto& u : ctx.store.usersOfOrganization(org->id)) {
    if (u.role == "SUPERADMIN") {
      throw ApiError(status::forbidden, "A organização de um administrador do serviço não pode ser removida.");
    }
  }
  ctx.store.deleteOrganization(org->id);
  ctx.events.removed(org->id);
  spdlog::info("organisation {} removed by {}", org->id, user.id);
  return jsonReply(status::ok, {{"message", "Organização removida."}});
}

Reply listUsers(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  static SizeHint size;
  return jsonTextReply(status::ok, jsonArrayOf<UserRecord>(
                                       size, [&](const auto& visit) { ctx.store.eachUserOf(user.organizationId, visit); },
                                       writeCollaborator));
}

Reply addUser(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const UserRecord& admin = caller(m).user;
  const json body = parseJsonObject(req);
  const std::string role = optionalString(body, "role", "role").value_or("USER");
  if (role != "USER") throw ApiError(status::forbidden, "Apenas colaboradores (USER) podem ser criados aqui.");
  UserRecord u;
  u.id = newRecordId();
  u.organizationId = admin.organizationId;
  u.name = requireText(requireString(body, "name", "name"), "Informe o nome do colaborador.");
  u.email = checkEmail(requireString(body, "email", "email"));
  const std::string password = requireString(body, "password", "password");
  checkPassword(password);
  u.passwordHash = hashPassword(password);
  u.role = role;
  u.createdAt = nowIso();
  try {
    ctx.store.createUser(u);
  } catch (const DuplicateEmail&) {
    throw ApiError(status::conflict, "Este e-mail já está cadastrado.");
  }
  spdlog::info("user {} created by {}", u.id, admin.id);
  static SizeHint size;
  return jsonTextReply(status::created, writeJson(size, [&](JsonWriter& w) { writeCollaborator(w, u); }));
}

Reply removeUser(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  const UserRecord& admin = caller(m).user;
  const auto target = ctx.store.userById(m.param("id"));
  if (!target || target->organizationId != admin.organizationId) {
    throw ApiError(status::not_found, "Usuário não encontrado.");
  }
  if (isAdministrator(*target)) throw ApiError(status::forbidden, "Administradores não podem ser removidos.");
  ctx.store.deleteUser(target->id);
  ctx.events.tokensRevoked(target->id, "");
  // Its conversations are now assigned to nobody.
  ctx.events.changed(admin.organizationId, {{"type", "user_removed"}});
  spdlog::info("user {} removed by {}", target->id, admin.id);
  return jsonReply(status::ok, {{"message", "Colaborador removido."}});
}

Reply updateProfile(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  UserRecord user = caller(m).user;
  const json body = parseJsonObject(req);
  const std::string name = requireText(requireString(body, "name", "name"), "Informe o nome.");
  const std::string email = checkEmail(requireString(body, "email", "email"));
  const auto password = optionalString(body, "password", "password");
  if (password) {
    const std::string current = optionalString(body, "currentPassword", "currentPassword").value_or("");
    // A wrong current password is not a failed login: 400 keeps the session.
    if (!verifyPassword(current, user.passwordHash)) throw ApiError(status::bad_request, "Senha atual incorreta.");
    checkPassword(*password);
  }
  if (const auto other = ctx.store.userByEmail(email); other && other->id != user.id) {
    throw ApiError(status::conflict, "Este e-mail já está cadastrado.");
  }
  try {
    ctx.store.updateProfile(user.id, name, email);
  } catch (const DuplicateEmail&) {
    throw ApiError(status::conflict, "Este e-mail já está cadastrado.");
  }
  if (password) {
    ctx.store.setPasswordHash(user.id, hashPassword(*password));
    // Every other session of the old password ends, real-time connections included; the one that
    // made the change goes on.
    ctx.store.revokeTokensOf(user.id, caller(m).digest);
    ctx.events.tokensRevoked(user.id, caller(m).digest);
  }
  user.name = name;
  user.email = email;
  spdlog::info("user {} updated the profile{}", user.id, password ? " and password" : "");
  return jsonReply(status::ok, sessionUserJson(user));
}

}  // namespace

void addAccountRoutes(Router& r, ServiceContext& ctx) {
  r.add(verb::post, "/auth/login", withContext(ctx, login));
  r.add(verb::post, "/organizations/register", withContext(ctx, registerOrganization));
  const auto administrators = loggedIn(ctx, {"ADMIN", "SUPERADMIN"});
  const auto superadmin = loggedIn(ctx, {"SUPERADMIN"});
  r.add(verb::get, "/organizations/my-org", withContext(ctx, myOrganization), administrators);
  r.add(verb::put, "/organizations/my-org/gpt-settings", withContext(ctx, saveAiSettings), administrators);
  r.add(verb::get, "/organizations/all", withContext(ctx, allOrganizations), superadmin);
  r.add(verb::post, "/organizations/superadmin-create", withContext(ctx, superadminCreate), superadmin);
  r.add(verb::put, "/organizations/:id", withContext(ctx, updateOrganization), superadmin);
  r.add(verb::delete_, "/organizations/:id", withContext(ctx, deleteOrganization), superadmin);
  r.add(verb::get, "/users", withContext(ctx, listUsers), loggedIn(ctx));
  r.add(verb::post, "/users", withContext(ctx, addUser), administrators);
  r.add(verb::put, "/users/profile", withContext(ctx, updateProfile), loggedIn(ctx));
  r.add(verb::delete_, "/users/:id", withContext(ctx, removeUser), administrators);
}

}  // namespace vyk
