/*
 * Writes the service's records as JSON objects through a JsonWriter, each member written in the
 * alphabetical order of its name. The conversation and message writers are templates over the text
 * type. They are instantiated here for both the owned record and the row read straight from the
 * store, so one body serves both. Optional text members are written only when present.
 */
#include "service/record_json.hpp"

namespace vyk {

namespace {
template <class Text>
void optionalMember(JsonWriter& w, std::string_view name, const std::optional<Text>& value) {
  // An absent value leaves the member out altogether rather than writing null.
  if (value) w.member(name, *value);
}
}  // namespace

template <class Text>
void writeConversation(JsonWriter& w, const BasicConversation<Text>& c) {
  w.beginObject();
  w.member("_id", c.id);
  // assignedTo is always written: as an object of id and name, or as null, unlike the optional
  // members.
  w.key("assignedTo");
  if (c.assignedTo) {
    w.beginObject();
    w.member("_id", c.assignedTo->id);
    w.member("name", c.assignedTo->name);
    w.endObject();
  } else {
    w.null();
  }
  optionalMember(w, "attendantType", c.attendantType);
  optionalMember(w, "contactName", c.contactName);
  optionalMember(w, "contactPhone", c.contactPhone);
  // The conversation's key goes out under the name conversationId, while _id carries the record
  // id.
  w.member("conversationId", c.key);
  w.member("createdAt", c.createdAt);
  optionalMember(w, "lastMessage", c.lastMessage);
  optionalMember(w, "lastMessageAt", c.lastMessageAt);
  w.member("status", c.status);
  w.member("updatedAt", c.updatedAt);
  w.endObject();
}

template <class Text>
void writeMessage(JsonWriter& w, const BasicMessage<Text>& m) {
  w.beginObject();
  w.member("_id", m.id);
  w.member("content", m.content);
  w.member("createdAt", m.createdAt);
  w.member("role", m.role);
  w.endObject();
}

// Only these four instantiations exist, so other Text types will not link.
template void writeConversation(JsonWriter&, const ConversationRecord&);
template void writeConversation(JsonWriter&, const ConversationRow&);
template void writeMessage(JsonWriter&, const MessageRecord&);
template void writeMessage(JsonWriter&, const MessageRow&);

void writeCollaborator(JsonWriter& w, const UserRecord& u) {
  w.beginObject();
  w.member("_id", u.id);
  w.member("email", u.email);
  w.member("name", u.name);
  w.member("role", u.role);
  w.endObject();
}

void writeAttendant(JsonWriter& w, const UserRecord& u) {
  w.beginObject();
  w.member("_id", u.id);
  w.member("name", u.name);
  w.endObject();
}

void writeOrganization(JsonWriter& w, const OrganizationRecord& o, bool withAiSettings) {
  w.beginObject();
  w.member("_id", o.id);
  w.member("cpfCnpj", o.cpfCnpj);
  w.member("createdAt", o.createdAt);
  // The AI members sit between createdAt and name to keep the alphabetical order; only the masked
  // key is written, never the sealed one.
  if (withAiSettings) {
    w.member("davrilonAgentId", o.agentId);
    w.member("davrilonBaseUrl", o.baseUrl);
    w.member("maskedApiKey", o.maskedApiKey);
  }
  w.member("name", o.name);
  w.member("organizationKey", o.organizationKey);
  w.member("phone", o.phone);
  w.endObject();
}

}  // namespace vyk
