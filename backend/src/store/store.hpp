#pragma once
// The service's storage, reached by the handlers only through this interface, so that another
// database can take the embedded one's place without touching them. Every call is atomic, and
// transaction() makes several calls one step.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

struct OrganizationRecord {
  std::string id;
  std::string name;
  std::string organizationKey;
  std::string cpfCnpj;
  std::string phone;
  std::string agentId;
  std::string baseUrl;
  std::string sealedApiKey;  // the API key encrypted under the server key; empty: no key
  std::string maskedApiKey;
  std::string createdAt;
};

struct UserRecord {
  std::string id;
  std::string organizationId;
  std::string name;
  std::string email;
  std::string role;  // "USER", "ADMIN" or "SUPERADMIN"
  std::string passwordHash;
  std::string createdAt;
};

// The user an access token belongs to, with the token's digest and the moment it expires.
struct TokenUser {
  UserRecord user;
  std::string digest;
  std::int64_t expiresAt = 0;  // seconds since the epoch
};

struct ReleaseRecord {
  std::string version;
  std::string downloadUrl;
  std::string notes;
  bool mandatory = false;
};

// The records of the two long lists, conversations and messages, come in two forms of one shape: a
// record owns its texts (std::string); a row (std::string_view) only points at the texts of the row the
// store has just read, which hold until the visitor it is handed to returns, so that a list answer is
// written straight from the store's own memory.
template <class Text>
struct BasicAssignee {
  Text id;
  Text name;
};

template <class Text>
struct BasicConversation {
  Text id;
  Text organizationId;
  Text key;  // the conversationId: unique within its organisation
  std::optional<Text> contactName;
  std::optional<Text> contactPhone;
  std::optional<Text> lastMessage;
  std::optional<Text> lastMessageAt;
  Text status;  // "new", "in_progress", "waiting", "resolved"
  std::optional<Text> attendantType;  // "bot", "human"; none counts as "bot"
  std::optional<BasicAssignee<Text>> assignedTo;
  Text createdAt;
  Text updatedAt;
};

template <class Text>
struct BasicMessage {
  Text id;
  Text role;  // "user" or "assistant"
  Text content;
  Text createdAt;
};

using AssigneeRecord = BasicAssignee<std::string>;
using ConversationRecord = BasicConversation<std::string>;
using ConversationRow = BasicConversation<std::string_view>;
using MessageRecord = BasicMessage<std::string>;
using MessageRow = BasicMessage<std::string_view>;

// A row's texts copied into a record of its own.
inline ConversationRecord toRecord(const ConversationRow& row) {
  const auto copy = [](const std::optional<std::string_view>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  std::optional<AssigneeRecord> assignee;
  if (row.assignedTo) assignee = AssigneeRecord{std::string(row.assignedTo->id), std::string(row.assignedTo->name)};
  return {std::string(row.id),       std::string(row.organizationId), std::string(row.key),
          copy(row.contactName),     copy(row.contactPhone),          copy(row.lastMessage),
          copy(row.lastMessageAt),   std::string(row.status),         copy(row.attendantType),
          std::move(assignee),       std::string(row.createdAt),      std::string(row.updatedAt)};
}
inline MessageRecord toRecord(const MessageRow& row) {
  return {std::string(row.id), std::string(row.role), std::string(row.content), std::string(row.createdAt)};
}

// A message to append; the conversation is created (status "new") when its key is unknown.
struct NewMessage {
  std::string organizationId;
  std::string conversationKey;
  std::string role;
  std::string content;
  std::string createdAt;
  std::optional<std::string> contactName;   // replaces the stored one when given
  std::optional<std::string> contactPhone;  // replaces the stored one when given
};

// One member of a conversation update.
struct ConversationChange {
  enum class Field { Status, AttendantType, AssignedTo } field;
  std::optional<std::string> value;  // AssignedTo: a user id or nothing
};

class DuplicateEmail : public std::runtime_error {
 public:
  DuplicateEmail() : std::runtime_error("duplicate e-mail") {}
};

// The lists are read row by row: each row is handed to a visitor as it is read, in a record (or, for
// conversations and messages, a row of views) that the next row reuses (copy what must outlive the
// call), so that an answer can be written straight from the rows without a list of records in between.
template <class Record>
using Visitor = std::function<void(const Record&)>;

class Store {
 public:
  virtual ~Store() = default;

  // Runs `step` as one step of the store: the calls it makes to this store, from this thread, all see
  // one state of the store, which no other writer changes until the step ends, and their writes are
  // kept together or, when `step` throws, not at all. A check and the write that depends on it belong
  // in one step. A transaction begun inside a step is part of it. Every writer waits while a step
  // runs: slow work (password hashing, calls to other services) stays outside.
  virtual void transaction(const std::function<void()>& step) = 0;

  // Organisations
  virtual void createOrganization(const OrganizationRecord& org, const UserRecord& firstUser) = 0;
  virtual std::optional<OrganizationRecord> organizationById(const std::string& id) = 0;
  virtual std::optional<OrganizationRecord> organizationByKey(const std::string& key) = 0;
  // Every organisation, oldest first.
  virtual void eachOrganization(const Visitor<OrganizationRecord>& visit) = 0;
  // Replaces agent id and base address; the key only when `sealedApiKey` is given ("" removes it).
  virtual void updateAiSettings(const std::string& orgId, const std::string& agentId, const std::string& baseUrl,
                                const std::optional<std::pair<std::string, std::string>>& sealedAndMasked) = 0;
  // Removes the organisation with its users, their tokens, its conversations and messages.
  virtual void deleteOrganization(const std::string& id) = 0;

  // Users (e-mail addresses are unique across the service, compared without regard to case)
  virtual void createUser(const UserRecord& user) = 0;
  virtual std::optional<UserRecord> userById(const std::string& id) = 0;
  virtual std::optional<UserRecord> userByEmail(const std::string& email) = 0;
  // The organisation's users, oldest first.
  virtual void eachUserOf(const std::string& orgId, const Visitor<UserRecord>& visit) = 0;
  std::vector<UserRecord> usersOfOrganization(const std::string& orgId) {
    std::vector<UserRecord> out;
    eachUserOf(orgId, appendTo(out));
    return out;
  }
  virtual void updateProfile(const std::string& userId, const std::string& name, const std::string& email) = 0;
  virtual void setPasswordHash(const std::string& userId, const std::string& hash) = 0;
  // Removes the user and its tokens; its conversations stay, assigned to nobody.
  virtual void deleteUser(const std::string& userId) = 0;

  // Access tokens, kept only as digests
  // Returns false, storing nothing, when the user no longer exists.
  virtual bool storeToken(const std::string& digest, const std::string& userId, std::int64_t expiresAt) = 0;
  virtual std::optional<TokenUser> userByToken(const std::string& digest, std::int64_t now) = 0;
  // Revokes every token of the user but the one whose digest is `keptDigest` (none when empty).
  virtual void revokeTokensOf(const std::string& userId, const std::string& keptDigest) = 0;

  // Releases
  virtual void publishRelease(const ReleaseRecord& release) = 0;
  virtual std::optional<ReleaseRecord> latestRelease() = 0;

  // Conversations and messages, always within one organisation
  // The organisation's conversations, the most recent message first.
  virtual void eachConversation(const std::string& orgId, const Visitor<ConversationRow>& visit) = 0;
  virtual std::optional<ConversationRecord> conversation(const std::string& orgId, const std::string& key) = 0;
  // A conversation's messages, oldest first (none for an unknown key).
  virtual void eachMessage(const std::string& orgId, const std::string& key, const Visitor<MessageRow>& visit) = 0;
  std::vector<ConversationRecord> conversations(const std::string& orgId) {
    std::vector<ConversationRecord> out;
    eachConversation(orgId, [&out](const ConversationRow& row) { out.push_back(toRecord(row)); });
    return out;
  }
  std::vector<MessageRecord> messages(const std::string& orgId, const std::string& key) {
    std::vector<MessageRecord> out;
    eachMessage(orgId, key, [&out](const MessageRow& row) { out.push_back(toRecord(row)); });
    return out;
  }
  // Returns false when the organisation has no conversation under that key.
  virtual bool changeConversation(const std::string& orgId, const std::string& key,
                                  const ConversationChange& change) = 0;
  // Appends the message (creating its conversation when needed) and makes it the conversation's last.
  virtual MessageRecord appendMessage(const NewMessage& message) = 0;
  // Whether the message with that id is still stored.
  virtual bool messageExists(const std::string& messageId) = 0;

 private:
  template <class Record>
  static Visitor<Record> appendTo(std::vector<Record>& out) {
    return [&out](const Record& r) { out.push_back(r); };
  }
};

}  // namespace vyk
