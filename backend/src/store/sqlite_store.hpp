#pragma once
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "store/store.hpp"

struct sqlite3;

namespace vyk {

// The embedded store: one SQLite database file in write-ahead-log mode, its schema brought up to date
// when it is opened. Writes go one at a time through the one writer connection; reads go through a
// pool of read-only connections, opened as concurrent reads need them, so that reads run side by side
// and neither wait for each other nor for a write. A read sees every write that returned before it.
// Each connection keeps the statements it has prepared for its whole life.
class SqliteStore final : public Store {
 public:
  // `maxReaders`: the most read-only connections open at once; further reads wait for a free one.
  explicit SqliteStore(const std::filesystem::path& file, std::size_t maxReaders = 16);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  int schemaVersion();

  void transaction(const std::function<void()>& step) override;

  void createOrganization(const OrganizationRecord& org, const UserRecord& firstUser) override;
  std::optional<OrganizationRecord> organizationById(const std::string& id) override;
  std::optional<OrganizationRecord> organizationByKey(const std::string& key) override;
  void eachOrganization(const Visitor<OrganizationRecord>& visit) override;
  void updateAiSettings(const std::string& orgId, const std::string& agentId, const std::string& baseUrl,
                        const std::optional<std::pair<std::string, std::string>>& sealedAndMasked) override;
  void deleteOrganization(const std::string& id) override;

  void createUser(const UserRecord& user) override;
  std::optional<UserRecord> userById(const std::string& id) override;
  std::optional<UserRecord> userByEmail(const std::string& email) override;
  void eachUserOf(const std::string& orgId, const Visitor<UserRecord>& visit) override;
  void updateProfile(const std::string& userId, const std::string& name, const std::string& email) override;
  void setPasswordHash(const std::string& userId, const std::string& hash) override;
  void deleteUser(const std::string& userId) override;

  bool storeToken(const std::string& digest, const std::string& userId, std::int64_t expiresAt) override;
  std::optional<TokenUser> userByToken(const std::string& digest, std::int64_t now) override;
  void revokeTokensOf(const std::string& userId, const std::string& keptDigest) override;

  void publishRelease(const ReleaseRecord& release) override;
  std::optional<ReleaseRecord> latestRelease() override;

  void eachConversation(const std::string& orgId, const Visitor<ConversationRow>& visit) override;
  std::optional<ConversationRecord> conversation(const std::string& orgId, const std::string& key) override;
  void eachMessage(const std::string& orgId, const std::string& key, const Visitor<MessageRow>& visit) override;
  bool changeConversation(const std::string& orgId, const std::string& key,
                          const ConversationChange& change) override;
  MessageRecord appendMessage(const NewMessage& message) override;
  bool messageExists(const std::string& messageId) override;

  // One SQLite connection with its prepared statements.
  struct Connection;

 private:
  class Reader;
  class Writer;
  // Whether this thread runs a step of transaction() on this store.
  bool inTransaction() const;
  void migrate();
  std::unique_ptr<Connection> acquireReader();
  void releaseReader(std::unique_ptr<Connection> connection);

  const std::filesystem::path file_;
  const std::size_t maxReaders_;

  std::mutex writeMutex_;
  std::unique_ptr<Connection> writer_;

  std::mutex poolMutex_;
  std::condition_variable readerFree_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  std::size_t openReaders_ = 0;
};

}  // namespace vyk
