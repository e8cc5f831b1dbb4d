// The embedded store under concurrent use: reads run beside each other and beside a waiting write,
// and every read sees the writes that returned before it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "core/timefmt.hpp"
#include "store/sqlite_store.hpp"
#include "support.hpp"

using namespace vyk;

namespace {

struct Fixture {
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "store.db";
  OrganizationRecord org;
  UserRecord admin;

  // An organisation with its administrator in `store`.
  void seed(Store& store) {
    org = {newRecordId(), "Loja", newRecordId(), "", "", "", "", "", "", nowIso()};
    admin = {newRecordId(), org.id, "Ana", "ana@loja.com", "ADMIN", "hash", nowIso()};
    store.createOrganization(org, admin);
  }
};

NewMessage message(const std::string& orgId, const std::string& key, const std::string& content) {
  return {orgId, key, "user", content, nowIso(), std::nullopt, std::nullopt};
}

}  // namespace

// More threads than read connections: each appends to its own conversation and reads straight back,
// so the pool is drained and waited on while writes go on beside the reads.
TEST(Store, ConcurrentWritesAreSeenByTheReadsThatFollowThem) {
  Fixture f;
  SqliteStore store(f.file, 3);
  f.seed(store);
  store.storeToken("digest", f.admin.id, nowEpochSeconds() + 3600);

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      const std::string key = "conversa-" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string content = key + " mensagem " + std::to_string(i);
        const auto sent = store.appendMessage(message(f.org.id, key, content));

        const auto thread = store.messages(f.org.id, key);
        ASSERT_EQ(thread.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(thread.back().id, sent.id);
        const auto conversation = store.conversation(f.org.id, key);
        ASSERT_TRUE(conversation);
        EXPECT_EQ(conversation->lastMessage, content);
        const auto all = store.conversations(f.org.id);
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& c) { return c.key == key; }));
        ASSERT_TRUE(store.userByToken("digest", nowEpochSeconds()));
      }
    }));
  }
  for (auto& w : workers) w.get();
  EXPECT_EQ(store.conversations(f.org.id).size(), static_cast<std::size_t>(kThreads));
}

// Another process holds the database's write lock: a write of the store waits for it, and reads go on
// meanwhile with what is committed.
TEST(Store, ReadsGoOnWhileAWriteWaitsForTheLock) {
  Fixture f;
  SqliteStore store(f.file);
  f.seed(store);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(f.file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; INSERT INTO releases (version, download_url, notes, mandatory, published_at) "
                         "VALUES ('9.9.9', 'http://x/', '', 0, '2026-01-01T00:00:00.000Z')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  std::atomic<bool> writeStarted = false;
  std::atomic<bool> writeDone = false;
  const UserRecord second{newRecordId(), f.org.id, "Bia", "bia@loja.com", "USER", "hash", nowIso()};
  auto write = std::async(std::launch::async, [&] {
    writeStarted = true;
    store.createUser(second);
    writeDone = true;
  });
  while (!writeStarted) std::this_thread::yield();
  // Give the write time to reach the lock; the reads below must not wait for it either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  EXPECT_EQ(store.usersOfOrganization(f.org.id).size(), 1u);
  EXPECT_TRUE(store.userByEmail("ANA@loja.com"));
  EXPECT_FALSE(store.latestRelease()) << "an uncommitted write is never read";
  EXPECT_FALSE(writeDone) << "the write cannot end while the other connection holds the lock";

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  write.get();
  EXPECT_EQ(store.usersOfOrganization(f.org.id).size(), 2u);
  ASSERT_TRUE(store.latestRelease());
  EXPECT_EQ(store.latestRelease()->version, "9.9.9");
}

// A transaction's step reads its own writes, keeps none of them when it throws, and holds the other
// writers off until it ends, so that what it checked is still so when it writes.
TEST(Store, ATransactionIsOneStep) {
  Fixture f;
  SqliteStore store(f.file);
  f.seed(store);
  EXPECT_THROW(store.transaction([&] {
                 store.appendMessage(message(f.org.id, "k", "desfeita"));
                 EXPECT_EQ(store.messages(f.org.id, "k").size(), 1u) << "the step reads its own write";
                 throw std::runtime_error("refused");
               }),
               std::runtime_error);
  EXPECT_TRUE(store.messages(f.org.id, "k").empty());
  EXPECT_TRUE(store.conversations(f.org.id).empty());

  std::future<void> removal;
  std::atomic<bool> removed = false;
  store.transaction([&] {
    ASSERT_TRUE(store.organizationById(f.org.id));
    removal = std::async(std::launch::async, [&] {
      store.deleteOrganization(f.org.id);
      removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(removed) << "another write landed inside the step";
    store.appendMessage(message(f.org.id, "k", "mantida"));
  });
  removal.get();
  EXPECT_FALSE(store.organizationById(f.org.id));
  EXPECT_TRUE(store.messages(f.org.id, "k").empty());
}

// Looking up an expired token removes it, which the read-only connections cannot do.
TEST(Store, ExpiredTokenIsRemovedWhenLookedUp) {
  Fixture f;
  SqliteStore store(f.file);
  f.seed(store);
  store.storeToken("digest", f.admin.id, 1000);
  EXPECT_TRUE(store.userByToken("digest", 999));
  EXPECT_FALSE(store.userByToken("digest", 1000));
  EXPECT_FALSE(store.userByToken("digest", 999)) << "the expired token stays removed";
}

// A store opened again finds its data and its schema as they were.
TEST(Store, ReopenedStoreKeepsItsData) {
  Fixture f;
  {
    SqliteStore store(f.file);
    f.seed(store);
    store.appendMessage(message(f.org.id, "k", "olá"));
  }
  SqliteStore store(f.file);
  EXPECT_EQ(store.schemaVersion(), 2);
  ASSERT_EQ(store.messages(f.org.id, "k").size(), 1u);
  EXPECT_EQ(store.organizationById(f.org.id)->name, "Loja");
}

// The lists hand their rows as views of the store's own memory: an empty text stays an empty text and
// a missing one stays missing, in the row as in the record read alone.
TEST(Store, ListRowsKeepEmptyTextsApartFromMissingOnes) {
  Fixture f;
  SqliteStore store(f.file);
  f.seed(store);
  NewMessage empty = message(f.org.id, "vazio", "");
  empty.contactName = "";
  store.appendMessage(empty);
  store.appendMessage(message(f.org.id, "sem-nome", "oi"));

  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> seen;
  store.eachConversation(f.org.id, [&](const ConversationRow& row) {
    seen[std::string(row.key)] = {row.contactName ? std::optional<std::string>(*row.contactName) : std::nullopt,
                                  row.contactPhone ? std::optional<std::string>(*row.contactPhone) : std::nullopt};
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["vazio"].first, std::optional<std::string>(""));
  EXPECT_EQ(seen["vazio"].second, std::nullopt);
  EXPECT_EQ(seen["sem-nome"].first, std::nullopt);
  EXPECT_EQ(store.conversation(f.org.id, "vazio")->contactName, std::optional<std::string>(""));
  EXPECT_EQ(store.conversation(f.org.id, "sem-nome")->contactName, std::nullopt);

  const auto thread = store.messages(f.org.id, "vazio");
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_EQ(thread[0].content, "");
}
