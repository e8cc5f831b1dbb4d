// Requests that race another change of the store, against the real service and the stand-in AI
// platform. The other change is made by a connection of the test that holds the store's write lock
// with the change made and not yet committed: a request reads what it checks and then waits for the
// lock, and the change lands while it waits. A request whose checks and writes are one step waits
// before it checks, so it finds the change, whenever it lands; one that checks first finds the record
// it checked gone when it writes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "support.hpp"

using namespace vyk::test;
using namespace std::chrono_literals;

namespace {

// The store's write lock, held by a connection of the test with `change` made under it; the change
// lands (is committed) with land(), or is undone when the holder goes.
class HeldChange {
 public:
  HeldChange(const std::filesystem::path& store, const std::string& change) {
    if (sqlite3_open(store.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open the store");
    sqlite3_busy_timeout(db_, 5000);
    // The removals below take what depends on the removed record with them, as the service's do.
    exec("PRAGMA foreign_keys=ON; BEGIN IMMEDIATE; " + change);
  }
  ~HeldChange() {
    if (!landed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  HeldChange(const HeldChange&) = delete;
  HeldChange& operator=(const HeldChange&) = delete;
  void land() {
    exec("COMMIT");
    landed_ = true;
  }

 private:
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("held change: ") + sqlite3_errmsg(db_));
    }
  }
  sqlite3* db_ = nullptr;
  bool landed_ = false;
};

// Time for a request to reach the store's lock (a password check included) before the held change
// lands. A request that makes its checks and writes one step answers the same whatever this is.
const auto kReachTheLock = 500ms * kTimeScale;

}  // namespace

class Races : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    standin_ = new StandIn();
    const auto [code, out] = createSuperadmin(dir_->path(), "root@corrida.com", "raiz-segura");
    ASSERT_EQ(code, 0) << out;
    service_ = new Service(dir_->path(), {"--allow-private-ai-hosts", "--ai-timeout", std::to_string(10 * kTimeScale)});
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(service_->stop(), 0);
    delete service_;
    delete standin_;
    delete dir_;
  }
  static const Service& svc() { return *service_; }
  static std::filesystem::path store() { return dir_->path() / "chat-service.db"; }

  // A new organisation whose AI settings point at the stand-in.
  static Service::Login organisation(const std::string& name) {
    const auto admin = svc().registerOrganization(name, "adm@" + name + ".com");
    const auto r = svc().call("PUT", "/organizations/my-org/gpt-settings",
                              json{{"davrilonApiKey", "standin-key"}, {"davrilonAgentId", "agente"},
                                   {"davrilonBaseUrl", standin_->url()}},
                              admin.token);
    if (r.status != 200) throw std::runtime_error(r.text);
    return admin;
  }
  static std::string orgId(const Service::Login& who) { return who.user["organizationId"]; }
  static std::string userId(const Service::Login& who) { return who.user["id"]; }
  static std::string removeOrganization(const Service::Login& who) {
    return "DELETE FROM organizations WHERE id = '" + orgId(who) + "'";
  }
  static Response profile(const Service::Login& who, const json& body) {
    return svc().call("PUT", "/users/profile", body, who.token);
  }

  // Runs `requests` at once while `change` is held, and lets the change land once they had time to
  // reach the store's lock.
  static std::vector<Response> racing(const std::string& change, const std::vector<std::function<Response()>>& requests) {
    HeldChange held(store(), change);
    std::vector<std::future<Response>> running;
    for (const auto& r : requests) running.push_back(std::async(std::launch::async, r));
    std::this_thread::sleep_for(kReachTheLock);
    held.land();
    std::vector<Response> answers;
    for (auto& r : running) answers.push_back(r.get());
    return answers;
  }

  static TempDir* dir_;
  static StandIn* standin_;
  static Service* service_;
};
TempDir* Races::dir_ = nullptr;
StandIn* Races::standin_ = nullptr;
Service* Races::service_ = nullptr;

// The record a request checked is removed before its write: the request gets what one made after the
// removal gets (never a 500, never a 200 for work not done).
TEST_F(Races, ARequestRacingARemovalIsAnsweredAsALaterOne) {
  const auto root = svc().login("root@corrida.com", "raiz-segura");
  struct Case {
    std::string what;
    std::string change;
    std::function<Response()> act;
    long status;
    std::function<void()> nothingDone = [] {};
  };
  const auto assigning = organisation("atribui");
  const auto assignee = svc().addCollaborator(assigning, "Ana", "ana@atribui.com");
  ASSERT_EQ(svc().call("POST", "/chat/message", json{{"message", "oi"}, {"conversationId", "c1"}}, assigning.token).status, 200);
  const auto sending = organisation("envia");
  const auto hooked = organisation("gancho");
  const std::string hookedKey = svc().call("GET", "/organizations/my-org", {}, hooked.token).body["organizationKey"];
  const auto hiring = organisation("contrata");
  const auto leaving = svc().addCollaborator(organisation("perfil"), "Rui", "rui@perfil.com");
  const auto reset = organisation("redefine");
  const auto removing = organisation("remove");
  const auto removed = svc().addCollaborator(removing, "Leo", "leo@remove.com");
  const auto doomed = organisation("apagada");
  const auto configuring = organisation("configura");
  svc().addCollaborator(assigning, "Eva", "eva@atribui.com");

  const std::vector<Case> cases = {
      {"an assignee removed", "DELETE FROM users WHERE id = '" + userId(assignee) + "'",
       [&] {
         return svc().call("PATCH", "/chat/conversations/c1", json{{"assignedTo", userId(assignee)}}, assigning.token);
       },
       400,
       [&] {
         const auto list = svc().call("GET", "/chat/conversations", {}, assigning.token).body;
         ASSERT_EQ(list.size(), 1u);
         EXPECT_TRUE(list[0]["assignedTo"].is_null()) << list.dump();
       }},
      {"a message whose organisation is removed", removeOrganization(sending),
       [&] { return svc().call("POST", "/chat/message", json{{"message", "oi"}, {"conversationId", "c1"}}, sending.token); },
       401},
      {"a webhook whose organisation is removed", removeOrganization(hooked),
       [&] {
         return request("POST", svc().url() + "/davrilon/webhook/" + hookedKey,
                        json{{"conversationId", "w1"}, {"role", "user"}, {"content", "oi"}}.dump());
       },
       404},
      {"a collaborator added to an organisation removed during the password's hashing", removeOrganization(hiring),
       [&] {
         return svc().call("POST", "/users", json{{"name", "Bia"}, {"email", "bia@contrata.com"}, {"password", "segredo1"}},
                           hiring.token);
       },
       401,
       [&] { EXPECT_EQ(svc().call("POST", "/auth/login", json{{"email", "bia@contrata.com"}, {"password", "segredo1"}}).status, 401); }},
      {"a profile saved by a user removed", "DELETE FROM users WHERE id = '" + userId(leaving) + "'",
       [&] { return profile(leaving, {{"name", "Rui Novo"}, {"email", "rui@perfil.com"}}); }, 401},
      {"an administrator's password reset in an organisation removed", removeOrganization(reset),
       [&] { return svc().call("PUT", "/organizations/" + orgId(reset), json{{"resetAdminPassword", "trocada1"}}, root.token); },
       404},
      {"a collaborator removed twice at once", "DELETE FROM users WHERE id = '" + userId(removed) + "'",
       [&] { return svc().call("DELETE", "/users/" + userId(removed), {}, removing.token); }, 404},
      {"an organisation removed twice at once", removeOrganization(doomed),
       [&] { return svc().call("DELETE", "/organizations/" + orgId(doomed), {}, root.token); }, 404},
      {"AI settings saved in an organisation removed", removeOrganization(configuring),
       [&] {
         return svc().call("PUT", "/organizations/my-org/gpt-settings", json{{"davrilonApiKey", ""}, {"davrilonAgentId", "outro"}},
                           configuring.token);
       },
       401},
      {"a login with a password changed meanwhile",
       "UPDATE users SET password_hash = 'trocada por outra sessão' WHERE email = 'eva@atribui.com'",
       [&] { return svc().call("POST", "/auth/login", json{{"email", "eva@atribui.com"}, {"password", "segredo1"}}); }, 401},
  };
  for (const auto& c : cases) {
    const auto answer = racing(c.change, {c.act}).front();
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
    EXPECT_TRUE(answer.body.is_object() && answer.body["message"].is_string()) << c.what << ": " << answer.text;
    c.nothingDone();
  }
  EXPECT_EQ(svc().call("GET", "/users", {}, root.token).status, 200);
}

// Two sessions of one user change the password at once: the first change wins and its session goes on;
// the second finds its current password no longer current (400), as a change made after the first would.
TEST_F(Races, OfTwoPasswordChangesAtOnceOneWins) {
  const auto admin = svc().registerOrganization("duas", "adm@duas.com");
  const auto first = svc().login("adm@duas.com", "segredo1");
  const auto second = svc().login("adm@duas.com", "segredo1");
  const auto change = [&](const Service::Login& session, const std::string& password) {
    return [&session, password] {
      return profile(session, {{"name", "Adm"}, {"email", "adm@duas.com"}, {"password", password}, {"currentPassword", "segredo1"}});
    };
  };
  const auto answers = racing("", {change(first, "senha-da-primeira"), change(second, "senha-da-segunda")});
  std::vector<long> statuses{answers[0].status, answers[1].status};
  std::sort(statuses.begin(), statuses.end());
  ASSERT_EQ(statuses, (std::vector<long>{200, 400})) << answers[0].text << " / " << answers[1].text;
  const bool firstWon = answers[0].status == 200;
  const auto& winner = firstWon ? first : second;
  const auto& loser = firstWon ? second : first;
  EXPECT_EQ(answers[firstWon ? 1 : 0].body["message"], "Senha atual incorreta.");
  EXPECT_EQ(svc().call("GET", "/users", {}, winner.token).status, 200) << "the winner's session goes on";
  EXPECT_EQ(svc().call("GET", "/users", {}, loser.token).status, 401);
  EXPECT_EQ(svc().call("GET", "/users", {}, admin.token).status, 401);
  const std::string won = firstWon ? "senha-da-primeira" : "senha-da-segunda";
  const std::string lost = firstWon ? "senha-da-segunda" : "senha-da-primeira";
  EXPECT_NO_THROW(svc().login("adm@duas.com", won));
  EXPECT_EQ(svc().call("POST", "/auth/login", json{{"email", "adm@duas.com"}, {"password", lost}}).status, 401);
}

// A collaborator's message is stored, then its organisation is removed before the agent's reply is: the
// answer is what a new request would get, names no message and never says that one was saved.
TEST_F(Races, ASendWhoseOrganisationGoesAfterItsMessageClaimsNothingSaved) {
  const auto root = svc().login("root@corrida.com", "raiz-segura");
  const auto expectNothingClaimed = [](const Response& r, const std::string& what) {
    EXPECT_EQ(r.status, 401) << what << ": " << r.text;
    ASSERT_TRUE(r.body.is_object() && r.body["message"].is_string()) << what << ": " << r.text;
    EXPECT_EQ(r.body["message"].get<std::string>().find("salva"), std::string::npos) << what << ": " << r.text;
    EXPECT_FALSE(r.body.contains("_id")) << what << ": " << r.text;
  };

  // Removed the moment the message is stored (by the store itself), before the platform is called.
  const auto early = organisation("logo");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER removal AFTER INSERT ON messages WHEN NEW.content = 'removida ao salvar' BEGIN "
                         "DELETE FROM organizations WHERE id = (SELECT organization_id FROM conversations WHERE id = "
                         "NEW.conversation_id); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  expectNothingClaimed(svc().call("POST", "/chat/message", json{{"message", "removida ao salvar"}}, early.token),
                       "removed as the message is stored");
  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER removal", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // Removed while the platform takes its time to answer.
  const auto waiting = organisation("espera");
  standin_->delay(1000 * kTimeScale);
  auto sent = std::async(std::launch::async, [&] {
    return svc().call("POST", "/chat/message", json{{"message", "aguardando resposta"}, {"conversationId", "e1"}},
                      waiting.token);
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s * kTimeScale;
  const auto asked = [&] {
    const auto calls = standin_->requests();
    return std::any_of(calls.begin(), calls.end(),
                       [](const json& c) { return c["body"]["message"] == "aguardando resposta"; });
  };
  while (!asked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(asked());
  ASSERT_EQ(svc().call("DELETE", "/organizations/" + orgId(waiting), {}, root.token).status, 200);
  const auto answer = sent.get();
  standin_->delay(0);
  expectNothingClaimed(answer, "removed while the platform answers");
}
