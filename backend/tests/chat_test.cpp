// Conversations, messages, the AI platform round trip and the webhook, against the real service and
// the stand-in AI platform; and requests that race another change of the store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "http/url.hpp"
#include "support.hpp"

using namespace vyk::test;
using namespace std::chrono_literals;
using vyk::percentEncode;

namespace {

// The store's write lock, held by a connection of the test with `change` made under it; the change
// lands (is committed) with land(), or is undone when the holder goes.
class HeldChange {
 public:
  HeldChange(const std::filesystem::path& store, const std::string& change) {
    if (sqlite3_open(store.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open the store");
    sqlite3_busy_timeout(db_, 5000);
    // The removals take what depends on the removed record with them, as the service's do.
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

// Time for a request to reach the store's lock (a password check included) before a held change
// lands. A request whose checks and writes are one step answers the same whatever this is.
const auto kReachTheLock = 500ms * kTimeScale;

std::string orgId(const Service::Login& who) { return who.user["organizationId"]; }
std::string userId(const Service::Login& who) { return who.user["id"]; }
std::string removeOrganization(const Service::Login& who) {
  return "DELETE FROM organizations WHERE id = '" + orgId(who) + "'";
}

}  // namespace

class Chat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    standin_ = new StandIn();
    const auto [code, out] = createSuperadmin(dir_->path(), "root@chat.com", "raiz-segura");
    ASSERT_EQ(code, 0) << out;
    service_ = new Service(dir_->path(), {"--allow-private-ai-hosts", "--ai-timeout", "2"}, logFile());
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(service_->stop(), 0);
    delete service_;
    delete standin_;
    delete dir_;
  }
  static std::filesystem::path logFile() { return dir_->path() / "service.log"; }
  static const Service& svc() { return *service_; }

  // A new organisation whose AI settings point at the stand-in.
  static Service::Login organisation(const std::string& name, const std::string& apiKey = "standin-key") {
    const auto admin = svc().registerOrganization(name, "adm@" + name + ".com");
    const auto r = svc().call("PUT", "/organizations/my-org/gpt-settings",
                              json{{"davrilonApiKey", apiKey}, {"davrilonAgentId", "agente " + name},
                                   {"davrilonBaseUrl", standin_->url() + "/"}},
                              admin.token);
    if (r.status != 200) throw std::runtime_error(r.text);
    return admin;
  }
  static Response send(const Service::Login& who, const json& body) {
    return svc().call("POST", "/chat/message", body, who.token);
  }
  static json history(const Service::Login& who, const std::string& key) {
    return svc().call("GET", "/chat/history?conversationId=" + percentEncode(key), {}, who.token).body;
  }
  static json conversation(const Service::Login& who, const std::string& key) {
    for (const auto& c : svc().call("GET", "/chat/conversations", {}, who.token).body) {
      if (c["conversationId"] == key) return c;
    }
    return nullptr;
  }
  static Response patch(const Service::Login& who, const std::string& key, const json& body) {
    return svc().call("PATCH", "/chat/conversations/" + percentEncode(key), body, who.token);
  }
  static std::string organizationKey(const Service::Login& admin) {
    return svc().call("GET", "/organizations/my-org", {}, admin.token).body["organizationKey"];
  }
  static Response webhook(const std::string& orgKey, const std::string& body) {
    return request("POST", svc().url() + "/davrilon/webhook/" + orgKey, body);
  }
  static std::filesystem::path store() { return dir_->path() / "chat-service.db"; }

  // Sends a message while the platform takes its time to answer, and runs `meanwhile` once the platform
  // has been asked.
  static Response sendWhileThePlatformAnswers(const Service::Login& who, const json& body,
                                              const std::function<void()>& meanwhile) {
    // Well within the service's wait for the platform (--ai-timeout).
    standin_->delay(1000);
    const std::size_t earlier = standin_->requests().size();
    auto sent = std::async(std::launch::async, [&] { return send(who, body); });
    const auto deadline = std::chrono::steady_clock::now() + 10s * kTimeScale;
    const auto asked = [&] {
      const auto calls = standin_->requests();
      return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(std::min(earlier, calls.size())), calls.end(),
                         [&](const json& c) { return c["body"]["message"] == body["message"]; });
    };
    while (!asked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (asked()) meanwhile();
    const auto answer = sent.get();
    standin_->delay(0);
    EXPECT_TRUE(asked()) << "the platform was never asked";
    return answer;
  }

  // Runs `requests` at once while another change of the store is held (see HeldChange), and lets the
  // change land once they had time to reach the store's lock: each request reads what it checks and
  // then waits for the lock. One whose checks and writes are one step waits before it checks, and so
  // finds the change whenever it lands; one that checks first finds, when it writes, the record it
  // checked gone.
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
TempDir* Chat::dir_ = nullptr;
StandIn* Chat::standin_ = nullptr;
Service* Chat::service_ = nullptr;

TEST_F(Chat, AgentAnswersAndEverythingIsListed) {
  const auto admin = organisation("lista");
  const auto first = send(admin, {{"message", "  Olá, tudo bem?  "}});
  ASSERT_EQ(first.status, 200) << first.text;
  const std::string key = first.body["conversationId"];
  EXPECT_EQ(key.rfind("conv_", 0), 0u);
  EXPECT_EQ(first.body["role"], "assistant");
  EXPECT_EQ(first.body["content"], "Resposta automática: Olá, tudo bem?");
  EXPECT_TRUE(first.body["createdAt"].is_string());

  // The adapter's request as the platform received it.
  const auto last = standin_->requests().back();
  EXPECT_EQ(last["path"], "/agents/agente%20lista/messages");
  EXPECT_EQ(last["headers"]["authorization"], "Bearer standin-key");
  EXPECT_EQ(last["body"]["mode"], "reply");
  EXPECT_EQ(last["body"]["conversationId"], key);
  EXPECT_EQ(last["body"]["message"], "Olá, tudo bem?");

  const auto h = history(admin, key);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0]["role"], "user");
  EXPECT_EQ(h[0]["content"], "Olá, tudo bem?");
  EXPECT_EQ(h[1]["role"], "assistant");
  // The answer names the stored reply, so a client that already shows it doesn't show it twice.
  EXPECT_EQ(h[1]["_id"], first.body["_id"]);

  // A key the client made creates the conversation under that key; the newest activity comes first.
  ASSERT_EQ(send(admin, {{"message", "segunda"}, {"conversationId", "conv_1700000000000"}}).status, 200);
  const auto list = svc().call("GET", "/chat/conversations", {}, admin.token).body;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["conversationId"], "conv_1700000000000");
  EXPECT_EQ(list[0]["status"], "new");
  EXPECT_EQ(list[0]["lastMessage"], "Resposta automática: segunda");
  EXPECT_TRUE(list[0]["assignedTo"].is_null());
  EXPECT_EQ(list[1]["conversationId"], key);

  EXPECT_EQ(history(admin, "desconhecida"), json::array());
  EXPECT_EQ(svc().call("GET", "/chat/history", {}, admin.token).status, 400);
  for (const json& bad : {json{{"message", "   "}}, json{{"conversationId", "x"}}, json{{"message", 5}},
                          json{{"message", "oi"}, {"conversationId", 7}}}) {
    EXPECT_EQ(send(admin, bad).status, 400) << bad.dump();
  }
  const auto attendants = svc().call("GET", "/chat/attendants", {}, admin.token).body;
  EXPECT_EQ(attendants, (json::array({{{"_id", admin.user["id"]}, {"name", "Admin lista"}}})));
}

TEST_F(Chat, PatchChangesOneCheckedMember) {
  const auto admin = organisation("patch");
  const auto col = svc().addCollaborator(admin, "Carla", "carla@patch.com");
  const auto other = svc().registerOrganization("fora", "adm@fora.com");
  ASSERT_EQ(send(admin, {{"message", "oi"}, {"conversationId", "c1"}}).status, 200);

  struct Case {
    json body;
    long status;
  };
  const std::vector<Case> cases = {
      {{{"status", "in_progress"}}, 200},
      {{{"status", "done"}}, 400},
      {{{"status", 1}}, 400},
      {{{"attendantType", "robot"}}, 400},
      {{{"assignedTo", other.user["id"]}}, 400},
      {{{"assignedTo", "nao-existe"}}, 400},
      {{{"assignedTo", 12}}, 400},
      {json::object(), 400},
      {{{"status", "waiting"}, {"attendantType", "bot"}}, 400},
      {{{"priority", "high"}}, 400},
      {{{"assignedTo", col.user["id"]}}, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(patch(admin, "c1", c.body).status, c.status) << c.body.dump();
  EXPECT_EQ(request("PATCH", svc().url() + "/chat/conversations/c1", "{x", admin.token).status, 400);
  EXPECT_EQ(patch(admin, "nao-existe", {{"status", "waiting"}}).status, 404);

  auto c = conversation(admin, "c1");
  EXPECT_EQ(c["status"], "in_progress");
  EXPECT_EQ(c["assignedTo"], (json{{"_id", col.user["id"]}, {"name", "Carla"}}));
  EXPECT_EQ(c["attendantType"], "bot");  // new conversations start answered by the agent

  // Removing the collaborator leaves the conversation assigned to nobody.
  ASSERT_EQ(svc().call("DELETE", "/users/" + col.user["id"].get<std::string>(), {}, admin.token).status, 200);
  EXPECT_TRUE(conversation(admin, "c1")["assignedTo"].is_null());
  ASSERT_EQ(patch(admin, "c1", {{"assignedTo", admin.user["id"]}}).status, 200);
  ASSERT_EQ(patch(admin, "c1", {{"assignedTo", nullptr}}).status, 200);
  EXPECT_TRUE(conversation(admin, "c1")["assignedTo"].is_null());
  EXPECT_EQ(conversation(admin, "c1")["status"], "in_progress");

  // A human conversation: the message is handed over for delivery and the agent does not answer.
  ASSERT_EQ(patch(admin, "c1", {{"attendantType", "human"}}).status, 200);
  const auto sent = send(admin, {{"message", "Sou a atendente"}, {"conversationId", "c1"}});
  ASSERT_EQ(sent.status, 200) << sent.text;
  EXPECT_EQ(sent.body["role"], "user");
  EXPECT_EQ(sent.body["conversationId"], "c1");
  EXPECT_EQ(standin_->requests().back()["body"]["mode"], "deliver");
  const auto h = history(admin, "c1");
  EXPECT_EQ(h.back()["role"], "user");
  EXPECT_EQ(h.back()["content"], "Sou a atendente");
  EXPECT_EQ(h.size(), 3u);
}

TEST_F(Chat, KeysRoundTripAndStayWithinTheirOrganisation) {
  const auto a = organisation("alfa");
  const auto b = organisation("beta");
  for (const std::string key : {"a&b", "c#d", "e/f", "g?h=1", "com espaços ", "conv_%41"}) {
    ASSERT_EQ(send(a, {{"message", "m"}, {"conversationId", key}}).status, 200) << key;
    EXPECT_FALSE(conversation(a, key).is_null()) << key;
    EXPECT_EQ(history(a, key).size(), 2u) << key;
    EXPECT_EQ(patch(a, key, {{"status", "resolved"}}).status, 200) << key;
    EXPECT_EQ(conversation(a, key)["status"], "resolved") << key;
  }

  // The same key in two organisations is two conversations.
  ASSERT_EQ(send(a, {{"message", "de A"}, {"conversationId", "conv_1"}}).status, 200);
  ASSERT_EQ(send(b, {{"message", "de B"}, {"conversationId", "conv_1"}}).status, 200);
  EXPECT_EQ(history(a, "conv_1")[0]["content"], "de A");
  EXPECT_EQ(history(b, "conv_1")[0]["content"], "de B");
  EXPECT_EQ(history(a, "conv_1").size(), 2u);

  // B's own key is unknown to A: PATCH 404, empty history, a send creates A's own conversation.
  ASSERT_EQ(send(b, {{"message", "só de B"}, {"conversationId", "conv_b"}}).status, 200);
  EXPECT_EQ(patch(a, "conv_b", {{"status", "waiting"}}).status, 404);
  EXPECT_EQ(history(a, "conv_b"), json::array());
  ASSERT_EQ(send(a, {{"message", "intruso"}, {"conversationId", "conv_b"}}).status, 200);
  EXPECT_EQ(history(b, "conv_b").size(), 2u);
  EXPECT_EQ(history(b, "conv_b")[0]["content"], "só de B");
  EXPECT_EQ(conversation(b, "conv_b")["status"], "new");
  for (const auto& c : svc().call("GET", "/chat/conversations", {}, b.token).body) {
    EXPECT_NE(c["lastMessage"], "Resposta automática: intruso");
  }
}

// The platform always gets the stored key: no mask ever takes its place. The current mask and an empty
// value keep it, an earlier key's mask is refused, and a key beyond ASCII is masked on whole characters
// so that its mask comes back unchanged.
TEST_F(Chat, TheStoredKeyIsNeverReplacedByAMask) {
  const std::string first = "sk-first-0123456789abcdef", second = "😀-segunda-chave-€uro-98é€";
  const auto admin = organisation("mascaras", first);
  auto save = [&](const std::string& key) {
    return svc().call("PUT", "/organizations/my-org/gpt-settings",
                      json{{"davrilonApiKey", key}, {"davrilonAgentId", "agente mascaras"}, {"davrilonBaseUrl", standin_->url() + "/"}},
                      admin.token);
  };
  auto masked = [&] { return svc().call("GET", "/organizations/my-org", {}, admin.token).body["maskedApiKey"].get<std::string>(); };
  const std::string firstMask = masked();
  EXPECT_EQ(firstMask, "sk-f••••••••cdef");
  ASSERT_EQ(save(second).status, 200);
  const std::string secondMask = masked();
  EXPECT_EQ(secondMask, "😀-se••••••••98é€");
  for (const std::string& stale : {firstMask, std::string("sk-f••••"), "x" + secondMask}) {
    const auto r = save(stale);
    EXPECT_EQ(r.status, 400) << stale;
    EXPECT_TRUE(r.body["message"].is_string());
  }
  for (const std::string& keep : {secondMask, std::string()}) {
    ASSERT_EQ(save(keep).status, 200) << keep;
    EXPECT_EQ(masked(), secondMask);
  }
  send(admin, {{"message", "oi"}});  // the stand-in refuses this key (502); what it received counts
  // The stand-in reads header bytes as Latin-1 characters.
  std::string asLatin1;
  for (const unsigned char c : "Bearer " + second) {
    if (c < 0x80) {
      asLatin1 += static_cast<char>(c);
    } else {
      asLatin1 += static_cast<char>(0xC0 | (c >> 6));
      asLatin1 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  EXPECT_EQ(standin_->requests().back()["headers"]["authorization"], asLatin1);
}

TEST_F(Chat, PlatformFailuresKeepTheMessageAndNeverEndTheSession) {
  const auto admin = organisation("falha");
  auto expectKept = [&](const Response& r, long status, const std::string& key, const std::string& text) {
    EXPECT_EQ(r.status, status) << r.text;
    EXPECT_FALSE(r.body["message"].get<std::string>().empty());
    // The failure answer names the stored message.
    const json stored = history(admin, key).back();
    EXPECT_EQ(stored["content"], text);
    EXPECT_EQ(r.body["_id"], stored["_id"]) << r.text;
    EXPECT_EQ(r.body["conversationId"], key);
    EXPECT_EQ(svc().call("GET", "/chat/conversations", {}, admin.token).status, 200);
  };
  standin_->failWith(500);
  expectKept(send(admin, {{"message", "falha 500"}, {"conversationId", "f1"}}), 502, "f1", "falha 500");
  standin_->failWith(nullptr);
  standin_->delay(4000);
  expectKept(send(admin, {{"message", "lenta"}, {"conversationId", "f1"}}), 502, "f1", "lenta");
  standin_->delay(0);

  // A key the platform refuses is 502, not 401.
  const auto refused = organisation("recusada", "chave-errada-123456");
  const auto r = send(refused, {{"message", "oi"}, {"conversationId", "r1"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(history(refused, "r1").size(), 1u);
  EXPECT_EQ(r.body["_id"], history(refused, "r1")[0]["_id"]);

  // Without AI settings: 409.
  const auto bare = svc().registerOrganization("semia", "adm@semia.com");
  const auto none = send(bare, {{"message", "oi"}, {"conversationId", "s1"}});
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(history(bare, "s1").size(), 1u);
  EXPECT_EQ(none.body["_id"], history(bare, "s1")[0]["_id"]);
  // A send without a key names the conversation the service made for it.
  const auto fresh = send(bare, json{{"message", "primeira"}});
  EXPECT_EQ(fresh.status, 409);
  EXPECT_EQ(history(bare, fresh.body["conversationId"].get<std::string>())[0]["_id"], fresh.body["_id"]) << fresh.text;

  // A message refused before it is stored names none.
  const auto empty = send(bare, {{"message", "   "}, {"conversationId", "s1"}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_FALSE(empty.body.contains("_id")) << empty.text;

  // The platform works again.
  EXPECT_EQ(send(admin, {{"message", "de novo"}, {"conversationId", "f1"}}).status, 200);
}

TEST_F(Chat, WebhookBringsContactMessagesIn) {
  const auto admin = organisation("gancho");
  const std::string orgKey = organizationKey(admin);
  // Through the stand-in, as the platform posts it.
  const auto viaStandin = request("POST", standin_->url() + "/control/webhook",
                                  json{{"serviceUrl", svc().url()}, {"organizationKey", orgKey},
                                       {"payload", {{"conversationId", "wa-5511"}, {"role", "user"}, {"content", "Quero um bolo"},
                                                    {"contactName", "Maria"}, {"contactPhone", "+55 11 99999-0000"},
                                                    {"timestamp", "2026-03-01T12:00:00-03:00"}}}}
                                      .dump());
  ASSERT_EQ(viaStandin.status, 200) << viaStandin.text;
  EXPECT_EQ(viaStandin.body, (json{{"ok", true}}));  // the service's answer, relayed
  auto c = conversation(admin, "wa-5511");
  ASSERT_FALSE(c.is_null());
  EXPECT_EQ(c["status"], "new");
  EXPECT_EQ(c["contactName"], "Maria");
  EXPECT_EQ(c["contactPhone"], "+55 11 99999-0000");
  EXPECT_EQ(c["lastMessage"], "Quero um bolo");
  EXPECT_EQ(c["lastMessageAt"], "2026-03-01T15:00:00.000Z");

  ASSERT_EQ(patch(admin, "wa-5511", {{"status", "in_progress"}}).status, 200);
  ASSERT_EQ(webhook(orgKey, R"({"conversationId":"wa-5511","role":"assistant","content":"Claro! Qual sabor?"})").status, 200);
  c = conversation(admin, "wa-5511");
  EXPECT_EQ(c["lastMessage"], "Claro! Qual sabor?");
  EXPECT_EQ(c["contactName"], "Maria");
  EXPECT_EQ(c["status"], "in_progress");
  const auto h = history(admin, "wa-5511");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0]["role"], "user");
  EXPECT_EQ(h[1]["role"], "assistant");

  // Unknown key: 404 and nothing stored. Malformed bodies: 400.
  EXPECT_EQ(webhook("chave-desconhecida", R"({"conversationId":"x","role":"user","content":"c"})").status, 404);
  for (const char* bad : {"{", "[]", R"({"role":"user","content":"c"})", R"({"conversationId":"x","role":"system","content":"c"})",
                          R"({"conversationId":"x","role":"user"})", R"({"conversationId":"x","role":"user","content":"c","timestamp":"ontem"})",
                          R"({"conversationId":"","role":"user","content":"c"})", R"({"conversationId":"x","role":"user","content":"c","contactName":3})"}) {
    EXPECT_EQ(webhook(orgKey, bad).status, 400) << bad;
  }
  EXPECT_TRUE(conversation(admin, "x").is_null());
}

// A contact's longest text (65,536 characters) arrives whole through the webhook, even written with
// escapes only; the webhook's limit is the logged-in one, which still holds.
TEST_F(Chat, WebhookTakesTheLongestContactMessage) {
  const auto admin = organisation("longa");
  const std::string orgKey = organizationKey(admin);
  const std::string letters[] = {"\u00e9", "\u00e3", "\u00e7", "\U0001F600", "\U0001F382"};
  std::string text;
  for (int i = 0; i < 65536; ++i) text += letters[i % 5];
  const std::string body = json{{"conversationId", "wa-longa"}, {"role", "user"}, {"content", text}}.dump(-1, ' ', true);
  ASSERT_GT(body.size(), 128u * 1024);
  ASSERT_NE(body.find("\\ud83d\\ude00"), std::string::npos);
  const auto stored = webhook(orgKey, body);
  ASSERT_EQ(stored.status, 200) << stored.text.substr(0, 200);
  const auto h = history(admin, "wa-longa");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0]["content"] == text) << "the text came back changed";

  const auto tooLarge = webhook(orgKey, json{{"conversationId", "wa-longa"}, {"role", "user"}, {"content", std::string(1100 * 1024, 'x')}}.dump());
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(history(admin, "wa-longa").size(), 1u);
}

TEST_F(Chat, RemovingAnOrganisationRemovesItsConversations) {
  const auto doomed = organisation("removida");
  const std::string orgKey = organizationKey(doomed);
  ASSERT_EQ(send(doomed, {{"message", "oi"}, {"conversationId", "d1"}}).status, 200);
  const auto root = svc().login("root@chat.com", "raiz-segura");
  ASSERT_EQ(svc().call("DELETE", "/organizations/" + doomed.user["organizationId"].get<std::string>(), {}, root.token).status, 200);
  EXPECT_EQ(webhook(orgKey, R"({"conversationId":"d1","role":"user","content":"c"})").status, 404);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_->path() / "chat-service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto count = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    sqlite3_bind_text(s, 1, doomed.user["organizationId"].get<std::string>().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  };
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE organization_id = ?"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM conversations c WHERE c.id = m.conversation_id) AND ? IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM users WHERE organization_id = ?"), 0);
  sqlite3_close(db);
}

// A record removed while a request works on it: the store itself removes it at the moment that matters
// (a trigger added to the service's store), and the request answers as for a record that was never there.
TEST_F(Chat, RecordsRemovedMidRequestAreUnknown) {
  struct Case {
    std::string what, trigger;
    std::function<Response()> act;
    long status;
  };
  const auto admin = organisation("corrida");
  const std::string orgKey = organizationKey(admin);
  for (const char* key : {"c1", "c2"}) {
    ASSERT_EQ(webhook(orgKey, json{{"conversationId", key}, {"role", "user"}, {"content", "oi"}}.dump()).status, 200);
  }
  const auto col = svc().addCollaborator(admin, "Col", "col@corrida.com");
  const std::string colId = col.user["id"];
  const std::vector<Case> cases = {
      {"a conversation removed between its change and its re-read",
       "AFTER UPDATE ON conversations WHEN NEW.conversation_key = 'c1' BEGIN DELETE FROM conversations WHERE id = NEW.id; END",
       [&] { return patch(admin, "c1", {{"status", "waiting"}}); }, 404},
      {"a login whose user is removed before its token is stored",
       "BEFORE INSERT ON tokens WHEN NEW.user_id = '" + colId + "' BEGIN DELETE FROM users WHERE id = NEW.user_id; END",
       [&] { return svc().call("POST", "/auth/login", json{{"email", "col@corrida.com"}, {"password", "segredo1"}}); }, 401},
      {"an organisation removed between a change and its re-read",
       "AFTER UPDATE ON conversations WHEN NEW.conversation_key = 'c2' BEGIN DELETE FROM organizations WHERE id = NEW.organization_id; END",
       [&] { return patch(admin, "c2", {{"attendantType", "human"}}); }, 404},
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_->path() / "chat-service.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  for (const auto& c : cases) {
    ASSERT_EQ(sqlite3_exec(db, ("CREATE TRIGGER removal " + c.trigger).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    const auto r = c.act();
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
    EXPECT_TRUE(r.body["message"].is_string()) << c.what;
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER removal", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(db);
  EXPECT_EQ(svc().call("GET", "/settings/latest-version").status, 200);
}

TEST_F(Chat, LogNeverShowsSecrets) {
  const auto admin = organisation("segredos", "standin-key");
  const std::string orgKey = organizationKey(admin);
  ASSERT_EQ(webhook(orgKey, R"({"conversationId":"s","role":"user","content":"c"})").status, 200);
  ASSERT_EQ(send(admin, {{"message", "oi"}, {"conversationId", "s"}}).status, 200);
  std::ifstream in(logFile());
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("chat service starting"), std::string::npos);
  EXPECT_NE(log.find("/davrilon/webhook/***"), std::string::npos);
  for (const std::string& secret : {orgKey, admin.token, std::string("standin-key"), std::string("segredo1"),
                                    std::string("raiz-segura")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows a secret";
  }
}

// The record a request checked is removed before its write: the request gets what one made after the
// removal gets (never a 500, never a 200 for work not done).
TEST_F(Chat, ARequestRacingARemovalIsAnsweredAsALaterOne) {
  const auto root = svc().login("root@chat.com", "raiz-segura");
  struct Case {
    std::string what;
    std::string change;
    std::function<Response()> act;
    long status;
    std::function<void()> nothingDone = [] {};
  };
  const auto assigning = organisation("atribui");
  const auto assignee = svc().addCollaborator(assigning, "Ana", "ana@atribui.com");
  ASSERT_EQ(send(assigning, {{"message", "oi"}, {"conversationId", "c1"}}).status, 200);
  const auto sending = organisation("envia");
  const auto hooked = organisation("gancho-corrida");
  const std::string hookedKey = organizationKey(hooked);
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
       [&] { return patch(assigning, "c1", {{"assignedTo", userId(assignee)}}); }, 400,
       [&] { EXPECT_TRUE(conversation(assigning, "c1")["assignedTo"].is_null()); }},
      {"a message whose organisation is removed", removeOrganization(sending),
       [&] { return send(sending, {{"message", "oi"}, {"conversationId", "c1"}}); },
       401},
      {"a webhook whose organisation is removed", removeOrganization(hooked),
       [&] { return webhook(hookedKey, json{{"conversationId", "w1"}, {"role", "user"}, {"content", "oi"}}.dump()); }, 404},
      {"a collaborator added to an organisation removed during the password's hashing", removeOrganization(hiring),
       [&] {
         return svc().call("POST", "/users", json{{"name", "Bia"}, {"email", "bia@contrata.com"}, {"password", "segredo1"}},
                           hiring.token);
       },
       401,
       [&] { EXPECT_EQ(svc().call("POST", "/auth/login", json{{"email", "bia@contrata.com"}, {"password", "segredo1"}}).status, 401); }},
      {"a profile saved by a user removed", "DELETE FROM users WHERE id = '" + userId(leaving) + "'",
       [&] { return svc().call("PUT", "/users/profile", json{{"name", "Rui Novo"}, {"email", "rui@perfil.com"}}, leaving.token); }, 401},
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
// the second finds its session ended by the first (401), as a change made after the first would, and is
// never told that a password which was correct is wrong.
TEST_F(Chat, OfTwoPasswordChangesAtOnceOneWins) {
  const auto admin = svc().registerOrganization("duas", "adm@duas.com");
  const auto first = svc().login("adm@duas.com", "segredo1");
  const auto second = svc().login("adm@duas.com", "segredo1");
  const auto change = [&](const Service::Login& session, const std::string& password) {
    return [&session, password] {
      return svc().call("PUT", "/users/profile",
                        json{{"name", "Adm"}, {"email", "adm@duas.com"}, {"password", password}, {"currentPassword", "segredo1"}},
                        session.token);
    };
  };
  const auto answers = racing("", {change(first, "senha-da-primeira"), change(second, "senha-da-segunda")});
  std::vector<long> statuses{answers[0].status, answers[1].status};
  std::sort(statuses.begin(), statuses.end());
  ASSERT_EQ(statuses, (std::vector<long>{200, 401})) << answers[0].text << " / " << answers[1].text;
  const bool firstWon = answers[0].status == 200;
  const auto& winner = firstWon ? first : second;
  const auto& loser = firstWon ? second : first;
  const Response later = change(loser, "senha-depois")();
  EXPECT_EQ(later.status, 401) << later.text;
  EXPECT_EQ(answers[firstWon ? 1 : 0].body, later.body);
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
TEST_F(Chat, ASendWhoseOrganisationGoesAfterItsMessageClaimsNothingSaved) {
  const auto root = svc().login("root@chat.com", "raiz-segura");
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
  expectNothingClaimed(send(early, {{"message", "removida ao salvar"}}),
                       "removed as the message is stored");
  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER removal", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // Removed while the platform takes its time, answering the agent's conversation or delivering a
  // message of one served by people.
  for (const std::string attendance : {"bot", "human"}) {
    const auto waiting = organisation("espera-" + attendance);
    ASSERT_EQ(send(waiting, {{"message", "primeira"}, {"conversationId", "e1"}}).status, 200);
    ASSERT_EQ(patch(waiting, "e1", {{"attendantType", attendance}}).status, 200);
    const auto answer = sendWhileThePlatformAnswers(waiting, {{"message", "aguardando resposta"}, {"conversationId", "e1"}}, [&] {
      ASSERT_EQ(svc().call("DELETE", "/organizations/" + orgId(waiting), {}, root.token).status, 200);
    });
    expectNothingClaimed(answer, "removed while the platform answers a conversation of " + attendance);
  }
}

// A collaborator is removed while the agent answers its message: the reply belongs to the conversation
// and is kept for the organisation's other collaborators; the removed one is answered as a later request.
TEST_F(Chat, AReplyOutlivesItsRemovedSender) {
  const auto admin = organisation("saiu");
  const auto leaving = svc().addCollaborator(admin, "Davi", "davi@saiu.com");
  const auto answer = sendWhileThePlatformAnswers(leaving, {{"message", "quem responde?"}, {"conversationId", "s1"}}, [&] {
    ASSERT_EQ(svc().call("DELETE", "/users/" + userId(leaving), {}, admin.token).status, 200);
  });
  const Response later = send(leaving, {{"message", "de novo"}, {"conversationId", "s1"}});
  EXPECT_EQ(answer.status, 401) << answer.text;
  EXPECT_EQ(answer.body["message"], later.body["message"]) << answer.text;
  EXPECT_FALSE(answer.body.contains("_id")) << answer.text;
  const json messages = history(admin, "s1");
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["content"], "quem responde?");
  EXPECT_EQ(messages[1]["role"], "assistant");
}
