// Units with logic of their own: secrets, masking, URL and multipart parsing, dates, address rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/crypto.hpp"
#include "core/timefmt.hpp"
#include "http/multipart.hpp"
#include "http/url.hpp"
#include "service/ai_address.hpp"
#include "support.hpp"

using namespace vyk;

class Crypto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCrypto(); }
};

TEST_F(Crypto, PasswordHashVerifiesOnlyItsPassword) {
  const auto hash = hashPassword("segredo1");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verifyPassword("segredo1", hash));
  EXPECT_FALSE(verifyPassword("segredo2", hash));
  EXPECT_FALSE(verifyPassword("segredo1", ""));
}

TEST_F(Crypto, TokensAreRandomAndStoredAsDigests) {
  const auto a = newAccessToken(), b = newAccessToken();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 43u);  // 32 bytes in URL-safe base64 without padding
  EXPECT_EQ(tokenDigest(a), tokenDigest(a));
  EXPECT_NE(tokenDigest(a), tokenDigest(b));
  EXPECT_EQ(tokenDigest(a).size(), 64u);
  EXPECT_EQ(tokenDigest(a).find(a), std::string::npos);
}

TEST_F(Crypto, SealedSecretOpensOnlyUnderItsKey) {
  test::TempDir dir;
  const auto key = loadServerKey("", dir.path() / "k");
  const auto other = loadServerKey(std::string(64, 'a'), dir.path() / "unused");
  const auto sealed = sealSecret(key, "sk-live-123456789");
  EXPECT_EQ(sealed.find("sk-live"), std::string::npos);
  EXPECT_NE(sealSecret(key, "sk-live-123456789"), sealed);  // a fresh nonce each time
  EXPECT_EQ(openSecret(key, sealed), "sk-live-123456789");
  EXPECT_EQ(openSecret(other, sealed), std::nullopt);
  std::string damaged = sealed;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(openSecret(key, damaged), std::nullopt);
  EXPECT_EQ(openSecret(key, "not base64!"), std::nullopt);
}

TEST_F(Crypto, KeyFileIsCreatedPrivateAndReused) {
  test::TempDir dir;
  const auto file = dir.path() / "server.key";
  const auto first = loadServerKey("", file);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadServerKey("", file), first);
  EXPECT_THROW(loadServerKey("abc", file), std::runtime_error);
  EXPECT_THROW(loadServerKey(std::string(64, 'z'), file), std::runtime_error);
}

TEST(Masking, RevealsAtMostFourCharactersAtEachEndOfLongKeys) {
  EXPECT_EQ(maskApiKey(""), "");
  EXPECT_EQ(maskApiKey("short-key"), "••••••••");
  EXPECT_EQ(maskApiKey("sk-abcdefghijklmnop-wxyz"), "sk-a••••••••wxyz");
}

TEST(Url, PercentDecodingAndTargets) {
  EXPECT_EQ(percentDecode("a%26b%23c%2Fd%3Fe%20f"), "a&b#c/d?e f");
  EXPECT_EQ(percentDecode("a+b"), "a+b");
  EXPECT_EQ(percentDecode("a+b", true), "a b");
  EXPECT_EQ(percentDecode("%2"), std::nullopt);
  EXPECT_EQ(percentDecode("%zz"), std::nullopt);
  const auto t = parseTarget("/chat/conversations/a%2Fb?conversationId=x%26y&z=1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rawSegments, (std::vector<std::string>{"chat", "conversations", "a%2Fb"}));
  EXPECT_EQ(t->query.at("conversationId"), "x&y");
  EXPECT_EQ(t->query.at("z"), "1");
  EXPECT_EQ(percentEncode("a b&/"), "a%20b%26%2F");
}

TEST(Multipart, FindsTheFilePartAndRefusesOddBodies) {
  using namespace std::string_literals;
  const std::string full =
      "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nvalue\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"setup; v1.exe\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nMZ\r\n\0"
      "bytes\r\n--XyZ--\r\n"s;
  const auto f = findFormFile("multipart/form-data; boundary=XyZ", full, "file");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fileName, "setup; v1.exe");
  EXPECT_EQ(std::string(f->content), std::string("MZ\r\n\0bytes", 10));
  EXPECT_TRUE(findFormFile("multipart/form-data; boundary=\"XyZ\"", full, "file"));

  EXPECT_FALSE(findFormFile("application/json", full, "file"));
  EXPECT_FALSE(findFormFile("multipart/form-data", full, "file"));
  EXPECT_FALSE(findFormFile("multipart/form-data; boundary=Other", full, "file"));
  EXPECT_FALSE(findFormFile("multipart/form-data; boundary=XyZ", full, "missing"));
  EXPECT_FALSE(findFormFile("multipart/form-data; boundary=XyZ", full.substr(0, full.size() - 12), "file"));
  // A part named "file" without a file name is a plain field.
  EXPECT_FALSE(findFormFile("multipart/form-data; boundary=B",
                            "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n--B--\r\n", "file"));
}

TEST(Dates, IsoTimestampsAreNormalisedToUtc) {
  EXPECT_EQ(normalizeIso("2026-01-02T03:04:05Z"), "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(normalizeIso("2026-01-02T03:04:05.5-03:00"), "2026-01-02T06:04:05.500Z");
  EXPECT_EQ(normalizeIso("2026-01-02"), std::nullopt);
  EXPECT_EQ(normalizeIso("ontem"), std::nullopt);
  EXPECT_EQ(nowIso().size(), 24u);
}

TEST(AiAddress, OnlyPublicHttpsAddressesUnlessAllowed) {
  struct Case {
    const char* url;
    bool allowed;
    bool allowedWithPrivate;
  };
  const Case cases[] = {
      {"https://api.example.com/v2", true, true},
      {"https://93.184.216.34/v2", true, true},
      {"http://api.example.com/v2", false, true},
      {"https://127.0.0.1:8090", false, true},
      {"https://localhost/v2", false, true},
      {"https://10.1.2.3", false, true},
      {"https://192.168.0.10", false, true},
      {"https://169.254.169.254/latest", false, true},
      {"https://[::1]:443/v2", false, true},
      {"https://[fe80::1]/", false, true},
      {"https://api.example.com/v2?x=1", false, false},
      {"https://user@api.example.com/", false, false},
      {"ftp://api.example.com/", false, false},
      {"api.example.com/v2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!checkAiBaseUrlForm(c.url, false), c.allowed) << c.url;
    EXPECT_EQ(!checkAiBaseUrlForm(c.url, true), c.allowedWithPrivate) << c.url;
  }
}
