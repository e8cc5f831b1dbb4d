// The AI-platform client against the stand-in platform (a real HTTP server on a loopback port).
#include <vyk/ai/client.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using nlohmann::json;
using namespace vyk::ai;

namespace {

class StandIn {
 public:
  StandIn() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    // In the child, the pipe's write end becomes stdout so the parent can read the address line.
    // If exec fails, the child exits with 127 and prints nothing.
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("node", "node", VYK_STANDIN_SCRIPT, "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes its copy of the write end, so fgets sees end of file instead of blocking
    // if the child dies without printing a line.
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[256] = {};
    const bool read = fgets(line, sizeof line, stream) != nullptr;
    fclose(stream);
    const std::string text(line);
    const std::string prefix = "listening on ";
    // The first line must read "listening on <base address>"; anything else fails the suite setup.
    if (!read || text.rfind(prefix, 0) != 0) throw std::runtime_error("stand-in did not start: " + text);
    url_ = text.substr(prefix.size());
    while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
  }
  // Stops the child and reaps it so that no process outlives the tests.
  ~StandIn() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& url() const { return url_; }

  // One control call; answers the status and the parsed body.
  std::pair<long, json> control(const std::string& path, const json* body = nullptr) const {
    CURL* h = curl_easy_init();
    std::string answer, payload = body ? body->dump() : "";
    const std::string address = url_ + path;
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (body) curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    // The unary plus turns the capture-free lambda into a plain function pointer, which libcurl's
    // variadic setopt needs.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    // A body that is not JSON gives a discarded value instead of an exception.
    return {status, json::parse(answer, nullptr, false)};
  }
  json requests() const { return control("/control/requests").second; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

class AiClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new StandIn(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void TearDown() override {
    const json stop_failing = {{"status", nullptr}}, no_delay = {{"ms", 0}};
    standin_->control("/control/fail", &stop_failing);
    standin_->control("/control/delay", &no_delay);
  }

  PlatformRequest request(Mode mode = Mode::reply) const {
    // The values follow PlatformRequest's field order: base address, agent id, key, conversation
    // id, mode, message, contact.
    return {standin_->url(), "agent-1", "standin-key", "conv_1", mode, "olá", {"Maria", "+55 11 99999-0000"}};
  }
  static Client local(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return Client({timeout, true});
  }

  static StandIn* standin_;
};

StandIn* AiClient::standin_ = nullptr;

TEST_F(AiClient, ReplyModeSendsTheContractAndReturnsTheAgentsReply) {
  auto call = request();
  call.base_url += "//";           // trailing slashes are dropped
  call.agent_id = "agent/1 x?#&";  // percent-encoded as one path segment
  const auto result = local().send(call);
  ASSERT_EQ(result.outcome, Outcome::ok) << result.detail;
  EXPECT_EQ(result.reply, "Resposta automática: olá");

  const json last = standin_->requests().back();
  EXPECT_EQ(last["path"], "/agents/agent%2F1%20x%3F%23%26/messages");
  EXPECT_EQ(last["headers"]["authorization"], "Bearer standin-key");
  EXPECT_EQ(last["headers"]["content-type"], "application/json");
  EXPECT_EQ(last["body"], json::parse(R"({"conversationId": "conv_1", "mode": "reply", "message": "olá",
                                          "contact": {"name": "Maria", "phone": "+55 11 99999-0000"}})"));
}

TEST_F(AiClient, DeliverModeSucceedsWithoutReply) {
  const auto result = local().send(request(Mode::deliver));
  ASSERT_EQ(result.outcome, Outcome::ok) << result.detail;
  EXPECT_FALSE(result.reply);
  EXPECT_EQ(standin_->requests().back()["body"]["mode"], "deliver");
}

TEST_F(AiClient, RefusedKeysFailuresAndTimeoutsAreTold) {
  auto wrong_key = request();
  wrong_key.api_key = "not-the-key";
  auto result = local().send(wrong_key);
  EXPECT_EQ(result.outcome, Outcome::key_refused);
  EXPECT_EQ(result.http_status, 401);
  // The refused key must never appear in the log detail.
  EXPECT_EQ(result.detail.find("not-the-key"), std::string::npos);

  // For each forced status, checks the outcome and the recorded status. A 200 without a reply is a
  // failure yet keeps 200.
  for (const auto& [status, outcome] : {std::pair{403, Outcome::key_refused}, std::pair{500, Outcome::platform_failure},
                                        std::pair{404, Outcome::platform_failure}, std::pair{200, Outcome::platform_failure}}) {
    SCOPED_TRACE(status);
    const json fail = {{"status", status}};
    standin_->control("/control/fail", &fail);  // 200 with {"error": ...}: an answer without reply
    result = local().send(request());
    EXPECT_EQ(result.outcome, outcome);
    EXPECT_EQ(result.http_status, status);
  }

  const json stop_failing = {{"status", nullptr}}, slow = {{"ms", 2000}};
  standin_->control("/control/fail", &stop_failing);
  // A 2000 ms delay against a 300 ms client timeout makes the call give up with no status.
  standin_->control("/control/delay", &slow);
  result = local(std::chrono::milliseconds(300)).send(request());
  EXPECT_EQ(result.outcome, Outcome::platform_failure);
  EXPECT_EQ(result.http_status, 0);

  // Nothing listens on a port that was just released.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back. Once the socket
  // is closed, a connect there is refused and must give a platform failure.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  auto unreachable = request();
  unreachable.base_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  EXPECT_EQ(local().send(unreachable).outcome, Outcome::platform_failure);
}

TEST_F(AiClient, AddressRuleRefusesPlainHttpAndNonPublicTargetsBeforeAnyCall) {
  const std::string port = standin_->url().substr(standin_->url().rfind(':') + 1);
  const auto before = standin_->requests().size();
  // This client has no private-hosts option, as in production.
  Client strict({std::chrono::seconds(5), false});
  // Each base address breaks one rule: plain http, a name or literal that is loopback, private,
  // link-local or unspecified, a query, a foreign scheme, or text that does not parse as a URL.
  for (const std::string& base : std::vector<std::string>{
           standin_->url(),  // plain http
           "http://example.com",
           "https://127.0.0.1:" + port,
           "https://localhost:" + port,
           "https://[::1]:" + port,
           "https://[::ffff:127.0.0.1]:" + port,
           "https://10.0.0.8",
           "https://172.20.1.1/v1",
           "https://192.168.1.10",
           "https://169.254.169.254",
           "https://[fe80::1]",
           "https://[fd00::1]",
           "https://0.0.0.0",
           "https://example.com/?x=1",
           "ftp://example.com",
           "not an address",
           "",
       }) {
    SCOPED_TRACE(base);
    auto call = request();
    call.base_url = base;
    EXPECT_EQ(strict.send(call).outcome, Outcome::address_not_allowed);
  }
  // With private hosts allowed, other schemes stay refused.
  auto ftp = request();
  // Allowing private hosts only adds http, so ftp is still refused.
  ftp.base_url = "ftp://127.0.0.1:" + port;
  EXPECT_EQ(local().send(ftp).outcome, Outcome::address_not_allowed);
  EXPECT_EQ(standin_->requests().size(), before);
}

TEST(PublicAddress, ClassifiesAddresses) {
  for (const char* address : {"8.8.8.8", "1.1.1.1", "100.63.255.255", "172.32.0.1", "2001:4860:4860::8888",
                              "::ffff:8.8.8.8", "64:ff9b::808:808"}) {
    EXPECT_TRUE(is_public_address(address)) << address;
  }
  for (const char* address : {"0.0.0.0", "0.1.2.3", "10.1.1.1", "100.64.0.1", "127.0.0.1", "127.255.255.254",
                              "169.254.1.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "224.0.0.1",
                              "255.255.255.255", "::", "::1", "::ffff:10.0.0.1", "::ffff:127.0.0.1",
                              "::127.0.0.1", "64:ff9b::a00:1", "2002:7f00:1::", "fc00::1", "fd12::1", "fe80::1",
                              "febf::1", "fec0::1", "ff02::1", "not-an-ip", ""}) {
    EXPECT_FALSE(is_public_address(address)) << address;
  }
}

}  // namespace
