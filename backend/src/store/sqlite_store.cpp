/*
 * Keeps the service's data in one SQLite file. It uses a single writer connection guarded by
 * writeMutex_ and a bounded pool of read-only connections, each lent to one read. Every operation
 * opens a Reader or a Writer for the length of its call. Inside transaction() both resolve to the
 * writer this thread already holds, so store calls made by the step join its transaction.
 * Statements are prepared once per connection, cached by their SQL text, bound by position from
 * Value lists and reset when they leave scope. At construction, migrate() applies the entries of
 * kMigrations past the file's user_version.
 */
#include "store/sqlite_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/crypto.hpp"
#include "core/timefmt.hpp"

namespace vyk {

namespace {

// Store failures other than a duplicate e-mail surface as this type; it is local to this file, so
// callers catch it as std::runtime_error.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Value = std::variant<std::nullptr_t, std::string, std::int64_t>;

}  // namespace

// One connection with the statements it has prepared, kept prepared for the connection's life and
// found again by their SQL text, so that a call binds and steps but does not parse and plan anew.
struct SqliteStore::Connection {
  // inUse marks that a live Statement holds the cached stmt, so a second user of the same SQL does
  // not share it.
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  // The transparent hash and std::equal_to<> let find() take a string_view without building a
  // std::string key.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };

  sqlite3* db = nullptr;
  std::unordered_map<std::string, Cached, Hash, std::equal_to<>> statements;

  explicit Connection(sqlite3* handle) : db(handle) {}
  ~Connection() {
    // Statements are finalized before the close, because sqlite3_close refuses to close a
    // connection that still has unfinalized statements.
    for (auto& [sql, cached] : statements) sqlite3_finalize(cached.stmt);
    sqlite3_close(db);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

namespace {

// A statement of one connection with its parameters bound in order. It comes from the connection's
// cache and goes back to it reset (which also ends the read it was doing) when it goes out of scope;
// a statement whose SQL is already in use on the connection is prepared for this use alone.
class Statement {
 public:
  // Finds or prepares the cached statement for the SQL, then takes it, or a private copy when it
  // is busy, and binds the parameters.
  Statement(SqliteStore::Connection& c, std::string_view sql, std::initializer_list<Value> params = {}) : db_(c.db) {
    auto it = c.statements.find(sql);
    if (it == c.statements.end()) {
      // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused for a long
      // time.
      sqlite3_stmt* stmt = prepare(sql, SQLITE_PREPARE_PERSISTENT);
      it = c.statements.emplace(std::string(sql), SqliteStore::Connection::Cached{stmt, false}).first;
    }
    // The same SQL already in use on this connection gets a one-off statement, finalized by the
    // destructor instead of going back to the cache.
    if (it->second.inUse) {
      stmt_ = prepare(sql, 0);
    } else {
      cached_ = &it->second;
      cached_->inUse = true;
      stmt_ = cached_->stmt;
    }
    int i = 1;
    // Parameters are bound from index 1 in list order, matching the ? placeholders left to right.
    for (const auto& p : params) bind(i++, p);
  }
  ~Statement() {
    if (cached_) {
      // The reset ends any read in progress and clear_bindings drops the old values, so the next
      // user starts from a clean statement.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      cached_->inUse = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, const Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) {
      sqlite3_bind_null(stmt_, i);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the Value temporaries of the initializer
      // list may end before the statement steps.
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
    // The unique index on users.email names that column in its constraint message; that is how a
    // duplicate address becomes DuplicateEmail.
    if (rc == SQLITE_CONSTRAINT) {
      const std::string msg = sqlite3_errmsg(db_);
      if (msg.find("email") != std::string::npos) throw DuplicateEmail();
    }
    // Every other failure, including other constraint failures, becomes a StoreError.
    throw StoreError(std::string("store: ") + sqlite3_errmsg(db_));
  }
  void run() {
    while (step()) {
    }
  }

  // A NULL column reads as an empty string.
  std::string text(int col) const { return std::string(column(col).value_or(std::string_view())); }
  // The column's text as the statement holds it (until its next step or reset), or nothing for NULL.
  // The column's value is fetched once and its text and length read from it: the connection is used by
  // one thread at a time, and the columns read are all text, so no conversion is made (and a NULL
  // pointer stands for NULL).
  std::optional<std::string_view> column(int col) const {
    // The value is fetched once, and its text and byte count are both read from it.
    sqlite3_value* value = sqlite3_column_value(stmt_, col);
    const auto* p = sqlite3_value_text(value);
    if (!p) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(value)));
  }
  // Reads into a string kept from row to row, reusing its memory.
  void readText(int col, std::string& into) const { into.assign(column(col).value_or(std::string_view())); }
  void readText(int col, std::optional<std::string>& into) const {
    if (const auto view = column(col)) {
      (into ? *into : into.emplace()).assign(*view);
    } else {
      into.reset();
    }
  }
  // Views of the row's texts, valid until the statement's next step.
  void readText(int col, std::string_view& into) const { into = column(col).value_or(std::string_view()); }
  // NULL becomes an empty optional; otherwise the view stays valid until the next step or reset.
  void readText(int col, std::optional<std::string_view>& into) const { into = column(col); }
  // Reads the columns from `first` on, in order, into the given strings.
  template <class... Into>
  void readTexts(int first, Into&... into) const {
    // The comma fold reads left to right, so the arguments fill consecutive columns starting at
    // first.
    int col = first;
    (readText(col++, into), ...);
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  sqlite3_stmt* prepare(std::string_view sql, unsigned flags) {
    sqlite3_stmt* stmt = nullptr;
    // Passing the explicit length lets a string_view that is not NUL-terminated be prepared.
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("store: ") + sqlite3_errmsg(db_));
    }
    return stmt;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  SqliteStore::Connection::Cached* cached_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError("store: " + msg);
  }
}

// Runs `body` so that its writes are kept together or not at all: in a transaction of its own, or, on a
// connection already inside one, in a savepoint of it. Rolls back when `body` throws.
void atomically(sqlite3* db, const std::function<void()>& body) {
  // Autocommit on means no transaction is open on this connection, so this call is the outermost
  // one.
  const bool outermost = sqlite3_get_autocommit(db) != 0;
  // BEGIN IMMEDIATE takes the write lock at the start, so the writes inside do not fail later on a
  // busy lock.
  exec(db, outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT part");
  try {
    body();
    exec(db, outermost ? "COMMIT" : "RELEASE part");
  } catch (...) {
    // Rollback errors are ignored so that the original exception is the one rethrown; ROLLBACK TO
    // followed by RELEASE undoes the savepoint and removes it.
    sqlite3_exec(db, outermost ? "ROLLBACK" : "ROLLBACK TO part; RELEASE part", nullptr, nullptr, nullptr);
    throw;
  }
}

// The store whose transaction() step this thread is running, if any.
thread_local const SqliteStore* tStepOf = nullptr;

// An empty optional binds SQL NULL; a present one binds its text.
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
    // The conversation list's order, read from an index instead of sorted at every request.
    R"sql(
    CREATE INDEX conversations_recent ON conversations(organization_id, COALESCE(last_message_at, updated_at));
    )sql",
};

// The column order must match the order of readOrg's readTexts arguments.
#define VYK_ORG_COLUMNS \
  "id, name, organization_key, cpf_cnpj, phone, agent_id, base_url, sealed_api_key, masked_api_key, created_at"
#define VYK_USER_COLUMNS "id, organization_id, name, email, role, password_hash, created_at"

// Reads into an existing record so that a loop over rows reuses its strings' memory.
void readOrg(const Statement& s, OrganizationRecord& o) {
  s.readTexts(0, o.id, o.name, o.organizationKey, o.cpfCnpj, o.phone, o.agentId, o.baseUrl, o.sealedApiKey,
              o.maskedApiKey, o.createdAt);
}
OrganizationRecord readOrg(const Statement& s) {
  OrganizationRecord o;
  readOrg(s, o);
  return o;
}
void readUser(const Statement& s, UserRecord& u) {
  s.readTexts(0, u.id, u.organizationId, u.name, u.email, u.role, u.passwordHash, u.createdAt);
}
UserRecord readUser(const Statement& s) {
  UserRecord u;
  readUser(s, u);
  return u;
}
// The organisation id is a separate argument so that createOrganization can pass the new
// organisation's id.
void insertUser(SqliteStore::Connection& c, const UserRecord& u, const std::string& organizationId) {
  Statement(c, "INSERT INTO users (" VYK_USER_COLUMNS ") VALUES (?,?,?,?,?,?,?)",
            {u.id, organizationId, u.name, u.email, u.role, u.passwordHash, u.createdAt})
      .run();
}

// The organisation is the one asked for, and is not read from the rows.
#define VYK_CONVERSATION_SELECT                                                                              \
  "SELECT c.id, c.conversation_key, c.contact_name, c.contact_phone, c.last_message, c.last_message_at, "    \
  "c.status, c.attendant_type, c.assigned_to, u.name, c.created_at, c.updated_at "                           \
  "FROM conversations c LEFT JOIN users u ON u.id = c.assigned_to "

// Columns 8 and 9 are the assignee's id and the joined user's name; they are read only when
// assigned_to is set.
template <class Text>
void readConversation(const Statement& s, const std::string& orgId, BasicConversation<Text>& c) {
  c.organizationId = orgId;
  s.readTexts(0, c.id, c.key, c.contactName, c.contactPhone, c.lastMessage, c.lastMessageAt, c.status,
              c.attendantType);
  if (s.isNull(8)) {
    c.assignedTo.reset();
  } else {
    // An existing assignee is overwritten in place, so a reused row keeps its memory.
    auto& assignee = c.assignedTo ? *c.assignedTo : c.assignedTo.emplace();
    s.readTexts(8, assignee.id, assignee.name);
  }
  s.readTexts(10, c.createdAt, c.updatedAt);
}

// Opens one connection with the settings every connection of the store shares. Read-only ones find
// write-ahead logging already recorded in the file by the writer.
std::unique_ptr<SqliteStore::Connection> openConnection(const std::filesystem::path& file, bool readOnly) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves the connection unserialised inside SQLite; the writer mutex and the reader
  // pool's lending keep each connection to one thread at a time.
  const int flags =
      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw StoreError("cannot open the store " + file.string() + ": " + msg);
  }
  auto connection = std::make_unique<SqliteStore::Connection>(db);
  // Waits up to 5000 ms on a locked database before a call fails as busy.
  sqlite3_busy_timeout(db, 5000);
  // Only the writer sets the journal mode and sync level; foreign keys are enabled on every
  // connection, which the cascading deletes rely on.
  exec(db, readOnly ? "PRAGMA foreign_keys=ON;"
                    : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  return connection;
}

}  // namespace

// A read-only connection lent from the pool for the life of one read; statements declared after it
// are reset before it goes back, so no read transaction outlives the call. Inside a step of
// transaction() the read goes through the writer, which the step holds.
class SqliteStore::Reader {
 public:
  // Inside this thread's transaction step the writer is used, so reads see that step's uncommitted
  // writes.
  explicit Reader(SqliteStore& store) : store_(store) {
    if (store.inTransaction()) {
      connection_ = store.writer_.get();
    } else {
      pooled_ = store.acquireReader();
      connection_ = pooled_.get();
    }
  }
  ~Reader() {
    // Only a pooled connection goes back; the borrowed writer stays with its transaction.
    if (pooled_) store_.releaseReader(std::move(pooled_));
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Connection& connection() const { return *connection_; }

 private:
  SqliteStore& store_;
  std::unique_ptr<Connection> pooled_;
  Connection* connection_ = nullptr;
};

// The writer connection for one write: taken for the call, or already held by this thread's step of
// transaction().
class SqliteStore::Writer {
 public:
  explicit Writer(SqliteStore& store) : connection_(*store.writer_) {
    // The lock is taken only outside a step. transaction() already holds writeMutex_, and
    // std::mutex is not recursive, so locking it again would deadlock.
    if (!store.inTransaction()) lock_ = std::unique_lock(store.writeMutex_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  Connection& connection() const { return connection_; }
  sqlite3* db() const { return connection_.db; }

 private:
  std::unique_lock<std::mutex> lock_;
  Connection& connection_;
};

// tStepOf is per thread, so another thread's store call during a step does not count as inside it
// and waits on writeMutex_.
bool SqliteStore::inTransaction() const { return tStepOf == this; }

void SqliteStore::transaction(const std::function<void()>& step) {
  // A nested call runs its step inline, as part of the outer transaction.
  if (inTransaction()) {
    step();
    return;
  }
  // The mutex is taken before tStepOf is set, and Leave clears tStepOf even when the step throws.
  std::lock_guard lock(writeMutex_);
  tStepOf = this;
  struct Leave {
    ~Leave() { tStepOf = nullptr; }
  } leave;
  atomically(writer_->db, step);
}

SqliteStore::SqliteStore(const std::filesystem::path& file, std::size_t maxReaders)
    : file_(file), maxReaders_(std::max<std::size_t>(maxReaders, 1)) {
  writer_ = openConnection(file_, false);
  migrate();
}

SqliteStore::~SqliteStore() {
  // The readers close first.
  idleReaders_.clear();
  // The writer closes last, so that it checkpoints the log into the database file.
  writer_.reset();
}

std::unique_ptr<SqliteStore::Connection> SqliteStore::acquireReader() {
  std::unique_lock lock(poolMutex_);
  // Waits until a reader is idle or another may be opened.
  readerFree_.wait(lock, [&] { return !idleReaders_.empty() || openReaders_ < maxReaders_; });
  if (!idleReaders_.empty()) {
    auto connection = std::move(idleReaders_.back());
    idleReaders_.pop_back();
    return connection;
  }
  // The slot is counted before the lock is released, so concurrent callers cannot open more than
  // maxReaders_ while this one opens outside the lock.
  ++openReaders_;
  lock.unlock();
  try {
    return openConnection(file_, true);
  } catch (...) {
    {
      std::lock_guard relock(poolMutex_);
      // A failed open gives its slot back and wakes a waiter so that it can try in turn.
      --openReaders_;
    }
    readerFree_.notify_one();
    throw;
  }
}

void SqliteStore::releaseReader(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(poolMutex_);
    // The connection stays open for reuse; the pool never closes readers before the store's
    // destructor.
    idleReaders_.push_back(std::move(connection));
  }
  readerFree_.notify_one();
}

int SqliteStore::schemaVersion() {
  Reader reader(*this);
  Statement s(reader.connection(), "PRAGMA user_version");
  s.step();
  return static_cast<int>(s.integer(0));
}

void SqliteStore::migrate() {
  std::size_t current = 0;
  {
    // Reads the version on the writer directly, because the reader pool is not needed before the
    // schema exists.
    Statement s(*writer_, "PRAGMA user_version");
    s.step();
    current = static_cast<std::size_t>(s.integer(0));
  }
  constexpr std::size_t target = std::size(kMigrations);
  // A file whose version is past the last entry is refused rather than used with an unknown
  // schema.
  if (current > target) throw StoreError("the store was written by a newer version of the service");
  for (std::size_t v = current; v < target; ++v) {
    // Each entry and its version bump commit together. For example, a file at version 1 runs only
    // entry 1 and records 2, and a failed entry leaves the previous version in place for the next
    // start.
    atomically(writer_->db, [&] {
      exec(writer_->db, kMigrations[v]);
      exec(writer_->db, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    });
  }
}

void SqliteStore::createOrganization(const OrganizationRecord& o, const UserRecord& u) {
  Writer writer(*this);
  // The organisation and its first user commit together: a duplicate e-mail rolls back the
  // organisation as well.
  atomically(writer.db(), [&] {
    Statement(writer.connection(), "INSERT INTO organizations (" VYK_ORG_COLUMNS ") VALUES (?,?,?,?,?,?,?,?,?,?)",
              {o.id, o.name, o.organizationKey, o.cpfCnpj, o.phone, o.agentId, o.baseUrl, o.sealedApiKey,
               o.maskedApiKey, o.createdAt})
        .run();
    insertUser(writer.connection(), u, o.id);
  });
}

std::optional<OrganizationRecord> SqliteStore::organizationById(const std::string& id) {
  Reader reader(*this);
  Statement s(reader.connection(), "SELECT " VYK_ORG_COLUMNS " FROM organizations WHERE id = ?", {id});
  if (!s.step()) return std::nullopt;
  return readOrg(s);
}

std::optional<OrganizationRecord> SqliteStore::organizationByKey(const std::string& key) {
  Reader reader(*this);
  Statement s(reader.connection(), "SELECT " VYK_ORG_COLUMNS " FROM organizations WHERE organization_key = ?", {key});
  if (!s.step()) return std::nullopt;
  return readOrg(s);
}

void SqliteStore::eachOrganization(const Visitor<OrganizationRecord>& visit) {
  Reader reader(*this);
  // rowid breaks ties between equal creation times, so the order is stable.
  Statement s(reader.connection(), "SELECT " VYK_ORG_COLUMNS " FROM organizations ORDER BY created_at, rowid");
  OrganizationRecord row;
  while (s.step()) {
    readOrg(s, row);
    visit(row);
  }
}

void SqliteStore::updateAiSettings(const std::string& orgId, const std::string& agentId, const std::string& baseUrl,
                                   const std::optional<std::pair<std::string, std::string>>& key) {
  Writer writer(*this);
  // With a key pair, first is stored as the sealed key and second as the masked one; without one,
  // both stored key columns are left as they are.
  if (key) {
    Statement(writer.connection(),
              "UPDATE organizations SET agent_id = ?, base_url = ?, sealed_api_key = ?, masked_api_key = ? "
              "WHERE id = ?",
              {agentId, baseUrl, key->first, key->second, orgId})
        .run();
  } else {
    Statement(writer.connection(), "UPDATE organizations SET agent_id = ?, base_url = ? WHERE id = ?", {agentId, baseUrl, orgId})
        .run();
  }
}

// Users, tokens, conversations and messages are deleted by the cascades, which need
// foreign_keys=ON on this connection.
void SqliteStore::deleteOrganization(const std::string& id) {
  Writer writer(*this);
  // Users, tokens, conversations and messages follow by cascade.
  Statement(writer.connection(), "DELETE FROM organizations WHERE id = ?", {id}).run();
}

void SqliteStore::createUser(const UserRecord& u) {
  Writer writer(*this);
  insertUser(writer.connection(), u, u.organizationId);
}

std::optional<UserRecord> SqliteStore::userById(const std::string& id) {
  Reader reader(*this);
  Statement s(reader.connection(), "SELECT " VYK_USER_COLUMNS " FROM users WHERE id = ?", {id});
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::optional<UserRecord> SqliteStore::userByEmail(const std::string& email) {
  Reader reader(*this);
  // The NOCASE match agrees with the unique index, so an address differing only in case finds the
  // same user.
  Statement s(reader.connection(), "SELECT " VYK_USER_COLUMNS " FROM users WHERE email = ? COLLATE NOCASE", {email});
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

void SqliteStore::eachUserOf(const std::string& orgId, const Visitor<UserRecord>& visit) {
  Reader reader(*this);
  Statement s(reader.connection(),
              "SELECT " VYK_USER_COLUMNS " FROM users WHERE organization_id = ? ORDER BY created_at, rowid", {orgId});
  UserRecord row;
  while (s.step()) {
    readUser(s, row);
    visit(row);
  }
}

void SqliteStore::updateProfile(const std::string& userId, const std::string& name, const std::string& email) {
  Writer writer(*this);
  // Changing the e-mail to an address another user has throws DuplicateEmail.
  Statement(writer.connection(), "UPDATE users SET name = ?, email = ? WHERE id = ?", {name, email, userId}).run();
}

void SqliteStore::setPasswordHash(const std::string& userId, const std::string& hash) {
  Writer writer(*this);
  Statement(writer.connection(), "UPDATE users SET password_hash = ? WHERE id = ?", {hash, userId}).run();
}

void SqliteStore::deleteUser(const std::string& userId) {
  Writer writer(*this);
  // Tokens follow by cascade; assigned conversations fall back to nobody (ON DELETE SET NULL).
  Statement(writer.connection(), "DELETE FROM users WHERE id = ?", {userId}).run();
}

// Returns false when the user no longer exists; any other failure is rethrown.
bool SqliteStore::storeToken(const std::string& digest, const std::string& userId, std::int64_t expiresAt) {
  Writer writer(*this);
  try {
    Statement(writer.connection(), "INSERT INTO tokens (digest, user_id, expires_at) VALUES (?,?,?)", {digest, userId, expiresAt})
        .run();
  } catch (const StoreError&) {
    // The user is the token's only reference: a removed user refuses the insert.
    if (sqlite3_extended_errcode(writer.db()) == SQLITE_CONSTRAINT_FOREIGNKEY) return false;
    throw;
  }
  return true;
}

std::optional<TokenUser> SqliteStore::userByToken(const std::string& digest, std::int64_t now) {
  {
    Reader reader(*this);
    // Column 7 is the token's expiry; columns 0 to 6 are in the order readUser expects.
    Statement s(reader.connection(),
                "SELECT u.id, u.organization_id, u.name, u.email, u.role, u.password_hash, u.created_at, t.expires_at "
                "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.digest = ?",
                {digest});
    if (!s.step()) return std::nullopt;
    // A token is live only while its expiry is strictly later than now: an expiry of 100 checked
    // at 100 counts as expired.
    if (s.integer(7) > now) return TokenUser{readUser(s), digest, s.integer(7)};
  }
  // An expired token is removed on the writer, once the read has given its connection back.
  Writer writer(*this);
  // The delete repeats the expiry test, so a token stored again under the same digest in the
  // meantime is not removed.
  Statement(writer.connection(), "DELETE FROM tokens WHERE digest = ? AND expires_at <= ?", {digest, now}).run();
  return std::nullopt;
}

void SqliteStore::revokeTokensOf(const std::string& userId, const std::string& keptDigest) {
  Writer writer(*this);
  // Every token of the user except keptDigest is removed.
  Statement(writer.connection(), "DELETE FROM tokens WHERE user_id = ? AND digest <> ?", {userId, keptDigest}).run();
}

void SqliteStore::publishRelease(const ReleaseRecord& r) {
  Writer writer(*this);
  // mandatory is stored as 0 or 1, and the publication time is taken here.
  Statement(writer.connection(),
            "INSERT INTO releases (version, download_url, notes, mandatory, published_at) VALUES (?,?,?,?,?)",
            {r.version, r.downloadUrl, r.notes, std::int64_t{r.mandatory ? 1 : 0}, nowIso()})
      .run();
}

std::optional<ReleaseRecord> SqliteStore::latestRelease() {
  Reader reader(*this);
  Statement s(reader.connection(),
              "SELECT version, download_url, notes, mandatory FROM releases ORDER BY seq DESC LIMIT 1");
  if (!s.step()) return std::nullopt;
  return ReleaseRecord{s.text(0), s.text(1), s.text(2), s.integer(3) != 0};
}

void SqliteStore::eachConversation(const std::string& orgId, const Visitor<ConversationRow>& visit) {
  Reader reader(*this);
  Statement s(reader.connection(),
              VYK_CONVERSATION_SELECT
              "WHERE c.organization_id = ? ORDER BY COALESCE(c.last_message_at, c.updated_at) DESC, c.rowid DESC",
              {orgId});
  ConversationRow row;
  while (s.step()) {
    readConversation(s, orgId, row);
    visit(row);
  }
}

std::optional<ConversationRecord> SqliteStore::conversation(const std::string& orgId, const std::string& key) {
  Reader reader(*this);
  Statement s(reader.connection(), VYK_CONVERSATION_SELECT "WHERE c.organization_id = ? AND c.conversation_key = ?",
              {orgId, key});
  if (!s.step()) return std::nullopt;
  ConversationRecord c;
  readConversation(s, orgId, c);
  return c;
}

void SqliteStore::eachMessage(const std::string& orgId, const std::string& key, const Visitor<MessageRow>& visit) {
  Reader reader(*this);
  // Messages come in seq order, which is the order they were appended.
  Statement s(reader.connection(),
              "SELECT m.id, m.role, m.content, m.created_at FROM messages m JOIN conversations c "
              "ON c.id = m.conversation_id WHERE c.organization_id = ? AND c.conversation_key = ? ORDER BY m.seq",
              {orgId, key});
  MessageRow row;
  while (s.step()) {
    s.readTexts(0, row.id, row.role, row.content, row.createdAt);
    visit(row);
  }
}

bool SqliteStore::changeConversation(const std::string& orgId, const std::string& key,
                                     const ConversationChange& change) {
  Writer writer(*this);
  // The change names one column; an empty value writes NULL, for example to unassign a
  // conversation.
  const char* sql =
      change.field == ConversationChange::Field::Status
          ? "UPDATE conversations SET status = ?, updated_at = ? WHERE organization_id = ? AND conversation_key = ?"
      : change.field == ConversationChange::Field::AttendantType
          ? "UPDATE conversations SET attendant_type = ?, updated_at = ? WHERE organization_id = ? AND "
            "conversation_key = ?"
          : "UPDATE conversations SET assigned_to = ?, updated_at = ? WHERE organization_id = ? AND "
            "conversation_key = ?";
  Statement(writer.connection(), sql, {opt(change.value), nowIso(), orgId, key}).run();
  // sqlite3_changes counts the rows of the last statement on this connection, so false means no
  // conversation matched the key.
  return sqlite3_changes(writer.db()) > 0;
}

MessageRecord SqliteStore::appendMessage(const NewMessage& m) {
  Writer writer(*this);
  // The message id is made before the transaction, so the returned record carries the id stored.
  MessageRecord out{newRecordId(), m.role, m.content, m.createdAt};
  atomically(writer.db(), [&] {
    const std::string now = nowIso();
    // Creates the conversation with status 'new' and attendant 'bot' only when it does not exist
    // yet; an existing one is left untouched.
    Statement(writer.connection(),
              "INSERT INTO conversations (id, organization_id, conversation_key, status, attendant_type, created_at, "
              "updated_at) VALUES (?,?,?,'new','bot',?,?) ON CONFLICT (organization_id, conversation_key) DO NOTHING",
              {newRecordId(), m.organizationId, m.conversationKey, now, now})
        .run();
    // COALESCE keeps the stored contact fields when the message brings none; the last message and
    // its time are always replaced.
    Statement(
        writer.connection(),
        "UPDATE conversations SET contact_name = COALESCE(?, contact_name), "
        "contact_phone = COALESCE(?, contact_phone), last_message = ?, last_message_at = ?, updated_at = ? "
        "WHERE organization_id = ? AND conversation_key = ?",
        {opt(m.contactName), opt(m.contactPhone), m.content, m.createdAt, now, m.organizationId, m.conversationKey})
        .run();
    // The INSERT ... SELECT finds the conversation's id by its key, which works whether the
    // conversation was just created or already there.
    Statement(writer.connection(),
              "INSERT INTO messages (id, conversation_id, role, content, created_at) SELECT ?, id, ?, ?, ? "
              "FROM conversations WHERE organization_id = ? AND conversation_key = ?",
              {out.id, m.role, m.content, m.createdAt, m.organizationId, m.conversationKey})
        .run();
  });
  return out;
}

bool SqliteStore::messageExists(const std::string& messageId) {
  Reader reader(*this);
  // True when the query yields a row.
  return Statement(reader.connection(), "SELECT 1 FROM messages WHERE id = ?", {messageId}).step();
}

}  // namespace vyk
