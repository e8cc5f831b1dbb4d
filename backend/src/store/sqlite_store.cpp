#include "store/sqlite_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <variant>

#include "core/crypto.hpp"
#include "core/timefmt.hpp"

namespace vyk {

namespace {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Value = std::variant<std::nullptr_t, std::string, std::int64_t>;

// A prepared statement with its parameters bound in order.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql, std::initializer_list<Value> params = {}) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("store: ") + sqlite3_errmsg(db));
    }
    int i = 1;
    for (const auto& p : params) bind(i++, p);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, const Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) {
      sqlite3_bind_null(stmt_, i);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      sqlite3_bind_text(stmt_, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(stmt_, i, std::get<std::int64_t>(v));
    }
  }

  // Steps once; true while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (rc == SQLITE_CONSTRAINT) {
      const std::string msg = sqlite3_errmsg(db_);
      if (msg.find("email") != std::string::npos) throw DuplicateEmail();
    }
    throw StoreError(std::string("store: ") + sqlite3_errmsg(db_));
  }
  void run() {
    while (step()) {
    }
  }

  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  std::optional<std::string> optText(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError("store: " + msg);
  }
}

// Runs `body` inside one transaction; rolls back when it throws.
void transaction(sqlite3* db, const std::function<void()>& body) {
  exec(db, "BEGIN IMMEDIATE");
  try {
    body();
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }

// Each entry brings the schema from version i to i + 1; entries are only ever appended.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE organizations (
      id TEXT PRIMARY KEY,
      name TEXT NOT NULL,
      organization_key TEXT NOT NULL UNIQUE,
      cpf_cnpj TEXT NOT NULL DEFAULT '',
      phone TEXT NOT NULL DEFAULT '',
      agent_id TEXT NOT NULL DEFAULT '',
      base_url TEXT NOT NULL DEFAULT '',
      sealed_api_key TEXT NOT NULL DEFAULT '',
      masked_api_key TEXT NOT NULL DEFAULT '',
      created_at TEXT NOT NULL
    );
    CREATE TABLE users (
      id TEXT PRIMARY KEY,
      organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      email TEXT NOT NULL,
      role TEXT NOT NULL,
      password_hash TEXT NOT NULL,
      created_at TEXT NOT NULL
    );
    CREATE UNIQUE INDEX users_email ON users(email COLLATE NOCASE);
    CREATE INDEX users_organization ON users(organization_id);
    CREATE TABLE tokens (
      digest TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      expires_at INTEGER NOT NULL
    );
    CREATE INDEX tokens_user ON tokens(user_id);
    CREATE TABLE releases (
      seq INTEGER PRIMARY KEY AUTOINCREMENT,
      version TEXT NOT NULL,
      download_url TEXT NOT NULL,
      notes TEXT NOT NULL,
      mandatory INTEGER NOT NULL,
      published_at TEXT NOT NULL
    );
    CREATE TABLE conversations (
      id TEXT PRIMARY KEY,
      organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
      conversation_key TEXT NOT NULL,
      contact_name TEXT,
      contact_phone TEXT,
      last_message TEXT,
      last_message_at TEXT,
      status TEXT NOT NULL,
      attendant_type TEXT,
      assigned_to TEXT REFERENCES users(id) ON DELETE SET NULL,
      created_at TEXT NOT NULL,
      updated_at TEXT NOT NULL,
      UNIQUE (organization_id, conversation_key)
    );
    CREATE TABLE messages (
      seq INTEGER PRIMARY KEY AUTOINCREMENT,
      id TEXT NOT NULL UNIQUE,
      conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
      role TEXT NOT NULL,
      content TEXT NOT NULL,
      created_at TEXT NOT NULL
    );
    CREATE INDEX messages_conversation ON messages(conversation_id, seq);
    )sql",
};

constexpr const char* kOrgColumns =
    "id, name, organization_key, cpf_cnpj, phone, agent_id, base_url, sealed_api_key, masked_api_key, created_at";
constexpr const char* kUserColumns = "id, organization_id, name, email, role, password_hash, created_at";

OrganizationRecord readOrg(const Statement& s) {
  return {s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), s.text(7), s.text(8), s.text(9)};
}
UserRecord readUser(const Statement& s, int o = 0) {
  return {s.text(o), s.text(o + 1), s.text(o + 2), s.text(o + 3), s.text(o + 4), s.text(o + 5), s.text(o + 6)};
}
void insertUser(sqlite3* db, const UserRecord& u, const std::string& organizationId) {
  Statement(db, (std::string("INSERT INTO users (") + kUserColumns + ") VALUES (?,?,?,?,?,?,?)").c_str(),
            {u.id, organizationId, u.name, u.email, u.role, u.passwordHash, u.createdAt})
      .run();
}

constexpr const char* kConversationSelect =
    "SELECT c.id, c.organization_id, c.conversation_key, c.contact_name, c.contact_phone, c.last_message, "
    "c.last_message_at, c.status, c.attendant_type, c.assigned_to, u.name, c.created_at, c.updated_at "
    "FROM conversations c LEFT JOIN users u ON u.id = c.assigned_to ";

ConversationRecord readConversation(const Statement& s) {
  ConversationRecord c;
  c.id = s.text(0);
  c.organizationId = s.text(1);
  c.key = s.text(2);
  c.contactName = s.optText(3);
  c.contactPhone = s.optText(4);
  c.lastMessage = s.optText(5);
  c.lastMessageAt = s.optText(6);
  c.status = s.text(7);
  c.attendantType = s.optText(8);
  if (auto assignee = s.optText(9)) c.assignedTo = AssigneeRecord{*assignee, s.text(10)};
  c.createdAt = s.text(11);
  c.updatedAt = s.text(12);
  return c;
}

// Opens one connection with the settings every connection of the store shares. Read-only ones find
// write-ahead logging already recorded in the file by the writer.
sqlite3* openConnection(const std::filesystem::path& file, bool readOnly) {
  sqlite3* db = nullptr;
  const int flags =
      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw StoreError("cannot open the store " + file.string() + ": " + msg);
  }
  try {
    sqlite3_busy_timeout(db, 5000);
    exec(db, readOnly ? "PRAGMA foreign_keys=ON;"
                      : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

}  // namespace

// A read-only connection lent from the pool for the life of one read; statements declared after it
// are finalized before it goes back, so no read transaction outlives the call.
class SqliteStore::Reader {
 public:
  explicit Reader(SqliteStore& store) : store_(store), db_(store.acquireReader()) {}
  ~Reader() { store_.releaseReader(db_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  sqlite3* db() const { return db_; }

 private:
  SqliteStore& store_;
  sqlite3* db_;
};

SqliteStore::SqliteStore(const std::filesystem::path& file, std::size_t maxReaders)
    : file_(file), maxReaders_(std::max<std::size_t>(maxReaders, 1)) {
  writer_ = openConnection(file_, false);
  try {
    migrate();
  } catch (...) {
    sqlite3_close(writer_);
    throw;
  }
}

SqliteStore::~SqliteStore() {
  for (auto* db : idleReaders_) sqlite3_close(db);
  // The writer closes last, so that it checkpoints the log into the database file.
  sqlite3_close(writer_);
}

sqlite3* SqliteStore::acquireReader() {
  std::unique_lock lock(poolMutex_);
  readerFree_.wait(lock, [&] { return !idleReaders_.empty() || openReaders_ < maxReaders_; });
  if (!idleReaders_.empty()) {
    sqlite3* db = idleReaders_.back();
    idleReaders_.pop_back();
    return db;
  }
  ++openReaders_;
  lock.unlock();
  try {
    return openConnection(file_, true);
  } catch (...) {
    {
      std::lock_guard relock(poolMutex_);
      --openReaders_;
    }
    readerFree_.notify_one();
    throw;
  }
}

void SqliteStore::releaseReader(sqlite3* db) {
  {
    std::lock_guard lock(poolMutex_);
    idleReaders_.push_back(db);
  }
  readerFree_.notify_one();
}

int SqliteStore::schemaVersion() {
  Reader reader(*this);
  Statement s(reader.db(), "PRAGMA user_version");
  s.step();
  return static_cast<int>(s.integer(0));
}

void SqliteStore::migrate() {
  Statement s(writer_, "PRAGMA user_version");
  s.step();
  const auto current = static_cast<std::size_t>(s.integer(0));
  constexpr std::size_t target = std::size(kMigrations);
  if (current > target) throw StoreError("the store was written by a newer version of the service");
  for (std::size_t v = current; v < target; ++v) {
    transaction(writer_, [&] {
      exec(writer_, kMigrations[v]);
      exec(writer_, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    });
  }
}

void SqliteStore::createOrganization(const OrganizationRecord& o, const UserRecord& u) {
  std::lock_guard lock(writeMutex_);
  transaction(writer_, [&] {
    Statement(writer_,
              "INSERT INTO organizations (id, name, organization_key, cpf_cnpj, phone, agent_id, base_url, "
              "sealed_api_key, masked_api_key, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
              {o.id, o.name, o.organizationKey, o.cpfCnpj, o.phone, o.agentId, o.baseUrl, o.sealedApiKey,
               o.maskedApiKey, o.createdAt})
        .run();
    insertUser(writer_, u, o.id);
  });
}

std::optional<OrganizationRecord> SqliteStore::organizationById(const std::string& id) {
  Reader reader(*this);
  Statement s(reader.db(), (std::string("SELECT ") + kOrgColumns + " FROM organizations WHERE id = ?").c_str(), {id});
  if (!s.step()) return std::nullopt;
  return readOrg(s);
}

std::optional<OrganizationRecord> SqliteStore::organizationByKey(const std::string& key) {
  Reader reader(*this);
  Statement s(reader.db(),
              (std::string("SELECT ") + kOrgColumns + " FROM organizations WHERE organization_key = ?").c_str(), {key});
  if (!s.step()) return std::nullopt;
  return readOrg(s);
}

std::vector<OrganizationRecord> SqliteStore::organizations() {
  Reader reader(*this);
  Statement s(reader.db(),
              (std::string("SELECT ") + kOrgColumns + " FROM organizations ORDER BY created_at, rowid").c_str());
  std::vector<OrganizationRecord> out;
  while (s.step()) out.push_back(readOrg(s));
  return out;
}

void SqliteStore::updateAiSettings(const std::string& orgId, const std::string& agentId, const std::string& baseUrl,
                                   const std::optional<std::pair<std::string, std::string>>& key) {
  std::lock_guard lock(writeMutex_);
  if (key) {
    Statement(writer_,
              "UPDATE organizations SET agent_id = ?, base_url = ?, sealed_api_key = ?, masked_api_key = ? "
              "WHERE id = ?",
              {agentId, baseUrl, key->first, key->second, orgId})
        .run();
  } else {
    Statement(writer_, "UPDATE organizations SET agent_id = ?, base_url = ? WHERE id = ?", {agentId, baseUrl, orgId})
        .run();
  }
}

void SqliteStore::deleteOrganization(const std::string& id) {
  std::lock_guard lock(writeMutex_);
  // Users, tokens, conversations and messages follow by cascade.
  Statement(writer_, "DELETE FROM organizations WHERE id = ?", {id}).run();
}

void SqliteStore::createUser(const UserRecord& u) {
  std::lock_guard lock(writeMutex_);
  insertUser(writer_, u, u.organizationId);
}

std::optional<UserRecord> SqliteStore::userById(const std::string& id) {
  Reader reader(*this);
  Statement s(reader.db(), (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?").c_str(), {id});
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::optional<UserRecord> SqliteStore::userByEmail(const std::string& email) {
  Reader reader(*this);
  Statement s(reader.db(),
              (std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ? COLLATE NOCASE").c_str(), {email});
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::vector<UserRecord> SqliteStore::usersOfOrganization(const std::string& orgId) {
  Reader reader(*this);
  Statement s(
      reader.db(),
      (std::string("SELECT ") + kUserColumns + " FROM users WHERE organization_id = ? ORDER BY created_at, rowid")
          .c_str(),
      {orgId});
  std::vector<UserRecord> out;
  while (s.step()) out.push_back(readUser(s));
  return out;
}

void SqliteStore::updateProfile(const std::string& userId, const std::string& name, const std::string& email) {
  std::lock_guard lock(writeMutex_);
  Statement(writer_, "UPDATE users SET name = ?, email = ? WHERE id = ?", {name, email, userId}).run();
}

void SqliteStore::setPasswordHash(const std::string& userId, const std::string& hash) {
  std::lock_guard lock(writeMutex_);
  Statement(writer_, "UPDATE users SET password_hash = ? WHERE id = ?", {hash, userId}).run();
}

void SqliteStore::deleteUser(const std::string& userId) {
  std::lock_guard lock(writeMutex_);
  // Tokens follow by cascade; assigned conversations fall back to nobody (ON DELETE SET NULL).
  Statement(writer_, "DELETE FROM users WHERE id = ?", {userId}).run();
}

void SqliteStore::storeToken(const std::string& digest, const std::string& userId, std::int64_t expiresAt) {
  std::lock_guard lock(writeMutex_);
  Statement(writer_, "INSERT INTO tokens (digest, user_id, expires_at) VALUES (?,?,?)", {digest, userId, expiresAt})
      .run();
}

std::optional<UserRecord> SqliteStore::userByToken(const std::string& digest, std::int64_t now) {
  {
    Reader reader(*this);
    Statement s(reader.db(),
                "SELECT u.id, u.organization_id, u.name, u.email, u.role, u.password_hash, u.created_at, t.expires_at "
                "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.digest = ?",
                {digest});
    if (!s.step()) return std::nullopt;
    if (s.integer(7) > now) return readUser(s);
  }
  // An expired token is removed on the writer, once the read has given its connection back.
  std::lock_guard lock(writeMutex_);
  Statement(writer_, "DELETE FROM tokens WHERE digest = ? AND expires_at <= ?", {digest, now}).run();
  return std::nullopt;
}

void SqliteStore::revokeTokensOf(const std::string& userId) {
  std::lock_guard lock(writeMutex_);
  Statement(writer_, "DELETE FROM tokens WHERE user_id = ?", {userId}).run();
}

void SqliteStore::publishRelease(const ReleaseRecord& r) {
  std::lock_guard lock(writeMutex_);
  Statement(writer_, "INSERT INTO releases (version, download_url, notes, mandatory, published_at) VALUES (?,?,?,?,?)",
            {r.version, r.downloadUrl, r.notes, std::int64_t{r.mandatory ? 1 : 0}, nowIso()})
      .run();
}

std::optional<ReleaseRecord> SqliteStore::latestRelease() {
  Reader reader(*this);
  Statement s(reader.db(), "SELECT version, download_url, notes, mandatory FROM releases ORDER BY seq DESC LIMIT 1");
  if (!s.step()) return std::nullopt;
  return ReleaseRecord{s.text(0), s.text(1), s.text(2), s.integer(3) != 0};
}

std::vector<ConversationRecord> SqliteStore::conversations(const std::string& orgId) {
  Reader reader(*this);
  Statement s(reader.db(),
              (std::string(kConversationSelect) +
               "WHERE c.organization_id = ? ORDER BY COALESCE(c.last_message_at, c.updated_at) DESC, c.rowid DESC")
                  .c_str(),
              {orgId});
  std::vector<ConversationRecord> out;
  while (s.step()) out.push_back(readConversation(s));
  return out;
}

std::optional<ConversationRecord> SqliteStore::conversation(const std::string& orgId, const std::string& key) {
  Reader reader(*this);
  Statement s(reader.db(),
              (std::string(kConversationSelect) + "WHERE c.organization_id = ? AND c.conversation_key = ?").c_str(),
              {orgId, key});
  if (!s.step()) return std::nullopt;
  return readConversation(s);
}

std::vector<MessageRecord> SqliteStore::messages(const std::string& orgId, const std::string& key) {
  Reader reader(*this);
  Statement s(reader.db(),
              "SELECT m.id, m.role, m.content, m.created_at FROM messages m JOIN conversations c "
              "ON c.id = m.conversation_id WHERE c.organization_id = ? AND c.conversation_key = ? ORDER BY m.seq",
              {orgId, key});
  std::vector<MessageRecord> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
  return out;
}

bool SqliteStore::changeConversation(const std::string& orgId, const std::string& key,
                                     const ConversationChange& change) {
  std::lock_guard lock(writeMutex_);
  const char* column = change.field == ConversationChange::Field::Status          ? "status"
                       : change.field == ConversationChange::Field::AttendantType ? "attendant_type"
                                                                                  : "assigned_to";
  Statement(writer_,
            (std::string("UPDATE conversations SET ") + column +
             " = ?, updated_at = ? WHERE organization_id = ? AND conversation_key = ?")
                .c_str(),
            {opt(change.value), nowIso(), orgId, key})
      .run();
  return sqlite3_changes(writer_) > 0;
}

MessageRecord SqliteStore::appendMessage(const NewMessage& m) {
  std::lock_guard lock(writeMutex_);
  MessageRecord out{newRecordId(), m.role, m.content, m.createdAt};
  transaction(writer_, [&] {
    const std::string now = nowIso();
    Statement(writer_,
              "INSERT INTO conversations (id, organization_id, conversation_key, status, attendant_type, created_at, "
              "updated_at) VALUES (?,?,?,'new','bot',?,?) ON CONFLICT (organization_id, conversation_key) DO NOTHING",
              {newRecordId(), m.organizationId, m.conversationKey, now, now})
        .run();
    Statement(
        writer_,
        "UPDATE conversations SET contact_name = COALESCE(?, contact_name), "
        "contact_phone = COALESCE(?, contact_phone), last_message = ?, last_message_at = ?, updated_at = ? "
        "WHERE organization_id = ? AND conversation_key = ?",
        {opt(m.contactName), opt(m.contactPhone), m.content, m.createdAt, now, m.organizationId, m.conversationKey})
        .run();
    Statement(writer_,
              "INSERT INTO messages (id, conversation_id, role, content, created_at) SELECT ?, id, ?, ?, ? "
              "FROM conversations WHERE organization_id = ? AND conversation_key = ?",
              {out.id, m.role, m.content, m.createdAt, m.organizationId, m.conversationKey})
        .run();
  });
  return out;
}

}  // namespace vyk
