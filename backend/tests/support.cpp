/*
 * Starts programs as child processes for the tests and talks to them over HTTP. TempDir creates a
 * uniquely named folder and removes it, with everything in it, when destroyed. Child forks and
 * execs a program, reads its first line of standard output to learn its URL, and stops it with
 * SIGTERM when destroyed. Both request overloads go through perform, which makes one libcurl call,
 * collects the body and the header lines, and parses the body as JSON when it can. Service and
 * StandIn each own a Child and build their calls on request, and registerOrganization and
 * addCollaborator end by calling login.
 */
#include "support.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <stdexcept>

namespace vyk::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vyk-service-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the string must be
  // writable. It is kept as the path only once that has succeeded.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor, so anything
  // it could not remove stays on disk.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
  // out carries the child's standard output back to this process. in only gives the child a
  // standard input: both copies of its write end are closed, so a read from it sees end of file.
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is made before the fork: a child of a process whose other threads may
  // hold the allocator's lock must not allocate before it runs the program.
  std::vector<char*> args;
  // execvp takes a null-terminated array of char*, and the const_cast exists only to fit that
  // signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // O_CLOEXEC keeps the log descriptor from leaking into other programs. The dup2 copy made in the
  // child has no such flag, so it survives the exec as standard error.
  const int log = logFile.empty() ? -1 : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = fork();
  // In the child, the pipe ends become standard output and input and every original pipe
  // descriptor is closed. If the exec fails, _exit(127) leaves without running this process's exit
  // handlers or flushing its stdio buffers.
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    if (log >= 0) dup2(log, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(in[0]);
    close(in[1]);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  // The parent keeps only out[0]. Closing its copy of out[1] is what lets fgets return end of file
  // if the child exits before printing anything.
  close(out[1]);
  close(in[0]);
  close(in[1]);
  FILE* stream = fdopen(out[0], "r");
  std::array<char, 512> line{};
  // This blocks until the child prints its first line or closes its output, and reads at most 511
  // characters.
  const bool read = fgets(line.data(), line.size(), stream) != nullptr;
  fclose(stream);
  const std::string text(line.data());
  const std::string prefix = "listening on ";
  // When there is no line, or the line lacks the prefix, the child is stopped and waited for
  // before the throw. A failed exec, for example, prints nothing and then exits with 127.
  if (!read || text.rfind(prefix, 0) != 0) {
    stop();
    throw std::runtime_error(argv[0] + " did not start: " + text);
  }
  url_ = text.substr(prefix.size());
  while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
}

Child::~Child() { stop(); }

int Child::stop() {
  // A pid_ of -1 marks a child that is already stopped or was never forked, so the destructor may
  // call stop again after an explicit stop.
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // The result is the exit code, or the negated signal number when a signal ended the child, e.g.
  // -SIGTERM.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool Response::hasHeader(const std::string& line) const {
  for (const auto& h : headers) {
    // Only the first line.size() characters are compared, ignoring case. So "content-type:
    // application/json" matches a stored "Content-Type: application/json; charset=utf-8".
    if (strncasecmp(h.c_str(), line.c_str(), line.size()) == 0) return true;
  }
  return false;
}

namespace {

// One request through libcurl; `setBody` hands curl the body (nothing for none).
Response perform(const std::string& method, const std::string& url, const std::function<void(CURL*)>& setBody,
                 bool hasBody, const std::string& token, std::vector<std::string> headers) {
  CURL* h = curl_easy_init();
  Response r;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // NOPROXY "*" sends every request straight to its host, ignoring any proxy settings in the
  // environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
  if (hasBody) setBody(h);
  bool typed = false;
  // A caller's own Content-Type, in any letter case, wins; otherwise a body is labelled as JSON.
  for (const auto& hd : headers) typed = typed || strncasecmp(hd.c_str(), "content-type:", 13) == 0;
  if (hasBody && !typed) headers.push_back("Content-Type: application/json");
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  // An empty "Expect:" header stops curl from adding Expect: 100-continue to bodies, so the body
  // is sent without waiting for an interim answer.
  headers.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const auto& hd : headers) list = curl_slist_append(list, hd.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // The unary + turns each captureless lambda into a plain function pointer, which curl's variadic
  // setopt needs. Returning s * n tells curl that every byte was taken.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    // The status line arrives here as well. Every line is stored without its line end, and the
    // empty line that ends the headers is dropped.
    std::string line(d, s * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) static_cast<std::vector<std::string>*>(u)->push_back(line);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  // A refusal may cut the sending of a body short: the answer that arrived counts.
  const CURLcode rc = curl_easy_perform(h);
  // status stays 0 when no answer arrived, so a transfer that failed after an answer still returns
  // that answer.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK && r.status == 0) throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(rc));
  // With the non-throwing parse, a body that is not JSON, an empty one included, is marked
  // discarded and then replaced by null.
  r.body = json::parse(r.text, nullptr, false);
  if (r.body.is_discarded()) r.body = nullptr;
  return r;
}

}  // namespace

Response request(const std::string& method, const std::string& url, const std::optional<std::string>& body,
                 const std::string& token, std::vector<std::string> headers) {
  return perform(
      method, url,
      [&](CURL* h) {
        // body is read only when it has a value, because perform calls setBody only when hasBody
        // is true. The explicit size lets the body contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      },
      body.has_value(), token, std::move(headers));
}

Response request(const std::string& method, const std::string& url, const BodySource& body, const std::string& token,
                 std::vector<std::string> headers) {
  // Without a length, the chunked header makes curl stream the body. With a length,
  // INFILESIZE_LARGE makes it the Content-Length.
  if (!body.length) headers.push_back("Transfer-Encoding: chunked");
  return perform(
      method, url,
      [&](CURL* h) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, +[](char* out, size_t s, size_t n, void* u) -> size_t {
          // curl calls this repeatedly, and a return of 0 ends the body. body is a reference
          // parameter, so it outlives the call to perform.
          return (*static_cast<const BodySource*>(u)).read(out, s * n);
        });
        curl_easy_setopt(h, CURLOPT_READDATA, &body);
        if (body.length) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*body.length));
      },
      true, token, std::move(headers));
}

std::string serviceBinary() {
  // Another build of the service (e.g. an earlier commit's) may be tested in place of this one's.
  const char* other = std::getenv("VYK_SERVICE_BINARY");
  // An unset or empty variable falls back to the path compiled in as VYK_SERVICE_BINARY.
  return other && *other ? other : VYK_SERVICE_BINARY;
}

Service::Service(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs,
                 const std::filesystem::path& logFile)
    : child_(
          [&] {
        // Port 0 lets the service pick a free port, which Child learns from the listening line.
        // extraArgs are appended after the fixed arguments.
        std::vector<std::string> argv{serviceBinary(), "serve", "--host", "127.0.0.1", "--port", "0", "--data-dir",
                                      dataDir.string()};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        return argv;
          }(),
          logFile) {}

Response Service::call(const std::string& method, const std::string& path, const std::optional<json>& body,
                       const std::string& token) const {
  // The JSON is dumped to text here, so request sends it with the default JSON content type.
  return request(method, url() + path, body ? std::optional<std::string>(body->dump()) : std::nullopt, token);
}

Service::Login Service::login(const std::string& email, const std::string& password) const {
  const auto r = call("POST", "/auth/login", json{{"email", email}, {"password", password}});
  if (r.status != 200) throw std::runtime_error("login failed: " + r.text);
  // A 200 answer is taken to carry accessToken and user at the top of its body.
  return {r.body["accessToken"], r.body["user"]};
}

Service::Login Service::registerOrganization(const std::string& name, const std::string& email,
                                             const std::string& password) const {
  const auto r = call("POST", "/organizations/register",
                      json{{"organizationName", name}, {"cpfCnpj", "12.345.678/0001-90"}, {"adminName", "Admin " + name},
                           {"adminEmail", email}, {"adminPassword", password}, {"phone", ""}});
  // Registration answers 201 without a token, so the administrator then logs in with the same
  // credentials.
  if (r.status != 201) throw std::runtime_error("registration failed: " + r.text);
  return login(email, password);
}

Service::Login Service::addCollaborator(const Login& admin, const std::string& name, const std::string& email,
                                        const std::string& password) const {
  const auto r = call("POST", "/users", json{{"email", email}, {"name", name}, {"password", password}, {"role", "USER"}},
                      admin.token);
  if (r.status != 201) throw std::runtime_error("adding a collaborator failed: " + r.text);
  return login(email, password);
}

std::pair<int, std::string> createSuperadmin(const std::filesystem::path& dataDir, const std::string& email,
                                             const std::string& password, const std::string& orgName) {
  const std::string cmd = serviceBinary() + " create-superadmin --data-dir '" + dataDir.string() + "' --email '" +
                          email + "' --name 'Super Admin' --organization '" + orgName + "' 2>&1";
  // The password reaches the command's standard input through a pipe from printf.
  const std::string full = "printf '%s\\n' '" + password + "' | " + cmd;
  FILE* q = popen(full.c_str(), "r");
  std::string out;
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), q)) out += buf.data();
  const int status = pclose(q);
  // pclose answers the shell's wait status, and a run ended by a signal reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The script runs under node on a port it picks. No log file is given, so its standard error is
// inherited.
StandIn::StandIn() : child_({"node", VYK_STANDIN_SCRIPT, "--port", "0"}) {}

// The recorded requests come back as the answer's JSON body, or null when the answer is not JSON.
json StandIn::requests() const { return request("GET", url() + "/control/requests").body; }

void StandIn::failWith(const json& status) const {
  request("POST", url() + "/control/fail", json{{"status", status}}.dump());
}

void StandIn::delay(int ms) const { request("POST", url() + "/control/delay", json{{"ms", ms}}.dump()); }

}  // namespace vyk::test
