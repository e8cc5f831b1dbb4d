// Login, organisations, users and releases against the real service on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support.hpp"

using namespace vyk::test;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a multipart body with a single file part under `field`, ending with the closing boundary
// `--boundary--`. The odd-upload table below hands it wrong field names or empty content to get
// malformed requests.
std::string multipart(const std::string& boundary, const std::string& field, const std::string& fileName,
                      const std::string& content) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

}  // namespace

// All the tests of this fixture share one data directory and one running service, so each test
// uses its own organisation names and e-mail addresses to keep clear of the others.
class Accounts : public ::testing::Test {
 protected:
  // Creates the superadmin through `createSuperadmin` before the service starts. The service gets
  // a JSON body limit of 8192 bytes, an upload limit of 65536 bytes and a public address ending in
  // "/base/". Later tests rely on those three numbers.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto [code, out] = createSuperadmin(dir_->path(), "root@servico.com", "raiz-segura");
    ASSERT_EQ(code, 0) << out;
    ASSERT_NE(out.find("SUPERADMIN"), std::string::npos);
    // The output must report the SUPERADMIN role without ever echoing the password.
    ASSERT_EQ(out.find("raiz-segura"), std::string::npos);
    service_ = new Service(dir_->path(), {"--max-body-size", "8192", "--max-upload-size", "65536",
                                          "--public-url", "https://chat.example.com/base/"});
  }
  // Stops the service before the directory is deleted, and expects exit code 0.
  static void TearDownTestSuite() {
    EXPECT_EQ(service_->stop(), 0);
    delete service_;
    delete dir_;
  }
  static const Service& svc() { return *service_; }
  static Service::Login superadmin() { return svc().login("root@servico.com", "raiz-segura"); }

  static TempDir* dir_;
  static Service* service_;
};
// Out-of-class definitions of the shared static pointers. SetUpTestSuite fills them and
// TearDownTestSuite frees them.
TempDir* Accounts::dir_ = nullptr;
Service* Accounts::service_ = nullptr;

TEST_F(Accounts, SignUpAndLoginGiveTheSessionUser) {
  const auto r = svc().call("POST", "/organizations/register",
                            json{{"organizationName", "Padaria"}, {"cpfCnpj", "123"}, {"adminName", "Paula"},
                                 {"adminEmail", "paula@padaria.com"}, {"adminPassword", "segredo1"}, {"phone", ""}});
  ASSERT_EQ(r.status, 201) << r.text;
  const auto login = svc().call("POST", "/auth/login", json{{"email", "paula@padaria.com"}, {"password", "segredo1"}});
  ASSERT_EQ(login.status, 200);
  // The access token's length is pinned at exactly 43 characters.
  EXPECT_EQ(login.body["accessToken"].get<std::string>().size(), 43u);
  const auto& user = login.body["user"];
  EXPECT_EQ(user["name"], "Paula");
  EXPECT_EQ(user["email"], "paula@padaria.com");
  EXPECT_EQ(user["role"], "ADMIN");
  EXPECT_TRUE(user["id"].is_string());
  const auto org = svc().call("GET", "/organizations/my-org", {}, login.body["accessToken"]);
  // The organisation returned under "_id" must be the same one named by the session user's
  // organizationId.
  EXPECT_EQ(org.body["_id"], user["organizationId"]);
  EXPECT_EQ(org.body["name"], "Padaria");
  EXPECT_GE(org.body["organizationKey"].get<std::string>().size(), 43u);

  // Wrong password, unknown user: 401 with a message. Duplicate e-mail: 409. Short password: 400.
  for (const auto& [email, password] : {std::pair{"paula@padaria.com", "errada12"}, {"ninguem@x.com", "segredo1"}}) {
    // A wrong password and an unknown address must both give 401 with a non-empty message.
    const auto bad = svc().call("POST", "/auth/login", json{{"email", email}, {"password", password}});
    EXPECT_EQ(bad.status, 401);
    EXPECT_FALSE(bad.body["message"].get<std::string>().empty());
  }
  // The address differs from the registered one only in letter case. Addresses are compared
  // without regard to case, so registration must fail with 409.
  auto again = json{{"organizationName", "Outra"}, {"cpfCnpj", "9"}, {"adminName", "P"}, {"adminEmail", "PAULA@padaria.com"},
                    {"adminPassword", "segredo1"}};
  EXPECT_EQ(svc().call("POST", "/organizations/register", again).status, 409);
  again["adminEmail"] = "nova@padaria.com";
  // A five-character password. The 400 answer's message must name the number 6.
  again["adminPassword"] = "12345";
  const auto shortPw = svc().call("POST", "/organizations/register", again);
  EXPECT_EQ(shortPw.status, 400);
  EXPECT_NE(shortPw.body["message"].get<std::string>().find("6"), std::string::npos);
}

TEST_F(Accounts, AiSettingsKeepTheKeySecret) {
  const auto admin = svc().registerOrganization("Chaves", "admin@chaves.com");
  const std::string key = "sk-live-0123456789abcdef";
  // Every save in this test goes to the same endpoint with the same admin's token.
  auto save = [&](const json& body) { return svc().call("PUT", "/organizations/my-org/gpt-settings", body, admin.token); };
  ASSERT_EQ(save({{"davrilonApiKey", key}, {"davrilonAgentId", "agente-1"}, {"davrilonBaseUrl", "https://api.example.com/v2"}}).status, 200);
  auto org = svc().call("GET", "/organizations/my-org", {}, admin.token);
  const std::string masked = org.body["maskedApiKey"];
  // The mask keeps the first and last four characters and puts eight bullets between them:
  // "sk-live-0123456789abcdef" gives "sk-l", eight bullets, "cdef".
  EXPECT_EQ(masked, "sk-l••••••••cdef");
  EXPECT_EQ(org.body["davrilonAgentId"], "agente-1");
  EXPECT_EQ(org.body["davrilonBaseUrl"], "https://api.example.com/v2");
  // The organisation answer may carry the mask but never the key itself.
  EXPECT_EQ(org.text.find(key), std::string::npos);
  // Neither the store nor its log holds the key in the clear.
  for (const char* f : {"chat-service.db", "chat-service.db-wal"}) {
    // The store runs in write-ahead-log mode, so both the database file and its log are searched
    // for the plain key.
    EXPECT_EQ(readFile(dir_->path() / f).find(key), std::string::npos) << f;
  }

  // The masked value given back keeps the key; a new value replaces it; an empty one keeps it.
  ASSERT_EQ(save({{"davrilonApiKey", masked}, {"davrilonAgentId", "agente-2"}, {"davrilonBaseUrl", ""}}).status, 200);
  // The masked value sent back is treated as "unchanged": the mask stays and only the agent id
  // moves to "agente-2".
  org = svc().call("GET", "/organizations/my-org", {}, admin.token);
  EXPECT_EQ(org.body["maskedApiKey"], masked);
  EXPECT_EQ(org.body["davrilonAgentId"], "agente-2");
  ASSERT_EQ(save({{"davrilonApiKey", "outra-chave-muito-longa-9999"}, {"davrilonAgentId", "a"}}).status, 200);
  // A new key gets a new mask by the same rule: "outra-chave-muito-longa-9999" gives "outr", eight
  // bullets, "9999".
  EXPECT_EQ(svc().call("GET", "/organizations/my-org", {}, admin.token).body["maskedApiKey"], "outr••••••••9999");
  ASSERT_EQ(save({{"davrilonApiKey", ""}, {"davrilonAgentId", "a"}}).status, 200);
  // An empty key field leaves the stored key, and therefore its mask, as it was.
  EXPECT_EQ(svc().call("GET", "/organizations/my-org", {}, admin.token).body["maskedApiKey"], "outr••••••••9999");
  // The first key's mask, from a window loaded before the change, is no key: refused, the key stays.
  const auto stale = save({{"davrilonApiKey", masked}, {"davrilonAgentId", "a"}});
  // Only the current mask counts as "unchanged". The first key's mask is refused with a message
  // containing "mascarada", and the second key is kept.
  EXPECT_EQ(stale.status, 400);
  EXPECT_NE(stale.body["message"].get<std::string>().find("mascarada"), std::string::npos) << stale.text;
  EXPECT_EQ(svc().call("GET", "/organizations/my-org", {}, admin.token).body["maskedApiKey"], "outr••••••••9999");

  // Addresses the service must not fetch, and a missing agent id.
  for (const char* url : {"http://api.example.com", "https://127.0.0.1:9000", "https://10.0.0.5/v2", "https://localhost"}) {
    // Plain http, a loopback IP with a port, a private 10.x address and localhost must each be
    // refused with 400.
    const auto r = save({{"davrilonApiKey", ""}, {"davrilonAgentId", "a"}, {"davrilonBaseUrl", url}});
    EXPECT_EQ(r.status, 400) << url;
  }
  // An agent id made only of a space counts as missing.
  EXPECT_EQ(save({{"davrilonApiKey", ""}, {"davrilonAgentId", " "}}).status, 400);
}

TEST_F(Accounts, CollaboratorsAndProfile) {
  const auto admin = svc().registerOrganization("Equipe", "chefe@equipe.com");
  auto add = [&](const json& body) { return svc().call("POST", "/users", body, admin.token); };
  const auto created = add({{"email", "joao@equipe.com"}, {"name", "João"}, {"password", "segredo1"}, {"role", "USER"}});
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(add({{"email", "joao@equipe.com"}, {"name", "J"}, {"password", "segredo1"}, {"role", "USER"}}).status, 409);
  // An organisation administrator may not create another ADMIN: 403.
  EXPECT_EQ(add({{"email", "adm@equipe.com"}, {"name", "A"}, {"password", "segredo1"}, {"role", "ADMIN"}}).status, 403);
  EXPECT_EQ(add({{"email", "curta@equipe.com"}, {"name", "C"}, {"password", "12345"}, {"role", "USER"}}).status, 400);

  const auto list = svc().call("GET", "/users", {}, admin.token);
  // Users are listed oldest first, so the registering admin comes before João.
  ASSERT_EQ(list.body.size(), 2u);
  EXPECT_EQ(list.body[0]["role"], "ADMIN");
  EXPECT_EQ(list.body[1]["email"], "joao@equipe.com");
  // User listings never expose the password hash.
  EXPECT_FALSE(list.body[1].contains("passwordHash"));

  // An administrator cannot be removed; a collaborator can, and its token ends with it.
  const auto joao = svc().login("joao@equipe.com", "segredo1");
  // Administrators cannot be deleted, even by themselves.
  EXPECT_EQ(svc().call("DELETE", "/users/" + admin.user["id"].get<std::string>(), {}, admin.token).status, 403);
  EXPECT_EQ(svc().call("DELETE", "/users/" + created.body["_id"].get<std::string>(), {}, admin.token).status, 200);
  // The second delete of the same id finds nothing: 404.
  EXPECT_EQ(svc().call("DELETE", "/users/" + created.body["_id"].get<std::string>(), {}, admin.token).status, 404);
  // Deleting a user removes its tokens too, so João's earlier session is now refused.
  EXPECT_EQ(svc().call("GET", "/chat/conversations", {}, joao.token).status, 401);

  // Profile: a wrong current password is 400, never 401, and the session goes on.
  const auto otherSession = svc().login("chefe@equipe.com", "segredo1");
  // Every profile call below is made with the admin's first token.
  auto profile = [&](const json& body) { return svc().call("PUT", "/users/profile", body, admin.token); };
  const auto wrong = profile({{"name", "Chefe"}, {"email", "chefe@equipe.com"}, {"password", "nova-senha"}, {"currentPassword", "errada"}});
  // A wrong current password is a 400, and the next line checks that the calling session stays
  // valid.
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(svc().call("GET", "/users", {}, admin.token).status, 200);
  const auto ok = profile({{"name", "Chefe Novo"}, {"email", "novo@equipe.com"}, {"password", "nova-senha"}, {"currentPassword", "segredo1"}});
  ASSERT_EQ(ok.status, 200) << ok.text;
  // The profile answer holds exactly these five members, with the new name and address and no
  // password hash.
  EXPECT_EQ(ok.body, (json{{"id", admin.user["id"]}, {"name", "Chefe Novo"}, {"email", "novo@equipe.com"}, {"role", "ADMIN"},
                           {"organizationId", admin.user["organizationId"]}}));
  EXPECT_NO_THROW(svc().login("novo@equipe.com", "nova-senha"));
  // The new password ends the other sessions of the old one; the session that changed it goes on.
  EXPECT_EQ(svc().call("GET", "/users", {}, otherSession.token).status, 401);
  EXPECT_EQ(svc().call("GET", "/users", {}, admin.token).status, 200);
  // A profile saved without a new password ends no session.
  const auto third = svc().login("novo@equipe.com", "nova-senha");
  // A profile saved without a password field revokes nothing, so the freshly opened third session
  // keeps working.
  ASSERT_EQ(profile({{"name", "Chefe"}, {"email", "novo@equipe.com"}}).status, 200);
  EXPECT_EQ(svc().call("GET", "/users", {}, third.token).status, 200);
  // Addresses are unique across the whole service, so taking the superadmin's address is a 409
  // even from another organisation.
  EXPECT_EQ(profile({{"name", "X"}, {"email", "root@servico.com"}}).status, 409);
}

TEST_F(Accounts, SuperadminManagesOrganizations) {
  const auto root = superadmin();
  EXPECT_EQ(root.user["role"], "SUPERADMIN");
  // Only a superadmin may create an organisation together with its first administrator.
  ASSERT_EQ(svc().call("POST", "/organizations/superadmin-create",
                       json{{"organizationName", "Filial"}, {"cpfCnpj", "abc"}, {"adminName", "F"},
                            {"adminEmail", "f@filial.com"}, {"adminPassword", "inicial1"}},
                       root.token).status, 201);
  const auto all = svc().call("GET", "/organizations/all", {}, root.token);
  std::string filialId, ownId;
  // Picks the new "Filial" organisation and the superadmin's own one out of the full listing by
  // name and id.
  for (const auto& o : all.body) {
    if (o["name"] == "Filial") filialId = o["_id"];
    if (o["_id"] == root.user["organizationId"]) ownId = o["_id"];
  }
  ASSERT_FALSE(filialId.empty());
  ASSERT_FALSE(ownId.empty());
  // The all-organisations listing leaves out even the masked API key.
  EXPECT_EQ(all.text.find("maskedApiKey"), std::string::npos);

  // Resetting the administrator's password: the old password and its sessions end.
  const auto filialAdmin = svc().login("f@filial.com", "inicial1");
  // An empty update changes nothing, so the Filial admin's session stays valid.
  EXPECT_EQ(svc().call("PUT", "/organizations/" + filialId, json::object(), root.token).status, 200);
  EXPECT_EQ(svc().call("GET", "/users", {}, filialAdmin.token).status, 200);
  // Resetting the admin password ends that admin's sessions, and the old password stops working.
  EXPECT_EQ(svc().call("PUT", "/organizations/" + filialId, json{{"resetAdminPassword", "trocada1"}}, root.token).status, 200);
  EXPECT_EQ(svc().call("GET", "/users", {}, filialAdmin.token).status, 401);
  EXPECT_EQ(svc().call("POST", "/auth/login", json{{"email", "f@filial.com"}, {"password", "inicial1"}}).status, 401);
  const auto renewed = svc().login("f@filial.com", "trocada1");

  // Removal takes the users with it; the superadmin's own organisation cannot be removed.
  EXPECT_EQ(svc().call("DELETE", "/organizations/" + ownId, {}, root.token).status, 403);
  // Deleting the organisation takes its users and their tokens with it.
  EXPECT_EQ(svc().call("DELETE", "/organizations/" + filialId, {}, root.token).status, 200);
  // The session opened with the reset password is now refused, and so is a fresh login with it.
  EXPECT_EQ(svc().call("GET", "/users", {}, renewed.token).status, 401);
  EXPECT_EQ(svc().call("POST", "/auth/login", json{{"email", "f@filial.com"}, {"password", "trocada1"}}).status, 401);
  EXPECT_EQ(svc().call("DELETE", "/organizations/" + filialId, {}, root.token).status, 404);
  // After removal, both delete and update of the same id answer 404.
  EXPECT_EQ(svc().call("PUT", "/organizations/" + filialId, json::object(), root.token).status, 404);
}

TEST_F(Accounts, RolesAreCheckedOnEveryEndpoint) {
  const auto admin = svc().registerOrganization("Papeis", "adm@papeis.com");
  const auto user = svc().addCollaborator(admin, "Col", "col@papeis.com");
  // The admin's own organisation id serves as the target of the superadmin-only routes, so a
  // wrongly granted call would hit a real organisation.
  const std::string someId = admin.user["organizationId"];
  struct Call {
    const char* method;
    std::string path;
    json body;
    bool userRefused;   // 403 for a collaborator
    bool adminRefused;  // 403 for an organisation administrator
  };
  const json orgBody{{"organizationName", "N"}, {"cpfCnpj", "1"}, {"adminName", "N"}, {"adminEmail", "n@n.com"}, {"adminPassword", "segredo1"}};
  // When adminRefused is false, the row is never sent with the admin's token. The collaborator's
  // delete and the POST /users therefore never run as the admin, and the user count below stays at
  // two.
  const std::vector<Call> calls = {
      {"GET", "/organizations/my-org", nullptr, true, false},
      {"PUT", "/organizations/my-org/gpt-settings", {{"davrilonApiKey", ""}, {"davrilonAgentId", "a"}}, true, false},
      {"POST", "/users", {{"email", "z@papeis.com"}, {"name", "Z"}, {"password", "segredo1"}, {"role", "USER"}}, true, false},
      {"DELETE", "/users/" + user.user["id"].get<std::string>(), nullptr, true, false},
      {"GET", "/organizations/all", nullptr, true, true},
      {"POST", "/organizations/superadmin-create", orgBody, true, true},
      {"PUT", "/organizations/" + someId, json::object(), true, true},
      {"DELETE", "/organizations/" + someId, nullptr, true, true},
      {"POST", "/settings/release", {{"version", "9"}, {"downloadUrl", "https://x.com/a.exe"}, {"notes", ""}, {"mandatory", false}}, true, true},
      {"POST", "/settings/upload-release", nullptr, true, true},
  };
  for (const auto& c : calls) {
    // A null body in the table means the request is sent with no body at all.
    const auto body = c.body.is_null() ? std::optional<json>() : std::optional<json>(c.body);
    // Each route gives 401 both with no token and with a malformed token, before any role check.
    EXPECT_EQ(svc().call(c.method, c.path, body).status, 401) << c.method << " " << c.path;
    EXPECT_EQ(svc().call(c.method, c.path, body, "not-a-token").status, 401) << c.method << " " << c.path;
    if (c.userRefused) EXPECT_EQ(svc().call(c.method, c.path, body, user.token).status, 403) << c.method << " " << c.path;
    if (c.adminRefused) EXPECT_EQ(svc().call(c.method, c.path, body, admin.token).status, 403) << c.method << " " << c.path;
  }
  // Everything a collaborator may do.
  for (const char* path : {"/users", "/chat/conversations", "/chat/attendants", "/settings/latest-version"}) {
    // These are the GET routes a collaborator may call; each must answer 200. The line after
    // checks that the refused calls above created or removed no user.
    EXPECT_EQ(svc().call("GET", path, {}, user.token).status, 200) << path;
  }
  // Nothing of that was carried out.
  EXPECT_EQ(svc().call("GET", "/users", {}, admin.token).body.size(), 2u);
}

TEST_F(Accounts, AnotherOrganisationsIdsAreUnknown) {
  const auto a = svc().registerOrganization("Alfa", "adm@alfa.com");
  const auto b = svc().registerOrganization("Beta", "adm@beta.com");
  const auto bUser = svc().addCollaborator(b, "Bia", "bia@beta.com");
  const std::string bUserId = bUser.user["id"];
  // Another organisation's user id is answered as unknown (404), not as forbidden.
  EXPECT_EQ(svc().call("DELETE", "/users/" + bUserId, {}, a.token).status, 404);
  EXPECT_EQ(svc().call("GET", "/users", {}, b.token).body.size(), 2u);
  const auto aUsers = svc().call("GET", "/users", {}, a.token);
  EXPECT_EQ(aUsers.text.find("bia@beta.com"), std::string::npos);
  EXPECT_EQ(svc().call("GET", "/organizations/my-org", {}, a.token).body["name"], "Alfa");
  // Percent-encoded ids are decoded once: an encoded id of the own organisation works.
  const auto aUser = svc().addCollaborator(a, "Ana", "ana@alfa.com");
  std::string encoded;
  // Percent-encodes every character of the id with the hex digit table, high nibble first. A
  // character '6' (0x36) becomes "%36", so the whole path segment arrives encoded.
  for (char c : aUser.user["id"].get<std::string>()) encoded += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
  // Success shows the service decodes the segment once and finds the user.
  EXPECT_EQ(svc().call("DELETE", "/users/" + encoded, {}, a.token).status, 200);
}

TEST_F(Accounts, ReleasesAreUploadedPublishedAndServed) {
  const auto root = superadmin();
  const auto before = svc().call("GET", "/settings/latest-version");
  // Even before this test publishes anything, the latest-version answer is a JSON object.
  EXPECT_TRUE(before.body.is_object());

  // The explicit length 15 keeps the bytes after the embedded NUL: "MZ", the NUL, \x01 and "
  // instalador".
  const std::string content = std::string("MZ\0\x01 instalador", 15);
  // The file name has a space, a dot inside it and an upper-case extension.
  const auto up = request("POST", svc().url() + "/settings/upload-release", multipart("b0und", "file", "Setup 1.2.EXE", content),
                          root.token, {"Content-Type: multipart/form-data; boundary=b0und"});
  ASSERT_EQ(up.status, 200) << up.text;
  const std::string downloadUrl = up.body["downloadUrl"];
  const std::string prefix = "https://chat.example.com/base/uploads/";
  // rfind with position 0 checks for a prefix. The link must start under the configured public
  // address, including its "/base/" path.
  ASSERT_EQ(downloadUrl.rfind(prefix, 0), 0u) << downloadUrl;
  // The stored name ends in a lower-case ".exe" even though the upload's extension was upper case.
  EXPECT_EQ(downloadUrl.substr(downloadUrl.size() - 4), ".exe");
  const auto file = request("GET", svc().url() + "/uploads/" + downloadUrl.substr(prefix.size()));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.text, content);
  // An encoded "../" path must not reach the database file next to the uploads.
  EXPECT_EQ(request("GET", svc().url() + "/uploads/..%2Fchat-service.db").status, 404);

  // Odd uploads.
  struct Odd {
    std::string contentType, body;
    long status;
  };
  // These odd uploads are, in order: the wrong field name, an empty file, a part with no closing
  // boundary, a content type without a boundary, a JSON body, 70000 bytes over the 65536 upload
  // limit, and 16 MiB.
  const std::vector<Odd> odd = {
      {"multipart/form-data; boundary=b0und", multipart("b0und", "arquivo", "a.exe", "x"), 400},
      {"multipart/form-data; boundary=b0und", multipart("b0und", "file", "a.exe", ""), 400},
      {"multipart/form-data; boundary=b0und", "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nabc", 400},
      {"multipart/form-data", multipart("b0und", "file", "a.exe", "x"), 400},
      {"application/json", "{}", 400},
      {"multipart/form-data; boundary=b0und", multipart("b0und", "file", "big.exe", std::string(70000, 'x')), 413},
      // Far more than the socket buffers hold: the answer must still reach the client.
      {"multipart/form-data; boundary=b0und", multipart("b0und", "file", "huge.exe", std::string(16 << 20, 'x')), 413},
  };
  for (const auto& o : odd) {
    // Only the first 80 bytes of each failing body go into the failure message.
    EXPECT_EQ(request("POST", svc().url() + "/settings/upload-release", o.body, root.token, {"Content-Type: " + o.contentType}).status,
              o.status) << o.body.substr(0, 80);
  }

  const json release{{"version", "1.2.0"}, {"downloadUrl", downloadUrl}, {"notes", "Correções"}, {"mandatory", true}};
  // A published release is served back unchanged by the public latest-version route.
  ASSERT_EQ(svc().call("POST", "/settings/release", release, root.token).status, 200);
  EXPECT_EQ(svc().call("GET", "/settings/latest-version").body, release);
  // A download address that is not a URL, and a mandatory flag given as a string, are both 400.
  EXPECT_EQ(svc().call("POST", "/settings/release", json{{"version", "1"}, {"downloadUrl", "nao-e-url"}}, root.token).status, 400);
  EXPECT_EQ(svc().call("POST", "/settings/release", json{{"version", "1"}, {"downloadUrl", downloadUrl}, {"mandatory", "sim"}}, root.token).status, 400);
  // Neither refused publish replaced the stored release.
  EXPECT_EQ(svc().call("GET", "/settings/latest-version").body, release);
}

TEST(LargeUpload, ReleaseFilesAboveAMegabyteAreAcceptedUpToTheUploadLimit) {
  TempDir dir;
  ASSERT_EQ(createSuperadmin(dir.path(), "root@grande.com", "raiz-segura").first, 0);
  // This test runs its own service with a 4000000-byte upload limit and no body limit option.
  Service svc(dir.path(), {"--max-upload-size", "4000000"});
  const auto root = svc.login("root@grande.com", "raiz-segura");
  // 3 << 20 is 3145728 bytes: above a megabyte and below the 4000000 limit.
  std::string content(3 << 20, '\0');
  // Fills the file with a non-repeating-byte pattern of period 251, e.g. byte 40 is 280 % 251 =
  // 29, so a dropped or shifted chunk changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto up = request("POST", svc.url() + "/settings/upload-release", multipart("b0und", "file", "setup.exe", content),
                          root.token, {"Content-Type: multipart/form-data; boundary=b0und"});
  ASSERT_EQ(up.status, 200) << up.text;
  const std::string downloadUrl = up.body["downloadUrl"];
  // The returned download link is fetched as given and must yield the exact bytes uploaded.
  EXPECT_EQ(request("GET", downloadUrl).text, content);
  // A JSON body keeps its own, smaller limit.
  EXPECT_EQ(request("POST", svc.url() + "/users", std::string(2 << 20, ' '), root.token).status, 413);
}

TEST_F(Accounts, BadBodiesGetClearMessages) {
  const auto admin = svc().registerOrganization("Entrada", "adm@entrada.com");
  struct Case {
    const char* method;
    const char* path;
    std::string body;
  };
  // The bodies are, in order: broken JSON, an array, a wrong member type, a missing password,
  // missing members, an address without "@", a numeric key, an empty name, a profile without an
  // address, and an empty body.
  const std::vector<Case> cases = {
      {"POST", "/auth/login", "{não é json"},
      {"POST", "/auth/login", "[1,2]"},
      {"POST", "/auth/login", R"({"email": 5, "password": "x"})"},
      {"POST", "/auth/login", R"({"email": "a@b.com"})"},
      {"POST", "/organizations/register", R"({"organizationName": "X"})"},
      {"POST", "/organizations/register", R"({"organizationName": "X", "cpfCnpj": "1", "adminName": "A", "adminEmail": "sem-arroba", "adminPassword": "segredo1"})"},
      {"PUT", "/organizations/my-org/gpt-settings", R"({"davrilonApiKey": 1, "davrilonAgentId": "a"})"},
      {"POST", "/users", R"({"email": "u@entrada.com", "name": "", "password": "segredo1"})"},
      {"PUT", "/users/profile", R"({"name": "N"})"},
      {"PUT", "/users/profile", ""},
  };
  for (const auto& c : cases) {
    // Sent raw rather than through call(), so the malformed text reaches the service as written.
    const auto r = request(c.method, svc().url() + c.path, c.body, admin.token);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    // Every 400 must come as a JSON object with a non-empty message.
    EXPECT_TRUE(r.body.is_object() && r.body["message"].is_string() && !r.body["message"].get<std::string>().empty()) << r.text;
  }
  // The serialized 10000-character name exceeds the fixture's 8192-byte body limit, so the size
  // refusal comes before any check of the content.
  const auto big = request("POST", svc().url() + "/users", json{{"name", std::string(10000, 'x')}}.dump(), admin.token);
  EXPECT_EQ(big.status, 413);
  EXPECT_TRUE(big.body["message"].is_string());
  EXPECT_EQ(svc().call("GET", "/nada").status, 404);
}

TEST_F(Accounts, CrossOriginCallsAreAllowed) {
  // A preflight from a custom-scheme origin for PATCH on a path with an encoded space must get 204
  // with the three allow headers.
  const auto pre = request("OPTIONS", svc().url() + "/chat/conversations/conv%201", std::nullopt, "",
                           {"Origin: vyk://localhost", "Access-Control-Request-Method: PATCH",
                            "Access-Control-Request-Headers: authorization, content-type"});
  EXPECT_EQ(pre.status, 204);
  EXPECT_TRUE(pre.hasHeader("Access-Control-Allow-Origin: *"));
  EXPECT_TRUE(pre.hasHeader("Access-Control-Allow-Headers: Authorization, Content-Type"));
  EXPECT_TRUE(pre.hasHeader("Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS"));
  // Even a failed call carries the allow-origin header.
  const auto failed = request("POST", svc().url() + "/auth/login", "{}", "", {"Origin: vyk://localhost"});
  EXPECT_TRUE(failed.hasHeader("Access-Control-Allow-Origin: *"));
}

TEST(Restart, KeepsEverythingAndTokensExpire) {
  TempDir dir;
  std::string token, masked;
  {
    // The token lifetime is set to 3 * kTimeScale so the expiry wait at the end stays short.
    Service svc(dir.path(), {"--token-ttl", std::to_string(3 * kTimeScale)});
    const auto admin = svc.registerOrganization("Persistente", "adm@persist.com");
    token = admin.token;
    ASSERT_EQ(svc.call("PUT", "/organizations/my-org/gpt-settings",
                       json{{"davrilonApiKey", "chave-persistente-12345"}, {"davrilonAgentId", "ag"}}, token).status, 200);
    masked = svc.call("GET", "/organizations/my-org", {}, token).body["maskedApiKey"];
    svc.addCollaborator(admin, "Col", "col@persist.com");
    // The first service must exit cleanly before a second one opens the same directory.
    EXPECT_EQ(svc.stop(), 0);
  }
  Service svc(dir.path(), {"--token-ttl", std::to_string(3 * kTimeScale)});
  // A token issued before the restart is still accepted, so tokens and the sealed key survive on
  // disk.
  const auto org = svc.call("GET", "/organizations/my-org", {}, token);
  ASSERT_EQ(org.status, 200);
  EXPECT_EQ(org.body["maskedApiKey"], masked);
  EXPECT_EQ(svc.call("GET", "/users", {}, token).body.size(), 2u);
  EXPECT_NO_THROW(svc.login("col@persist.com", "segredo1"));
  // The token expires on its own (bounded wait).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15 * kTimeScale);
  long status = 200;
  while (status == 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    status = svc.call("GET", "/users", {}, token).status;
  }
  EXPECT_EQ(status, 401);
}
