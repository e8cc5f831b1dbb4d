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
  // The account may have been removed, or its password changed, since it was read: then the password
  // checked opens no session, as for any other wrong password.
  bool opened = false;
  ctx.store.transaction([&] {
    const auto current = ctx.store.userById(user->id);
    opened = current && current->passwordHash == user->passwordHash &&
             ctx.store.storeToken(tokenDigest(token), user->id, nowEpochSeconds() + ctx.settings.tokenTtlSeconds);
  });
  if (!opened) throw refused();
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
  if (!org) throw organizationNotFound();
  static SizeHint size;
  return jsonTextReply(status::ok, writeJson(size, [&](JsonWriter& w) { writeOrganization(w, *org, true); }));
}

Reply saveAiSettings(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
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
  UserRecord user;
  std::optional<std::pair<std::string, std::string>> key;
  // The mask is compared with the key stored when the settings are written, not with an earlier one.
  ctx.store.transaction([&] {
    user = callerNow(ctx, m).user;
    const auto org = ctx.store.organizationById(user.organizationId);
    if (!org) throw organizationNotFound();
    // An empty value (a client that holds no mask) and the current mask given back keep the stored key.
    // Any other mask (an earlier key's, from another window) is no key: storing it would lose the key.
    if (!apiKey.empty() && apiKey != org->maskedApiKey) {
      if (apiKey.find(kMaskCharacter) != std::string::npos) {
        throw ApiError(status::bad_request,
                       "A chave de API enviada é uma chave mascarada que não corresponde à chave salva. "
                       "Recarregue a página ou cole a chave de API completa.");
      }
      key.emplace(sealSecret(ctx.serverKey, apiKey), maskApiKey(apiKey));
    }
    ctx.store.updateAiSettings(org->id, agentId, baseUrl, key);
  });
  spdlog::info("AI settings of organisation {} saved by {} (key {})", user.organizationId, user.id,
               key ? "replaced" : "kept");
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
  const json body = parseJsonObject(req);
  const std::string& id = m.param("id");
  // Checked before the slow hash, and again where the work happens.
  if (!ctx.store.organizationById(id)) throw organizationNotFound();
  const auto password = optionalString(body, "resetAdminPassword", "resetAdminPassword");
  std::string hash;
  if (password) {
    checkPassword(*password);
    hash = hashPassword(*password);
  }
  std::string by, resetAdmin;
  ctx.store.transaction([&] {
    by = callerNow(ctx, m).user.id;
    if (!ctx.store.organizationById(id)) throw organizationNotFound();
    if (!password) return;
    std::optional<UserRecord> admin;
    ctx.store.eachUserOf(id, [&](const UserRecord& u) {
      if (!admin && u.role == "ADMIN") admin = u;
    });
    if (!admin) throw ApiError(status::conflict, "Esta organização não tem administrador.");
    ctx.store.setPasswordHash(admin->id, hash);
    // The old password's sessions end with it, real-time connections included.
    ctx.store.revokeTokensOf(admin->id, "");
    resetAdmin = admin->id;
  });
  if (!resetAdmin.empty()) {
    ctx.events.tokensRevoked(resetAdmin, "");
    spdlog::info("administrator password of organisation {} reset by {}", id, by);
  }
  return jsonReply(status::ok, {{"message", "Organização atualizada."}});
}

Reply deleteOrganization(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  const std::string& id = m.param("id");
  std::string by;
  ctx.store.transaction([&] {
    by = callerNow(ctx, m).user.id;
    if (!ctx.store.organizationById(id)) throw organizationNotFound();
    ctx.store.eachUserOf(id, [](const UserRecord& u) {
      if (u.role == "SUPERADMIN") {
        throw ApiError(status::forbidden, "A organização de um administrador do serviço não pode ser removida.");
      }
    });
    ctx.store.deleteOrganization(id);
  });
  ctx.events.removed(id);
  spdlog::info("organisation {} removed by {}", id, by);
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
  const json body = parseJsonObject(req);
  const std::string role = optionalString(body, "role", "role").value_or("USER");
  if (role != "USER") throw ApiError(status::forbidden, "Apenas colaboradores (USER) podem ser criados aqui.");
  UserRecord u;
  u.id = newRecordId();
  u.name = requireText(requireString(body, "name", "name"), "Informe o nome do colaborador.");
  u.email = checkEmail(requireString(body, "email", "email"));
  const std::string password = requireString(body, "password", "password");
  checkPassword(password);
  u.passwordHash = hashPassword(password);
  u.role = role;
  u.createdAt = nowIso();
  std::string by;
  // The hash takes a while: the administrator, and with it the organisation, is checked after it, in
  // one step with the insert.
  try {
    ctx.store.transaction([&] {
      const UserRecord admin = callerNow(ctx, m).user;
      by = admin.id;
      u.organizationId = admin.organizationId;
      ctx.store.createUser(u);
    });
  } catch (const DuplicateEmail&) {
    throw ApiError(status::conflict, "Este e-mail já está cadastrado.");
  }
  spdlog::info("user {} created by {}", u.id, by);
  static SizeHint size;
  return jsonTextReply(status::created, writeJson(size, [&](JsonWriter& w) { writeCollaborator(w, u); }));
}

Reply removeUser(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  UserRecord admin;
  std::string removed;
  ctx.store.transaction([&] {
    admin = callerNow(ctx, m).user;
    const auto target = ctx.store.userById(m.param("id"));
    if (!target || target->organizationId != admin.organizationId) {
      throw ApiError(status::not_found, "Usuário não encontrado.");
    }
    if (isAdministrator(*target)) throw ApiError(status::forbidden, "Administradores não podem ser removidos.");
    ctx.store.deleteUser(target->id);
    removed = target->id;
  });
  ctx.events.tokensRevoked(removed, "");
  // Its conversations are now assigned to nobody.
  ctx.events.changed(admin.organizationId, {{"type", "user_removed"}});
  spdlog::info("user {} removed by {}", removed, admin.id);
  return jsonReply(status::ok, {{"message", "Colaborador removido."}});
}

Reply updateProfile(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const json body = parseJsonObject(req);
  const std::string name = requireText(requireString(body, "name", "name"), "Informe o nome.");
  const std::string email = checkEmail(requireString(body, "email", "email"));
  const auto password = optionalString(body, "password", "password");
  const auto wrongPassword = [] { return ApiError(status::bad_request, "Senha atual incorreta."); };
  std::string checkedHash;
  std::string newHash;
  if (password) {
    // The caller before the password: a session that another one's password change has ended gets
    // 401, as a later request would, never a verdict on a password it can no longer use.
    checkedHash = callerNow(ctx, m).user.passwordHash;
    const std::string current = optionalString(body, "currentPassword", "currentPassword").value_or("");
    // A wrong current password is not a failed login: 400 keeps the session.
    if (!verifyPassword(current, checkedHash)) throw wrongPassword();
    checkPassword(*password);
    newHash = hashPassword(*password);
  }
  const auto inUse = [] { return ApiError(status::conflict, "Este e-mail já está cadastrado."); };
  TokenUser me;
  try {
    ctx.store.transaction([&] {
      // The caller first again, then the password checked above must still be the current one: a change
      // made meanwhile by another session ended this one (401); one made by this very session (another
      // of its requests) leaves the checked password no longer current (400), as for a later request.
      me = callerNow(ctx, m);
      if (password && me.user.passwordHash != checkedHash) throw wrongPassword();
      if (const auto other = ctx.store.userByEmail(email); other && other->id != me.user.id) throw inUse();
      ctx.store.updateProfile(me.user.id, name, email);
      if (password) {
        ctx.store.setPasswordHash(me.user.id, newHash);
        // Every other session of the old password ends, real-time connections included; the one that
        // made the change goes on.
        ctx.store.revokeTokensOf(me.user.id, me.digest);
      }
    });
  } catch (const DuplicateEmail&) {
    throw inUse();
  }
  if (password) ctx.events.tokensRevoked(me.user.id, me.digest);
  me.user.name = name;
  me.user.email = email;
  spdlog::info("user {} updated the profile{}", me.user.id, password ? " and password" : "");
  return jsonReply(status::ok, sessionUserJson(me.user));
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
