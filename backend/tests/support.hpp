#pragma once
// Test support: the real chat service and the stand-in AI platform as child processes on loopback
// ports with temporary folders, and a small HTTP client.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vyk::test {

using nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // a build with the sanitizers (tests and service alike)
#else
constexpr bool kSanitized = false;
#endif
// Lifetimes and waits that a test sets for the service are stretched by this: an instrumented,
// unoptimised service on a busy machine is several times slower than a release build.
constexpr int kTimeScale = kSanitized ? 4 : 1;

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program that prints "listening on URL" on its standard output once it serves.
class Child {
 public:
  // `logFile`: where its standard error goes (inherited when empty).
  explicit Child(const std::vector<std::string>& argv, const std::filesystem::path& logFile = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then the exit code (or -signal).
  int stop();

 private:
  pid_t pid_ = -1;
  std::string url_;
};

struct Response {
  long status = 0;
  json body;         // null when the body is not JSON
  std::string text;  // the raw body
  std::vector<std::string> headers;
  bool hasHeader(const std::string& line) const;
};

// One request; `body` is sent as given (JSON callers dump() it), with Content-Type application/json
// unless `headers` names another.
Response request(const std::string& method, const std::string& url, const std::optional<std::string>& body = {},
                 const std::string& token = "", std::vector<std::string> headers = {});

// A request body made piece by piece, never held whole: `read` fills at most `room` bytes at `out` and
// answers how many (0 ends the body). Without a length the body is sent chunked.
struct BodySource {
  std::function<std::size_t(char* out, std::size_t room)> read;
  std::optional<std::uint64_t> length;
};
Response request(const std::string& method, const std::string& url, const BodySource& body, const std::string& token = "",
                 std::vector<std::string> headers = {});

// The service executable: this build's, or the one VYK_SERVICE_BINARY names.
std::string serviceBinary();

// The chat service on a free loopback port with `dataDir` (kept by the caller, so it can restart).
class Service {
 public:
  // `logFile`: where the service's log goes (the test's own standard error when empty).
  explicit Service(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs = {},
                   const std::filesystem::path& logFile = {});
  const std::string& url() const { return child_.url(); }
  pid_t pid() const { return child_.pid(); }
  int stop() { return child_.stop(); }

  Response call(const std::string& method, const std::string& path, const std::optional<json>& body = {},
                const std::string& token = "") const;

  // Registers an organisation with its administrator and logs the administrator in; answers the token.
  struct Login {
    std::string token;
    json user;
  };
  Login registerOrganization(const std::string& name, const std::string& email,
                             const std::string& password = "segredo1") const;
  Login login(const std::string& email, const std::string& password) const;
  // Adds a collaborator ("USER") to the administrator's organisation and logs it in.
  Login addCollaborator(const Login& admin, const std::string& name, const std::string& email,
                        const std::string& password = "segredo1") const;

 private:
  Child child_;
};

// Runs `create-superadmin` on `dataDir`; answers its exit code and output.
std::pair<int, std::string> createSuperadmin(const std::filesystem::path& dataDir, const std::string& email,
                                             const std::string& password, const std::string& orgName = "Operação");

// The stand-in AI platform.
class StandIn {
 public:
  StandIn();
  const std::string& url() const { return child_.url(); }
  json requests() const;
  void failWith(const json& status) const;
  void delay(int ms) const;

 private:
  Child child_;
};

}  // namespace vyk::test
