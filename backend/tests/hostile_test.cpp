// The service under hostile and awkward use: callers refused before their bodies, uploads streamed to
// disk within a fixed memory, slow and silent clients, descriptors running out, and logins whose time
// must not tell which addresses have accounts. The real service on a loopback port.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "support.hpp"

using namespace vyk::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A raw connection, for what no well-behaved client sends; from another loopback address when asked.
class RawConnection {
 public:
  explicit RawConnection(const std::string& url, const char* from = nullptr)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (from) {
      ::inet_pton(AF_INET, from, &addr.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("cannot bind to " + std::string(from));
    }
    addr.sin_port = htons(static_cast<std::uint16_t>(portOf(url)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot connect to " + url);
    }
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct Received {
    std::string bytes;
    bool closed = false;  // the service closed the connection
  };
  // What arrives until the service closes the connection, or `within` has passed.
  Received readUntilClosed(std::chrono::milliseconds within) {
    return readUntil([](const std::string&) { return false; }, within);
  }
  // What arrives until `enough` holds for it, the service closes the connection, or `within` has passed.
  Received readUntil(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds within) {
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + within;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline && !enough(r.bytes)) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        r.closed = true;
        break;
      }
      r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A real-time handshake.
const std::string kUpgrade =
    "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

long statusOf(const std::string& response) {
  return response.rfind("HTTP/1.1 ", 0) == 0 ? std::stol(response.substr(9, 3)) : 0;
}

// A request whose body is held back: its header goes first, with "Expect: 100-continue", so that the
// service's "100 Continue" shows the caller was let in from the header; the body follows when the test
// says, after it has changed what the caller may do.
class HeldBody {
 public:
  HeldBody(const std::string& url, const std::string& method, const std::string& path, const std::string& token,
           std::string body, const std::string& type = "application/json")
      : conn_(url), body_(std::move(body)) {
    conn_.send(method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n" +
               "Authorization: Bearer " + token + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n");
    const auto answer = conn_.readUntil([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }, 10s);
    admitted_ = statusOf(answer.bytes) == 100;
    if (!admitted_) ADD_FAILURE() << "not let in from the header: " << answer.bytes.substr(0, 300);
  }
  bool admitted() const { return admitted_; }
  // Sends the first `bytes` of the body.
  void sendPart(std::size_t bytes) {
    conn_.send(std::string_view(body_).substr(sent_, bytes));
    sent_ += bytes;
  }
  // Sends the rest of the body, and expects what a new request with a session no longer valid gets:
  // 401 with a message for the user.
  void finishRefused() {
    conn_.send(std::string_view(body_).substr(sent_));
    const auto answer = conn_.readUntilClosed(15s);
    const auto end = answer.bytes.find("\r\n\r\n");
    const json body = json::parse(end == std::string::npos ? "" : answer.bytes.substr(end + 4), nullptr, false);
    EXPECT_EQ(statusOf(answer.bytes), 401) << answer.bytes.substr(0, 300);
    EXPECT_TRUE(body.is_object() && body["message"].is_string()) << answer.bytes.substr(0, 300);
  }

 private:
  RawConnection conn_;
  std::string body_;
  std::size_t sent_ = 0;
  bool admitted_ = false;
};

// The byte at `offset` of a generated upload.
char patternByte(std::uint64_t offset) { return static_cast<char>(offset * 7 % 251); }

// A multipart form with one file of `size` generated bytes, produced as the request is sent: the test
// never holds the file. Chunked (no Content-Length) when asked; `pause` between pieces of at most
// `piece` bytes makes a slow client.
Response streamUpload(const std::string& url, const std::string& token, std::uint64_t size, bool chunked = false,
                      std::chrono::milliseconds pause = 0ms, std::size_t piece = 256 * 1024) {
  const std::string head = "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"setup.exe\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--b0und--\r\n";
  const std::uint64_t total = head.size() + size + tail.size();
  std::uint64_t at = 0;
  BodySource body{[&](char* out, std::size_t room) {
                    if (at > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
                    std::size_t written = 0;
                    for (room = std::min(room, piece); written < room && at < total; ++at) {
                      out[written++] = at < head.size()          ? head[at]
                                       : at < head.size() + size ? patternByte(at - head.size())
                                                                 : tail[at - head.size() - size];
                    }
                    return written;
                  },
                  chunked ? std::nullopt : std::optional<std::uint64_t>(total)};
  return request("POST", url + "/settings/upload-release", body, token, {"Content-Type: multipart/form-data; boundary=b0und"});
}

// The service's memory from /proc: resident now, and the peak since the last reset.
std::uint64_t statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}
// Resets the peak (VmHWM) to what is resident now.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
// How far the peak rose above what was resident at the last reset while `work` ran.
std::uint64_t peakRiseMiB(pid_t pid, const std::function<void()>& work) {
  resetPeak(pid);
  const std::uint64_t idle = statusKiB(pid, "VmRSS");
  work();
  const std::uint64_t peak = statusKiB(pid, "VmHWM");
  return peak > idle ? (peak - idle) / 1024 : 0;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many bytes the service has written of the upload it is receiving into `folder`, found among its
// open files (the file may have no name yet); none when it writes none.
std::optional<std::uint64_t> uploadBeingWritten(pid_t pid, const std::filesystem::path& folder) {
  const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    const auto target = std::filesystem::read_symlink(it->path(), linkError).string();
    struct stat info {};
    if (!linkError && target.rfind(prefix, 0) == 0 && ::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      return static_cast<std::uint64_t>(info.st_size);
    }
  }
  return std::nullopt;
}

// The test's own end of each connection needs a descriptor too: raises the soft limit to the hard one,
// and answers whether `needed` are allowed.
bool raiseOwnDescriptorLimit(rlim_t needed) {
  rlimit own{};
  if (::getrlimit(RLIMIT_NOFILE, &own) != 0) return false;
  own.rlim_cur = own.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &own) != 0) return false;
  return own.rlim_cur == RLIM_INFINITY || own.rlim_cur >= needed;
}

// How often `what` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A password change through the profile, which ends the user's other sessions; answers its status.
long changePassword(const Service& svc, const Service::Login& session, const std::string& current, const std::string& next) {
  return svc.call("PUT", "/users/profile",
                  json{{"name", session.user["name"]}, {"email", session.user["email"]}, {"password", next}, {"currentPassword", current}},
                  session.token)
      .status;
}

// A service with a superadmin, its administrator of another organisation and a collaborator.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(createSuperadmin(dir_.path(), "root@hostil.com", "raiz-segura").first, 0); }
  void start(std::vector<std::string> args = {}) {
    service_ = std::make_unique<Service>(dir_.path(), std::move(args), dir_.path() / "service.log");
  }
  const Service& svc() const { return *service_; }
  std::filesystem::path uploads() const { return dir_.path() / "uploads"; }
  std::string log() const { return readAll(dir_.path() / "service.log"); }

  TempDir dir_;
  std::unique_ptr<Service> service_;
};

}  // namespace

// The header alone decides: a caller without the right is answered at once, and the body it announced
// is never waited for (nor is a body too large for an endpoint without login).
TEST_F(Hostile, RefusedCallersAreAnsweredBeforeTheirBody) {
  start();
  const auto admin = svc().registerOrganization("Hostil", "adm@hostil.com");
  const auto user = svc().addCollaborator(admin, "Col", "col@hostil.com");
  struct Case {
    std::string what, head;
    long status;
  };
  auto post = [](const std::string& path, const std::string& token, std::uint64_t length, const std::string& type) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type + "\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + "\r\n";
  };
  const std::string form = "multipart/form-data; boundary=b0und";
  const std::vector<Case> cases = {
      {"an upload without a token", post("/settings/upload-release", "", 300 * kMiB, form), 401},
      {"an upload with an unknown token", post("/settings/upload-release", "desconhecido", 300 * kMiB, form), 401},
      {"an upload by a collaborator", post("/settings/upload-release", user.token, 300 * kMiB, form), 403},
      {"an upload by an organisation's administrator", post("/settings/upload-release", admin.token, 300 * kMiB, form), 403},
      {"a JSON body without a token", post("/users", "", 1000, "application/json"), 401},
      {"a JSON body of the wrong role", post("/organizations/superadmin-create", admin.token, 1000, "application/json"), 403},
      {"a webhook for an unknown organisation", post("/davrilon/webhook/desconhecida", "", 1000, "application/json"), 404},
      {"a login body above the small limit", post("/auth/login", "", 100 * 1024, "application/json"), 413},
      {"an unknown path", post("/nada", "", 1000, "application/json"), 404},
  };
  for (const auto& c : cases) {
    RawConnection conn(svc().url());
    ASSERT_TRUE(conn.send(c.head)) << c.what;
    const auto answer = conn.readUntilClosed(10s);
    EXPECT_EQ(statusOf(answer.bytes), c.status) << c.what << ": " << answer.bytes.substr(0, 200);
    EXPECT_TRUE(answer.closed) << c.what << ": the connection stays open although its body will not be read";
    EXPECT_NE(answer.bytes.find("\"message\""), std::string::npos) << c.what;
  }
  EXPECT_TRUE(filesIn(uploads()).empty());
}

// Endpoints without a login take small bodies only: nobody is known yet who could need more.
TEST_F(Hostile, EndpointsWithoutLoginTakeSmallBodies) {
  start();
  const auto admin = svc().registerOrganization("Pequena", "adm@pequena.com");
  const std::string big(100 * 1024, 'x');
  const auto login = svc().call("POST", "/auth/login", json{{"email", big + "@x.com"}, {"password", "segredo1"}});
  EXPECT_EQ(login.status, 413);
  EXPECT_TRUE(login.body["message"].is_string());
  EXPECT_EQ(svc().call("POST", "/organizations/register", json{{"organizationName", big}}).status, 413);
  // A logged-in caller keeps the larger limit.
  EXPECT_EQ(svc().call("PUT", "/users/profile", json{{"name", big}, {"email", "adm@pequena.com"}}, admin.token).status, 200);
  // Chunked bodies are counted as they arrive.
  const auto chunked = request("POST", svc().url() + "/auth/login", std::string(200 * 1024, ' '), "",
                               {"Transfer-Encoding: chunked"});
  EXPECT_EQ(chunked.status, 413);
}

// A refused 300 MB upload and the superadmin's accepted one both pass through a fixed amount of memory:
// the service's peak stays within 64 MiB of what it held before. The accepted file arrives whole.
// (With the sanitizers, whose own memory would be measured, a smaller upload runs and memory is not judged.)
TEST_F(Hostile, UploadsStreamToDiskWithinAFixedMemory) {
  start();
  const std::uint64_t size = kSanitized ? 30 * kMiB : 300 * kMiB;
  const pid_t pid = svc().pid();
  Response refused;
  const auto refusedRise = peakRiseMiB(pid, [&] { refused = streamUpload(svc().url(), "", size); });
  EXPECT_EQ(refused.status, 401);
  if (!kSanitized) EXPECT_LE(refusedRise, 64u) << "MiB above idle while refusing a 300 MB upload";

  // The login's password check takes its own memory: the upload is measured after it.
  const auto root = svc().login("root@hostil.com", "raiz-segura");
  Response accepted;
  const auto acceptedRise = peakRiseMiB(pid, [&] { accepted = streamUpload(svc().url(), root.token, size); });
  ASSERT_EQ(accepted.status, 200) << accepted.text;
  if (!kSanitized) EXPECT_LE(acceptedRise, 64u) << "MiB above idle while accepting a 300 MB upload";
  std::cout << "peak memory above idle: refused " << size / kMiB << " MiB upload " << refusedRise << " MiB, accepted "
            << acceptedRise << " MiB" << std::endl;

  const std::string url = accepted.body["downloadUrl"];
  const auto stored = uploads() / url.substr(url.rfind('/') + 1);
  ASSERT_EQ(filesIn(uploads()), std::vector{stored}) << "only the kept file, no temporary one";
  ASSERT_EQ(std::filesystem::file_size(stored), size);
  std::ifstream in(stored, std::ios::binary);
  std::vector<char> buf(1 << 20);
  std::uint64_t at = 0, wrong = 0;
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i, ++at) wrong += buf[static_cast<std::size_t>(i)] != patternByte(at);
  }
  EXPECT_EQ(at, size);
  EXPECT_EQ(wrong, 0u);
}

// A write that fails (the disk is full, the client goes away, the body breaks the size limit as it
// arrives) answers an error when it can and leaves no file behind.
TEST_F(Hostile, FailedUploadsLeaveNoFile) {
  // A file size limit stands in for a full disk: writes beyond 2 MB fail.
  Child limited({"prlimit", "--fsize=2000000", "--", serviceBinary(), "serve", "--port", "0", "--data-dir",
                 dir_.path().string(), "--max-upload-size", "4000000"},
                dir_.path() / "service.log");
  const auto root = [&] {
    const auto r = request("POST", limited.url() + "/auth/login", json{{"email", "root@hostil.com"}, {"password", "raiz-segura"}}.dump());
    return r.body["accessToken"].get<std::string>();
  }();
  const auto full = streamUpload(limited.url(), root, 3 * kMiB);
  EXPECT_EQ(full.status, 507) << full.text;
  EXPECT_TRUE(full.body["message"].is_string());
  EXPECT_TRUE(eventually([&] { return filesIn(uploads()).empty(); })) << "a partial file stayed";

  // Over the limit as the chunks arrive (in a field before the file, so that nothing reaches the disk).
  const auto over = request("POST", limited.url() + "/settings/upload-release",
                            "--b0und\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n" + std::string(5 * kMiB, 'x'),
                            root, {"Content-Type: multipart/form-data; boundary=b0und", "Transfer-Encoding: chunked"});
  EXPECT_EQ(over.status, 413);
  EXPECT_TRUE(eventually([&] { return filesIn(uploads()).empty(); })) << "a partial file stayed";

  // Cut off halfway.
  {
    RawConnection conn(limited.url());
    conn.send("POST /settings/upload-release HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + root +
              "\r\nContent-Type: multipart/form-data; boundary=b0und\r\nContent-Length: 1000000\r\n\r\n"
              "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.exe\"\r\n\r\n" +
              std::string(400000, 'x'));
    EXPECT_TRUE(eventually([&] { return uploadBeingWritten(limited.pid(), uploads()).has_value(); }))
        << "the upload is written as it arrives";
  }
  EXPECT_TRUE(eventually([&] { return !uploadBeingWritten(limited.pid(), uploads()) && filesIn(uploads()).empty(); }))
      << "a partial file stayed";
  // The service goes on.
  EXPECT_EQ(request("GET", limited.url() + "/settings/latest-version").status, 200);
}

// An upload in progress has no name in the folder: a crash (kill -9) mid-upload leaves nothing
// behind, and no start of another instance on the same folder can see it. The start still removes the
// temporary files that earlier versions left (".upload-" and six characters), but keeps what is not
// such a leftover: a link, a pipe, a folder, and a file another process holds locked.
TEST_F(Hostile, CrashedUploadLeavesNothingAndStartRemovesOldLeftovers) {
  start();
  const auto root = svc().login("root@hostil.com", "raiz-segura");
  // 1 MiB of a 100 MiB upload is sent, the rest held back until the test lets go (30 s at most).
  std::atomic<bool> letGo{false};
  std::thread upload([&] {
    const std::string head = "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"setup.exe\"\r\n\r\n";
    std::uint64_t sent = 0;
    BodySource body{[&](char* out, std::size_t room) -> std::size_t {
                      if (sent >= kMiB) {
                        for (int i = 0; i < 600 && !letGo; ++i) std::this_thread::sleep_for(50ms);
                        return CURL_READFUNC_ABORT;
                      }
                      const std::size_t n = std::min<std::uint64_t>(room, kMiB - sent);
                      for (std::size_t i = 0; i < n; ++i, ++sent) out[i] = sent < head.size() ? head[sent] : patternByte(sent);
                      return n;
                    },
                    100 * kMiB};
    try {
      request("POST", svc().url() + "/settings/upload-release", body, root.token,
              {"Content-Type: multipart/form-data; boundary=b0und"});
    } catch (const std::exception&) {
      // The service is gone: no answer.
    }
  });
  const bool written = eventually([&] { return uploadBeingWritten(svc().pid(), uploads()).value_or(0) >= kMiB / 2; });
  std::vector<std::filesystem::path> named;
  if (written) {
    named = filesIn(uploads());
    ::kill(svc().pid(), SIGKILL);
    EXPECT_EQ(service_->stop(), -SIGKILL);
  }
  letGo = true;
  upload.join();
  ASSERT_TRUE(written) << "the upload was not written as it arrived";
  EXPECT_TRUE(named.empty()) << "an upload in progress is visible in the folder: " << named[0];
  EXPECT_TRUE(filesIn(uploads()).empty()) << "the crash left a file behind";

  // What earlier versions left, beside things of the same names that are not their leftovers.
  const auto at = [&](const char* suffix) { return uploads() / (std::string(".upload-") + suffix); };
  std::ofstream(at("left01")) << std::string(1000, 'x');
  std::ofstream(dir_.path() / "elsewhere") << "keep";
  std::filesystem::create_symlink(dir_.path() / "elsewhere", at("link01"));
  ASSERT_EQ(::mkfifo(at("pipe01").c_str(), 0600), 0);
  std::filesystem::create_directory(at("fold01"));
  std::ofstream(at("held01")) << "live";
  const int held = ::open(at("held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  start();
  ::close(held);
  std::set<std::string> left;
  for (const auto& p : filesIn(uploads())) left.insert(p.filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".upload-link01", ".upload-pipe01", ".upload-fold01", ".upload-held01"}));
  EXPECT_EQ(readAll(dir_.path() / "elsewhere"), "keep");
  EXPECT_NE(log().find("removed .upload-left01 (1000 bytes)"), std::string::npos) << "the removal is not logged";
  EXPECT_EQ(occurrences(log(), "removed .upload-"), 1u);
}

// Two instances on one data folder (a rolling restart): one receives uploads while the other starts
// again and again. Every upload is answered 200 and kept whole.
TEST_F(Hostile, StartsOfAnotherInstanceLeaveRunningUploadsAlone) {
  start();
  const auto root = svc().login("root@hostil.com", "raiz-segura");
  constexpr int kUploaders = 6;
  constexpr int kStarts = 30;
  std::atomic<bool> done{false};
  std::atomic<int> uploaded{0};
  std::vector<std::string> failures;
  std::mutex failuresMutex;
  std::vector<std::thread> uploaders;
  for (int t = 0; t < kUploaders; ++t) {
    uploaders.emplace_back([&] {
      const std::string form = "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.exe\"\r\n\r\n" +
                               std::string(4096, 'x') + "\r\n--b0und--\r\n";
      for (int i = 0; i < 5000 && !done; ++i) {
        const auto r = request("POST", svc().url() + "/settings/upload-release", form, root.token,
                               {"Content-Type: multipart/form-data; boundary=b0und"});
        if (r.status == 200) {
          ++uploaded;
          continue;
        }
        std::lock_guard lock(failuresMutex);
        failures.push_back(std::to_string(r.status) + " " + r.text);
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  int starts = 0;
  for (; starts < kStarts && std::chrono::steady_clock::now() < deadline; ++starts) {
    Service other(dir_.path(), {}, dir_.path() / "other.log");
    other.stop();
  }
  done = true;
  for (auto& t : uploaders) t.join();
  std::cout << uploaded << " uploads during " << starts << " starts of another instance" << std::endl;
  EXPECT_TRUE(failures.empty()) << failures.size() << " uploads failed, e.g. " << failures[0];
  std::uint64_t stored = 0;
  for (const auto& p : filesIn(uploads())) {
    if (p.filename().string().rfind(".upload-", 0) == 0) continue;
    ++stored;
    EXPECT_EQ(std::filesystem::file_size(p), 4096u) << p;
  }
  EXPECT_EQ(stored, static_cast<std::uint64_t>(uploaded.load()));
}

// A body is given up when it falls silent or behind the minimum rate (by the default rule: 16 KiB/s on
// average, with the idle timeout as allowance): a slow but steady link gets through, a stalled one and a
// trickle are answered 408 and closed. A client that never finishes its header is closed well before long.
TEST_F(Hostile, TimeoutsMeasureSilenceAndRate) {
  start({"--body-idle-timeout", "2", "--header-timeout", "1"});
  const auto root = svc().login("root@hostil.com", "raiz-segura");
  // About five seconds in all, a piece every 250 ms.
  const auto slow = streamUpload(svc().url(), root.token, 20 * 16 * 1024, false, 250ms, 16 * 1024);
  ASSERT_EQ(slow.status, 200) << slow.text;
  const auto kept = filesIn(uploads());

  RawConnection stalled(svc().url());
  stalled.send("POST /settings/upload-release HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + root.token +
               "\r\nContent-Type: multipart/form-data; boundary=b0und\r\nContent-Length: 1000000\r\n\r\n--b0und\r\n");
  const auto stalledAnswer = stalled.readUntilClosed(15s);
  EXPECT_TRUE(stalledAnswer.closed) << "a stalled upload stays open";
  EXPECT_EQ(statusOf(stalledAnswer.bytes), 408) << stalledAnswer.bytes;
  EXPECT_NE(stalledAnswer.bytes.find("\"message\""), std::string::npos) << stalledAnswer.bytes;
  EXPECT_TRUE(eventually([&] { return filesIn(uploads()) == kept; })) << "the stalled upload left a file";

  // Ten bytes a second never leave two seconds of silence, but fall behind at once: cut off after about
  // two seconds.
  RawConnection trickle(svc().url());
  trickle.send("PUT /users/profile HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + root.token +
               "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
  const auto began = std::chrono::steady_clock::now();
  RawConnection::Received trickled;
  for (int i = 0; i < 100 && !trickled.closed; ++i) {
    trickled.closed = !trickle.send(" ");
    if (!trickled.closed) trickled = trickle.readUntilClosed(100ms);
  }
  EXPECT_TRUE(trickled.closed) << "a body trickled for ten seconds is still read";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_EQ(statusOf(trickled.bytes), 408) << trickled.bytes;

  RawConnection slowHeader(svc().url());
  slowHeader.send("GET /settings/latest-version HTTP/1.1\r\nHo");
  const auto cut = slowHeader.readUntilClosed(15s);
  EXPECT_TRUE(cut.closed) << "an unfinished header keeps its connection";
  EXPECT_TRUE(cut.bytes.empty());
}

// One client whose bodies are given up again and again fills no log, nor hides another's: the run is
// logged as each address's first event and a line with the count of the others.
TEST_F(Hostile, GivenUpBodiesAreLoggedAsARun) {
  start({"--body-idle-timeout", "1"});
  constexpr int kBodies = 30;
  constexpr int kOthers = 3;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < kBodies + kOthers; ++i) {
    held.push_back(std::make_unique<RawConnection>(svc().url(), i < kBodies ? "127.0.0.1" : "127.0.0.2"));
    held.back()->send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
  }
  for (auto& conn : held) EXPECT_EQ(statusOf(conn->readUntilClosed(15s).bytes), 408);
  EXPECT_EQ(service_->stop(), 0);  // a stop logs what the run has counted so far
  const std::string text = log();
  EXPECT_EQ(occurrences(text, "given up"), 3u) << text;
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    EXPECT_NE(text.find(std::string("from ") + from + " given up"), std::string::npos) << from << " is not named:\n" << text;
  }
  EXPECT_NE(text.find(std::to_string(kBodies + kOthers - 2) + " more request bodies given up"), std::string::npos) << text;
}

// Without a public address setting, an upload's download address is the one the uploading
// administrator reached the service at.
TEST_F(Hostile, DownloadAddressesFollowTheUploadsHost) {
  start();
  const auto root = svc().login("root@hostil.com", "raiz-segura");
  const std::string body = "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\nPK\r\n--b0und--\r\n";
  for (const std::string host : {"chat.example.org:8443", "192.0.2.10", "[2001:db8::1]:8080"}) {
    const auto up = request("POST", svc().url() + "/settings/upload-release", body, root.token,
                            {"Content-Type: multipart/form-data; boundary=b0und", "Host: " + host});
    ASSERT_EQ(up.status, 200) << up.text;
    const std::string url = up.body["downloadUrl"];
    EXPECT_EQ(url.rfind("http://" + host + "/uploads/", 0), 0u) << url;
    EXPECT_EQ(request("GET", svc().url() + url.substr(url.find("/uploads/"))).text, "PK");
  }
  // A Host that is no address falls back to the listening one.
  const auto odd = request("POST", svc().url() + "/settings/upload-release", body, root.token,
                           {"Content-Type: multipart/form-data; boundary=b0und", "Host: evil.com/x?"});
  ASSERT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body["downloadUrl"].get<std::string>().rfind(svc().url() + "/uploads/", 0), 0u);
}

// A login for an address without an account runs the same Argon2id check as a wrong password: that
// check fills its 64 MiB of memory, which shows in the service's peak.
TEST_F(Hostile, UnknownAddressesCostAPasswordCheck) {
  start();
  const pid_t pid = svc().pid();
  const auto rise = peakRiseMiB(pid, [&] {
    EXPECT_EQ(svc().call("POST", "/auth/login", json{{"email", "ninguem@hostil.com"}, {"password", "segredo1"}}).status, 401);
  });
  EXPECT_GE(rise, 48u) << "MiB above idle: no password check ran for an unknown address";
}

// The soft descriptor limit is raised to the hard one at start: every connection needs one.
TEST_F(Hostile, DescriptorLimitIsRaisedAtStart) {
  Child raised({"prlimit", "--nofile=256:4096", "--", serviceBinary(), "serve", "--port", "0", "--data-dir",
                dir_.path().string()},
               dir_.path() / "service.log");
  const std::string limits = readAll("/proc/" + std::to_string(raised.pid()) + "/limits");
  EXPECT_NE(limits.find("Max open files            4096                 4096"), std::string::npos) << limits;
}

// With descriptors used up (here: the service's limit lowered while it runs, below what its connection
// limit expects) the service backs off instead of spinning, says so once, and serves again once
// descriptors are free.
TEST_F(Hostile, RunningOutOfDescriptorsIsSurvived) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need descriptors and misreport without them";
  start();
  const pid_t pid = svc().pid();
  std::size_t open = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++open, (void)e;
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit tight{static_cast<rlim_t>(open + 8), before.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConnection>(svc().url()));
  EXPECT_TRUE(eventually([&] { return log().find("cannot accept connections") != std::string::npos; }))
      << "no word of the failed accepts";
  std::this_thread::sleep_for(1500ms);  // several retries
  idle.clear();
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0) << "the service is gone";
  EXPECT_TRUE(eventually([&] {
    try {
      return request("GET", svc().url() + "/settings/latest-version").status == 200;
    } catch (const std::exception&) {
      return false;
    }
  })) << "the service does not serve again";
  const std::string text = log();
  EXPECT_EQ(occurrences(text, "cannot accept connections"), 1u) << "the failure is logged once, not at every retry";
  EXPECT_NE(text.find("accepting connections again"), std::string::npos);
}

// One peer address holds at most --max-connections-per-peer connections open, real-time ones included;
// the next is closed at once, unanswered, while a client at another address is served. A connection
// closed frees its place.
TEST_F(Hostile, OnePeerHoldsALimitedNumberOfConnections) {
  start({"--max-connections-per-peer", "5"});
  const std::string get = "GET /settings/latest-version HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto answered = [](const std::string& got) { return got.find("\r\n\r\n{") != std::string::npos; };
  auto realtime = std::make_unique<RawConnection>(svc().url());
  ASSERT_TRUE(realtime->send(kUpgrade));
  ASSERT_EQ(realtime->readUntil([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }, 10s).bytes.rfind("HTTP/1.1 101", 0), 0u);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(svc().url()));
    ASSERT_TRUE(held.back()->send(get));
    ASSERT_EQ(statusOf(held.back()->readUntil(answered, 10s).bytes), 200) << "connection " << i + 2 << " of 5";
  }
  RawConnection sixth(svc().url());
  sixth.send(get);
  const auto refused = sixth.readUntilClosed(5s);
  EXPECT_TRUE(refused.closed) << "the sixth connection of one address is kept";
  EXPECT_EQ(refused.bytes, "");

  RawConnection other(svc().url(), "127.0.0.2");
  ASSERT_TRUE(other.send(get));
  EXPECT_EQ(statusOf(other.readUntil(answered, 10s).bytes), 200) << "a client at another address is not served";

  realtime.reset();  // the real-time connection's place is freed once its session ends
  EXPECT_TRUE(eventually([&] {
    RawConnection again(svc().url());
    return again.send(get) && statusOf(again.readUntil(answered, 2s).bytes) == 200;
  })) << "a closed connection keeps its place";
  EXPECT_NE(log().find("refused: 5 connections from that address are open"), std::string::npos) << log();
}

// An office behind one address (1,000 agents with 4 connections each) is served with the default
// settings: the 4,000 connections are all open before any sends its header, then each asks once.
TEST_F(Hostile, AnOfficeBehindOneAddressIsServed) {
  constexpr int kConnections = 4000;
  if (!raiseOwnDescriptorLimit(kConnections + 200)) GTEST_SKIP() << "too few descriptors allowed";
  start();
  const auto admin = svc().registerOrganization("Escritório", "adm@escritorio.com");
  std::vector<std::unique_ptr<RawConnection>> office;
  for (int i = 0; i < kConnections; ++i) office.push_back(std::make_unique<RawConnection>(svc().url(), "127.0.0.5"));
  const std::string get = "GET /users HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin.token + "\r\n\r\n";
  int served = 0;
  for (auto& conn : office) conn->send(get);
  for (auto& conn : office) {
    served += statusOf(conn->readUntil([](const std::string& got) { return got.find("\r\n\r\n[") != std::string::npos; }, 10s).bytes) == 200;
  }
  EXPECT_EQ(served, kConnections);
}

// A trusted proxy's connections are not limited by its address, while every other address still is;
// they count in all, and beyond the limit of all connections the proxy's next one is refused too. The
// start's log names the trusted addresses (here given in the environment).
TEST_F(Hostile, TrustedProxiesAreLimitedOnlyInAll) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need descriptors and misreport without them";
  ::setenv("VYK_TRUSTED_PROXIES", "127.0.0.9, 127.0.0.7", 1);
  Child limited({"prlimit", "--nofile=300:300", "--", serviceBinary(), "serve", "--port", "0", "--data-dir",
                 dir_.path().string(), "--max-connections-per-peer", "5"},
                dir_.path() / "service.log");
  ::unsetenv("VYK_TRUSTED_PROXIES");
  const std::string text = log();
  EXPECT_NE(text.find("trusted proxies: 127.0.0.9, 127.0.0.7"), std::string::npos) << text;
  const auto at = text.find("at most ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::size_t limit = std::stoul(text.substr(at + 8));
  ASSERT_GT(limit, 100u);

  const std::string get = "GET /settings/latest-version HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto answered = [&](RawConnection& conn) {
    return conn.send(get) && statusOf(conn.readUntil([](const std::string& got) { return got.find("\r\n\r\n{") != std::string::npos; }, 10s).bytes) == 200;
  };
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<RawConnection>(limited.url(), "127.0.0.1"));
  RawConnection sixth(limited.url(), "127.0.0.1");
  EXPECT_TRUE(sixth.readUntilClosed(5s).closed) << "an address that is no proxy is not limited";
  int served = 0;
  while (held.size() < limit) {
    held.push_back(std::make_unique<RawConnection>(limited.url(), "127.0.0.7"));
    served += answered(*held.back());
  }
  EXPECT_EQ(served, static_cast<int>(limit) - 5) << "the proxy's connections are limited by address";
  RawConnection beyond(limited.url(), "127.0.0.7");
  const auto refused = beyond.readUntilClosed(5s);
  EXPECT_TRUE(refused.closed) << "the proxy's connections do not count in all";
  EXPECT_EQ(refused.bytes, "");
}

// A connection costs a few KB while it waits: for its header, and for a body of which nothing has come
// yet (2,000 such connections take less than 16 MiB). (Not judged with the sanitizers, whose own memory
// would be measured.)
TEST_F(Hostile, WaitingConnectionsCostAFewKilobytes) {
  if (!raiseOwnDescriptorLimit(2200)) GTEST_SKIP() << "too few descriptors allowed";
  start();
  const pid_t pid = svc().pid();
  constexpr int kConnections = 2000;
  const std::uint64_t idle = statusKiB(pid, "VmRSS");
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < kConnections; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(svc().url(), i % 2 ? "127.0.0.2" : "127.0.0.3"));
    if (i % 2) waiting.back()->send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
  }
  // Every connection accepted and every header read: a request on a new connection is answered after them.
  EXPECT_EQ(request("GET", svc().url() + "/settings/latest-version").status, 200);
  std::this_thread::sleep_for(500ms);
  const std::uint64_t rise = statusKiB(pid, "VmRSS") - std::min(idle, statusKiB(pid, "VmRSS"));
  std::cout << kConnections << " waiting connections: " << rise / 1024 << " MiB, " << rise / kConnections << " KiB each" << std::endl;
  if (!kSanitized) EXPECT_LT(rise, 16u * 1024) << "KiB for " << kConnections << " waiting connections";
}

// Beyond the limit of all connections, set below the descriptor limit, a new connection is closed at
// once, whatever its address, while the service still has descriptors to spare; once one closes, the
// next is served.
TEST_F(Hostile, ConnectionsInAllStayBelowTheDescriptorLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need descriptors and misreport without them";
  Child limited({"prlimit", "--nofile=300:300", "--", serviceBinary(), "serve", "--port", "0", "--data-dir",
                 dir_.path().string()},
                dir_.path() / "service.log");
  const std::string text = log();
  const auto at = text.find("at most ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::size_t limit = std::stoul(text.substr(at + 8));
  ASSERT_GT(limit, 100u);
  ASSERT_LT(limit, 300u);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < limit; ++i) held.push_back(std::make_unique<RawConnection>(limited.url(), i % 2 ? "127.0.0.3" : nullptr));
  for (const char* from : {static_cast<const char*>(nullptr), "127.0.0.2"}) {
    RawConnection beyond(limited.url(), from);
    const auto refused = beyond.readUntilClosed(5s);
    EXPECT_TRUE(refused.closed) << "a connection beyond the limit is kept";
    EXPECT_EQ(refused.bytes, "");
  }
  held.front().reset();
  EXPECT_TRUE(eventually([&] {
    try {
      return request("GET", limited.url() + "/settings/latest-version").status == 200;
    } catch (const std::exception&) {
      return false;
    }
  })) << "a place freed is not taken again";
  EXPECT_NE(log().find("the most the descriptor limit allows"), std::string::npos);
  EXPECT_EQ(log().find("cannot accept connections"), std::string::npos) << "descriptors ran out: the limit is too high";
}

// Every duration and size setting is checked at start (flag or environment): a value out of range stops
// the start with a message naming the setting and its range. The largest values work.
TEST_F(Hostile, SettingsOutOfRangeAreRefusedAtStart) {
  struct Case {
    std::string flag, value, range;
  };
  const std::vector<Case> cases = {
      {"--header-timeout", "0", "1 to 86400"},
      {"--header-timeout", "10000000000", "1 to 86400"},
      {"--body-idle-timeout", "10000000000", "1 to 86400"},
      {"--ai-timeout", "86401", "1 to 86400"},
      {"--body-min-rate", "0", "1 to 1099511627776"},
      {"--body-min-rate", "1099511627777", "1 to 1099511627776"},
      {"--max-body-size", "1023", "1024 to 1073741824"},
      {"--max-body-size", "18446744073709551615", "1024 to 1073741824"},
      {"--max-upload-size", "0", "1 to 1099511627776"},
      {"--max-upload-size", "1099511627777", "1 to 1099511627776"},
      {"--threads", "0", "1 to 256"},
      {"--max-connections-per-peer", "1000001", "0 to 1000000"},
  };
  const auto refused = [&](const std::vector<std::string>& args, const std::string& what, const std::string& expected) {
    const auto logFile = dir_.path() / "refused.log";
    std::filesystem::remove(logFile);
    std::vector<std::string> argv{serviceBinary(), "serve", "--port", "0", "--data-dir", dir_.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_THROW(Child(argv, logFile), std::runtime_error) << what << " was accepted";
    EXPECT_NE(readAll(logFile).find(expected), std::string::npos) << what << ": " << readAll(logFile);
  };
  for (const auto& c : cases) {
    refused({c.flag, c.value}, c.flag + " " + c.value, c.flag + ": Value " + c.value + " not in range " + c.range);
  }
  ::setenv("VYK_BODY_IDLE_TIMEOUT", "10000000000", 1);
  refused({}, "VYK_BODY_IDLE_TIMEOUT", "Value 10000000000 not in range 1 to 86400");
  ::unsetenv("VYK_BODY_IDLE_TIMEOUT");

  start({"--header-timeout", "86400", "--body-idle-timeout", "86400", "--ai-timeout", "86400", "--max-body-size",
         "1073741824", "--max-upload-size", "1099511627776", "--body-min-rate", "1"});
  // A body that pauses is still read, and a large upload is taken.
  const std::string body = json{{"email", "root@hostil.com"}, {"password", "raiz-segura"}}.dump();
  RawConnection conn(svc().url());
  conn.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 5));
  std::this_thread::sleep_for(1500ms);
  conn.send(body.substr(5));
  EXPECT_EQ(statusOf(conn.readUntil([](const std::string& got) { return got.find("accessToken") != std::string::npos; }, 10s).bytes), 200);
  const auto root = svc().login("root@hostil.com", "raiz-segura");
  EXPECT_EQ(streamUpload(svc().url(), root.token, 3 * kMiB).status, 200);
}

// The caller of a held-back body is checked again when the body is in, against the store as it then
// stands: whoever lost the right meanwhile gets what a new request would get, and nothing is done.

// An intruder who knows the password sends the header of a password change and holds the body back;
// the owner changes the password, which ends the intruder's session. The intruder's old password no
// longer changes anything.
TEST_F(Hostile, HeldBodyOutlastsNoPasswordChange) {
  start();
  svc().registerOrganization("Perfil", "dono@perfil.com");
  const auto owner = svc().login("dono@perfil.com", "segredo1");
  const auto intruder = svc().login("dono@perfil.com", "segredo1");
  HeldBody held(svc().url(), "PUT", "/users/profile", intruder.token,
                json{{"name", "Intruso"}, {"email", "dono@perfil.com"}, {"password", "intruso1"}, {"currentPassword", "segredo1"}}.dump());
  ASSERT_TRUE(held.admitted());
  ASSERT_EQ(changePassword(svc(), owner, "segredo1", "segredo2"), 200);
  held.finishRefused();
  EXPECT_EQ(svc().call("POST", "/auth/login", json{{"email", "dono@perfil.com"}, {"password", "intruso1"}}).status, 401);
  EXPECT_NE(svc().login("dono@perfil.com", "segredo2").user["name"], "Intruso");
  EXPECT_EQ(svc().call("GET", "/users", {}, owner.token).status, 200) << "the owner was logged out";
}

// A collaborator removed while the body of a message is held back stores nothing.
TEST_F(Hostile, RemovedCollaboratorsHeldMessageIsNotStored) {
  start();
  const auto admin = svc().registerOrganization("Equipe", "adm@equipe.com");
  const auto user = svc().addCollaborator(admin, "Col", "col@equipe.com");
  HeldBody held(svc().url(), "POST", "/chat/message", user.token, json{{"conversationId", "c1"}, {"message", "ainda aqui"}}.dump());
  ASSERT_TRUE(held.admitted());
  ASSERT_EQ(svc().call("DELETE", "/users/" + user.user["id"].get<std::string>(), {}, admin.token).status, 200);
  held.finishRefused();
  EXPECT_EQ(svc().call("GET", "/chat/conversations", {}, admin.token).body, json::array());
}

// A token that expires while its body is held back acts no more.
TEST_F(Hostile, TokenExpiringDuringTheBodyActsNoMore) {
  start({"--token-ttl", std::to_string(3 * kTimeScale)});
  const auto admin = svc().registerOrganization("Prazo", "adm@prazo.com");
  HeldBody held(svc().url(), "PUT", "/users/profile", admin.token, json{{"name", "Tarde"}, {"email", "adm@prazo.com"}}.dump());
  ASSERT_TRUE(held.admitted());
  ASSERT_TRUE(eventually([&] { return svc().call("GET", "/users", {}, admin.token).status == 401; }, 10s * kTimeScale));
  held.finishRefused();
  EXPECT_NE(svc().login("adm@prazo.com", "segredo1").user["name"], "Tarde");
}

// Only the service-wide administrator uploads releases; a password change from another of its
// sessions ends the uploading one. The upload, half written by then, is refused when it ends: no file
// is kept and no release appears.
TEST_F(Hostile, UploadOfARevokedSessionLeavesNothing) {
  start();
  const auto uploader = svc().login("root@hostil.com", "raiz-segura");
  const auto owner = svc().login("root@hostil.com", "raiz-segura");
  const std::string form = "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"setup.exe\"\r\n\r\n" +
                           std::string(256 * 1024, 'x') + "\r\n--b0und--\r\n";
  HeldBody held(svc().url(), "POST", "/settings/upload-release", uploader.token, form, "multipart/form-data; boundary=b0und");
  ASSERT_TRUE(held.admitted());
  held.sendPart(form.size() / 2);
  ASSERT_TRUE(eventually([&] { return uploadBeingWritten(svc().pid(), uploads()).has_value(); }))
      << "the upload is not being written";
  ASSERT_EQ(changePassword(svc(), owner, "raiz-segura", "raiz-nova"), 200);
  held.finishRefused();
  EXPECT_TRUE(eventually([&] { return filesIn(uploads()).empty(); })) << "the refused upload left a file";
  EXPECT_EQ(svc().call("GET", "/settings/latest-version").body, json::object());
}

// A connection that cannot move to the real-time threads (here: no descriptor is left for the event
// queue that a real-time thread makes with its first connection) is closed, the failure logged once,
// and the service goes on; once descriptors are free again, real-time connections are taken again.
namespace {

// Lowers the service's descriptor limit to its lowest free descriptor, so that the next connection takes
// the last one, and sends `count` real-time handshakes, each closed without a session. Answers the limit
// before.
rlimit failHandovers(const Service& service, int count) {
  std::set<int> open;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(service.pid()) + "/fd")) {
    open.insert(std::stoi(e.path().filename().string()));
  }
  int lowestFree = 0;
  while (open.count(lowestFree)) ++lowestFree;
  rlimit before{};
  EXPECT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit tight{static_cast<rlim_t>(lowestFree + 1), before.rlim_max};
  EXPECT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  for (int i = 0; i < count; ++i) {
    RawConnection conn(service.url());
    EXPECT_TRUE(conn.send(kUpgrade));
    const auto answer = conn.readUntilClosed(10s);
    EXPECT_TRUE(answer.closed) << "the connection is kept although no thread took it";
    EXPECT_EQ(answer.bytes.find("101"), std::string::npos) << answer.bytes;
  }
  return before;
}

}  // namespace

TEST_F(Hostile, RealtimeConnectionsThatCannotBeTakenOverAreClosed) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need descriptors and misreport without them";
  start();
  const pid_t pid = svc().pid();
  const rlimit before = failHandovers(svc(), 2);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0) << "the service is gone";
  EXPECT_EQ(request("GET", svc().url() + "/settings/latest-version").status, 200);
  RawConnection conn(svc().url());
  ASSERT_TRUE(conn.send(kUpgrade));
  EXPECT_EQ(conn.readUntilClosed(2s).bytes.rfind("HTTP/1.1 101", 0), 0u) << "real-time connections are not taken again";
  const std::string text = log();
  EXPECT_EQ(occurrences(text, "cannot take over connections"), 1u) << "the failure is logged once";
  EXPECT_NE(text.find("taking over connections again (1 more connections could not be taken over before)"), std::string::npos) << text;
}

// A stop while connections cannot be taken over logs how many were closed since the run's first line.
TEST_F(Hostile, RealtimeHandoverFailuresAreCountedAtStop) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need descriptors and misreport without them";
  start();
  failHandovers(svc(), 3);
  EXPECT_EQ(service_->stop(), 0);
  const std::string text = log();
  EXPECT_EQ(occurrences(text, "cannot take over connections"), 1u) << text;
  EXPECT_NE(text.find("realtime: 2 more connections could not be taken over"), std::string::npos) << text;
}
