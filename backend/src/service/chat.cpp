#include "service/chat.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "core/timefmt.hpp"
#include "service/record_json.hpp"

namespace vyk {

using nlohmann::json;
using verb = http::verb;
using status = http::status;

namespace {

void announce(ServiceContext& ctx, const std::string& orgId, const char* type, const std::string& key) {
  ctx.events.changed(orgId, {{"type", type}, {"conversationId", key}});
}

Reply listConversations(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  static SizeHint size;
  return jsonTextReply(status::ok, jsonArrayOf<ConversationRow>(
                                       size, [&](const auto& visit) { ctx.store.eachConversation(user.organizationId, visit); },
                                       writeConversation<std::string_view>));
}

Reply listAttendants(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  static SizeHint size;
  return jsonTextReply(status::ok, jsonArrayOf<UserRecord>(
                                       size, [&](const auto& visit) { ctx.store.eachUserOf(user.organizationId, visit); },
                                       writeAttendant));
}

Reply history(ServiceContext& ctx, const Request&, const RouteMatch& m) {
  const UserRecord& user = caller(m).user;
  const auto it = m.query.find("conversationId");
  if (it == m.query.end() || it->second.empty()) {
    throw ApiError(status::bad_request, "Informe o conversationId.");
  }
  static SizeHint size;
  return jsonTextReply(status::ok, jsonArrayOf<MessageRow>(
                                       size,
                                       [&](const auto& visit) { ctx.store.eachMessage(user.organizationId, it->second, visit); },
                                       writeMessage<std::string_view>));
}

ApiError conversationNotFound() { return ApiError(status::not_found, "Conversa não encontrada."); }

Reply patchConversation(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const json body = parseJsonObject(req);
  const char* exactlyOne = "Envie exatamente um campo: status, attendantType ou assignedTo.";
  if (body.size() != 1) throw ApiError(status::bad_request, exactlyOne);
  // The member's name and value live in `body`; the iterator's own key-value proxy would not outlive
  // the statement.
  const auto member = body.begin();
  const std::string& name = member.key();
  const json& value = member.value();
  const auto invalidAssignee = [] { return ApiError(status::bad_request, "Atendente inválido."); };
  ConversationChange change{};
  if (name == "status") {
    static const std::set<std::string> statuses{"new", "in_progress", "waiting", "resolved"};
    if (!value.is_string() || !statuses.count(value.get<std::string>())) {
      throw ApiError(status::bad_request, "Status inválido: use new, in_progress, waiting ou resolved.");
    }
    change = {ConversationChange::Field::Status, value.get<std::string>()};
  } else if (name == "attendantType") {
    if (!value.is_string() || (value != "bot" && value != "human")) {
      throw ApiError(status::bad_request, "Tipo de atendimento inválido: use bot ou human.");
    }
    change = {ConversationChange::Field::AttendantType, value.get<std::string>()};
  } else if (name == "assignedTo") {
    change.field = ConversationChange::Field::AssignedTo;
    if (!value.is_null()) {
      if (!value.is_string()) throw invalidAssignee();
      change.value = value.get<std::string>();
    }
  } else {
    throw ApiError(status::bad_request, exactlyOne);
  }
  const std::string& key = m.param("key");
  std::string orgId;
  std::optional<ConversationRecord> changed;
  // The caller, the assignee and the conversation are checked where the change is made: a user
  // removed meanwhile is no assignee, and the answer shows the conversation as changed.
  ctx.store.transaction([&] {
    orgId = callerNow(ctx, m).user.organizationId;
    if (change.field == ConversationChange::Field::AssignedTo && change.value) {
      const auto assignee = ctx.store.userById(*change.value);
      if (!assignee || assignee->organizationId != orgId) throw invalidAssignee();
    }
    if (!ctx.store.changeConversation(orgId, key, change)) throw conversationNotFound();
    changed = ctx.store.conversation(orgId, key);
    // Removed by the change itself (a rule of the store), alone or with its organisation.
    if (!changed) throw conversationNotFound();
  });
  announce(ctx, orgId, "conversation_updated", key);
  static SizeHint size;
  return jsonTextReply(status::ok, writeJson(size, [&](JsonWriter& w) { writeConversation(w, *changed); }));
}

// What keeps a message from reaching the AI platform, as the status and text for the collaborator.
ApiError notConfigured() {
  return ApiError(status::conflict,
                  "A organização ainda não configurou as credenciais do Davrilon (Agent ID e chave de API). "
                  "A mensagem foi salva.");
}

// What a send gets when the answer a new request would get replaces its own: it names the conversation
// and no message, and claims nothing saved.
Reply laterRequestAnswer(const ApiError& now, const std::string& key) {
  return jsonReply(now.status(), {{"message", now.what()}, {"conversationId", key}});
}

// Hands a stored message to the AI platform and answers with the agent's reply (or, for a human
// conversation, with the stored message); an ApiError tells why it could not.
Reply deliverMessage(ServiceContext& ctx, const RouteMatch& m, const std::string& key, const std::string& text,
                     const std::optional<ConversationRecord>& existing, const MessageRecord& stored) {
  const UserRecord& user = caller(m).user;
  const bool toHuman = existing && existing->attendantType == "human";
  const auto org = ctx.store.organizationById(user.organizationId);
  // Removed since the message was stored, and the message with it.
  if (!org) throw organizationNotFound();
  if (org->agentId.empty() || org->sealedApiKey.empty()) throw notConfigured();
  const std::string baseUrl = org->baseUrl.empty() ? ctx.settings.defaultAiBaseUrl : org->baseUrl;
  if (baseUrl.empty()) throw notConfigured();
  const auto apiKey = openSecret(ctx.serverKey, org->sealedApiKey);
  if (!apiKey) {
    spdlog::error("the stored AI key of organisation {} cannot be opened with the server key", org->id);
    throw ApiError(status::conflict, "A chave de API salva não pôde ser lida. Salve as credenciais do Davrilon novamente.");
  }

  ai::PlatformRequest call{baseUrl, org->agentId, *apiKey, key, toHuman ? ai::Mode::deliver : ai::Mode::reply, text,
                           {existing ? existing->contactName.value_or("") : "",
                            existing ? existing->contactPhone.value_or("") : ""}};
  const ai::PlatformResult outcome = ctx.ai.send(call);
  switch (outcome.outcome) {
    case ai::Outcome::ok:
      break;
    case ai::Outcome::key_refused:
      spdlog::warn("AI platform refused the key of organisation {}: {}", org->id, outcome.detail);
      throw ApiError(status::bad_gateway,
                     "A plataforma Davrilon recusou a chave de API da organização. Verifique as credenciais. "
                     "A mensagem foi salva.");
    case ai::Outcome::address_not_allowed:
      spdlog::warn("AI platform address of organisation {} refused: {}", org->id, outcome.detail);
      throw ApiError(status::conflict,
                     "A URL base do Davrilon aponta para um endereço não permitido. A mensagem foi salva.");
    case ai::Outcome::platform_failure:
      spdlog::warn("AI platform failed for organisation {}: {}", org->id, outcome.detail);
      throw ApiError(status::bad_gateway,
                     "A plataforma Davrilon não respondeu como esperado. A mensagem foi salva; tente novamente.");
  }
  if (!toHuman && !outcome.reply) {
    throw ApiError(status::bad_gateway, "A plataforma Davrilon respondeu sem texto. A mensagem foi salva.");
  }
  // The platform took its time. Its reply belongs to the conversation, which the organisation's other
  // collaborators see: it is stored while the conversation is there, whoever asked. The answer is the
  // one a request made now would get: a caller removed or logged out meanwhile is refused, and a
  // message removed meanwhile (with its organisation) is named by no answer.
  std::optional<MessageRecord> answer;
  std::optional<ApiError> refused;
  bool messageKept = true;
  ctx.store.transaction([&] {
    answer.reset();
    if (toHuman) {
      messageKept = ctx.store.messageExists(stored.id);
    } else if (ctx.store.conversation(user.organizationId, key)) {
      answer = ctx.store.appendMessage({user.organizationId, key, "assistant", *outcome.reply, nowIso(), {}, {}});
    }
    try {
      callerNow(ctx, m);
      refused.reset();
    } catch (const ApiError& e) {
      refused = e;
    }
  });
  if (answer) announce(ctx, user.organizationId, "message", key);
  if (refused) return laterRequestAnswer(*refused, key);
  if (!messageKept || (!toHuman && !answer)) throw conversationNotFound();
  if (toHuman) {
    spdlog::info("message of {} handed to the platform for delivery", user.id);
    return jsonReply(status::ok,
                     {{"_id", stored.id},
                      {"conversationId", key},
                      {"role", "user"},
                      {"content", text},
                      {"createdAt", stored.createdAt}});
  }
  return jsonReply(status::ok, {{"_id", answer->id},
                                {"conversationId", key},
                                {"role", "assistant"},
                                {"content", answer->content},
                                {"createdAt", answer->createdAt}});
}

// The answer to a send that failed once its message was stored. It names the message (`_id`) and its
// conversation, so that the client can show the failure after that very message (and tell it from a
// later retry of the same text), also for a send that asked for a new conversation. A message no
// longer stored (its organisation removed meanwhile) is named by no answer: the answer is then the one
// a new request would get.
Reply failedAfterStoring(ServiceContext& ctx, const RouteMatch& m, const ApiError& failure, const std::string& key,
                         const MessageRecord& stored) {
  if (ctx.store.messageExists(stored.id)) {
    return jsonReply(failure.status(), {{"message", failure.what()}, {"_id", stored.id}, {"conversationId", key}});
  }
  ApiError now = conversationNotFound();
  try {
    callerNow(ctx, m);
  } catch (const ApiError& refused) {
    now = refused;
  }
  return laterRequestAnswer(now, key);
}

Reply sendMessage(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const json body = parseJsonObject(req);
  const std::string text = trim(requireString(body, "message", "message"));
  if (text.empty()) throw ApiError(status::bad_request, "A mensagem não pode ser vazia.");
  std::string key = optionalString(body, "conversationId", "conversationId").value_or("");
  if (key.empty()) key = "conv_" + newRecordId();

  const std::string& orgId = caller(m).user.organizationId;
  std::optional<ConversationRecord> existing;
  MessageRecord stored;
  // Stored only for a caller who may still act, in an organisation that is still there.
  ctx.store.transaction([&] {
    callerNow(ctx, m);
    existing = ctx.store.conversation(orgId, key);
    stored = ctx.store.appendMessage({orgId, key, "user", text, nowIso(), {}, {}});
  });
  announce(ctx, orgId, "message", key);
  try {
    return deliverMessage(ctx, m, key, text, existing, stored);
  } catch (const ApiError& e) {
    return failedAfterStoring(ctx, m, e, key, stored);
  }
}

// The organisation key is the webhook's only credential (never logged): an unknown one is refused
// before the body is read, so a known caller's body may be as large as a logged-in one's (a contact's
// longest text, written with escapes, is well above the limit of endpoints without a login).
RouteAccess webhookAccess(ServiceContext& ctx) {
  return {[&ctx](const RequestHeader&, const RouteMatch& m) -> std::any {
            auto org = ctx.store.organizationByKey(m.param("organizationKey"));
            if (!org) throw organizationNotFound();
            return std::move(*org);
          },
          RouteBody::json, std::nullopt};
}

Reply webhook(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  const auto& org = std::any_cast<const OrganizationRecord&>(m.caller);
  const json body = parseJsonObject(req);
  NewMessage msg;
  msg.organizationId = org.id;
  msg.conversationKey = requireString(body, "conversationId", "conversationId");
  if (msg.conversationKey.empty()) throw ApiError(status::bad_request, "Informe o conversationId.");
  msg.role = requireString(body, "role", "role");
  if (msg.role != "user" && msg.role != "assistant") {
    throw ApiError(status::bad_request, "Papel inválido: use user ou assistant.");
  }
  msg.content = requireString(body, "content", "content");
  msg.contactName = optionalString(body, "contactName", "contactName");
  msg.contactPhone = optionalString(body, "contactPhone", "contactPhone");
  if (const auto ts = optionalString(body, "timestamp", "timestamp")) {
    const auto normalized = normalizeIso(*ts);
    if (!normalized) throw ApiError(status::bad_request, "Campo inválido: timestamp (use ISO-8601).");
    msg.createdAt = *normalized;
  } else {
    msg.createdAt = nowIso();
  }
  // The organisation is checked again where its message is stored: one removed since the key was
  // checked is unknown.
  ctx.store.transaction([&] {
    const auto current = ctx.store.organizationByKey(m.param("organizationKey"));
    if (!current || current->id != org.id) throw organizationNotFound();
    ctx.store.appendMessage(msg);
  });
  announce(ctx, org.id, "message", msg.conversationKey);
  spdlog::info("webhook: {} message stored for organisation {}", msg.role, org.id);
  return jsonReply(status::ok, {{"ok", true}});
}

}  // namespace

void addChatRoutes(Router& r, ServiceContext& ctx) {
  r.add(verb::get, "/chat/conversations", withContext(ctx, listConversations), loggedIn(ctx));
  r.add(verb::get, "/chat/attendants", withContext(ctx, listAttendants), loggedIn(ctx));
  r.add(verb::get, "/chat/history", withContext(ctx, history), loggedIn(ctx));
  r.add(verb::patch, "/chat/conversations/:key", withContext(ctx, patchConversation), loggedIn(ctx));
  r.add(verb::post, "/chat/message", withContext(ctx, sendMessage), loggedIn(ctx));
  r.add(verb::post, "/davrilon/webhook/:organizationKey", withContext(ctx, webhook), webhookAccess(ctx));
}

}  // namespace vyk
