// Units with logic of their own: secrets, masking, URL and multipart parsing, dates, address rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "core/crypto.hpp"
#include "core/timefmt.hpp"
#include "http/multipart.hpp"
#include "http/url.hpp"
#include "service/ai_address.hpp"
#include "support.hpp"

using namespace vyk;

class Crypto : public ::testing::Test {
 protected:
  // SetUpTestSuite runs once, before the first test of every TEST_F that uses this fixture.
  static void SetUpTestSuite() { initCrypto(); }
};

TEST_F(Crypto, PasswordHashVerifiesOnlyItsPassword) {
  const auto hash = hashPassword("segredo1");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verifyPassword("segredo1", hash));
  EXPECT_FALSE(verifyPassword("segredo2", hash));
  // An empty stored hash must never verify, even for the right password.
  EXPECT_FALSE(verifyPassword("segredo1", ""));
}

TEST_F(Crypto, TokensAreRandomAndStoredAsDigests) {
  const auto a = newAccessToken(), b = newAccessToken();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 43u);  // 32 bytes in URL-safe base64 without padding
  EXPECT_EQ(tokenDigest(a), tokenDigest(a));
  EXPECT_NE(tokenDigest(a), tokenDigest(b));
  EXPECT_EQ(tokenDigest(a).size(), 64u);
  // The digest never contains the token text, so a stored digest does not reveal the token.
  EXPECT_EQ(tokenDigest(a).find(a), std::string::npos);
}

TEST_F(Crypto, SealedSecretOpensOnlyUnderItsKey) {
  test::TempDir dir;
  const auto key = loadServerKey("", dir.path() / "k");
  // The first key comes from a new file, because the key text is empty. The second comes from the
  // 64-character text, and the file path is left unused.
  const auto other = loadServerKey(std::string(64, 'a'), dir.path() / "unused");
  const auto sealed = sealSecret(key, "sk-live-123456789");
  EXPECT_EQ(sealed.find("sk-live"), std::string::npos);
  EXPECT_NE(sealSecret(key, "sk-live-123456789"), sealed);  // a fresh nonce each time
  EXPECT_EQ(openSecret(key, sealed), "sk-live-123456789");
  EXPECT_EQ(openSecret(other, sealed), std::nullopt);
  std::string damaged = sealed;
  // One character in the middle is changed, to B when it is already A, so the text always differs;
  // opening it must then fail.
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
  // Only the owner may read and write the new key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadServerKey("", file), first);
  // A key text given together with an existing file is refused, both when it is short and for 64
  // characters of z.
  EXPECT_THROW(loadServerKey("abc", file), std::runtime_error);
  EXPECT_THROW(loadServerKey(std::string(64, 'z'), file), std::runtime_error);
}

TEST(Masking, RevealsAtMostFourCharactersAtEachEndOfLongKeys) {
  EXPECT_EQ(maskApiKey(""), "");
  // A 9-character key shows nothing but eight bullets. A 24-character key shows its first and last
  // four characters around those eight bullets.
  EXPECT_EQ(maskApiKey("short-key"), "••••••••");
  EXPECT_EQ(maskApiKey("sk-abcdefghijklmnop-wxyz"), "sk-a••••••••wxyz");
  // Characters, not bytes: nothing is cut inside a character, and counting them decides what shows.
  EXPECT_EQ(maskApiKey("aéééééééééééééé"), "••••••••");
  // The shorter key above stays fully masked, while this longer one shows four characters at each
  // end, each é counting as one character.
  EXPECT_EQ(maskApiKey("aéééééééééééééééé"), "aééé••••••••éééé");
  EXPECT_EQ(maskApiKey("😀ção-0123456789-fim€"), "😀ção••••••••fim€");
}

TEST_F(Crypto, UnknownAccountsAreCheckedAgainstAHashLikeEveryOther) {
  // Made with the parameters hashPassword uses today, so both checks cost the same.
  const auto current = hashPassword("segredo1");
  // The prefix kept runs up to the '$' after m=, which is the algorithm, version and cost
  // parameters; the salt and digest are dropped. Equal prefixes therefore mean equal cost.
  const auto parameters = [](const std::string& hash) { return hash.substr(0, hash.find('$', hash.find("m=")) + 1); };
  EXPECT_EQ(parameters(kUnknownAccountHash), parameters(current));
  EXPECT_FALSE(verifyPassword("segredo1", kUnknownAccountHash));
  EXPECT_FALSE(verifyPassword("", kUnknownAccountHash));
}

TEST(Url, PercentDecodingAndTargets) {
  EXPECT_EQ(percentDecode("a%26b%23c%2Fd%3Fe%20f"), "a&b#c/d?e f");
  // A plus sign is kept unless the second argument asks for form decoding, which turns it into a
  // space.
  EXPECT_EQ(percentDecode("a+b"), "a+b");
  EXPECT_EQ(percentDecode("a+b", true), "a b");
  // A percent sign followed by fewer than two characters, or by characters that are not hex
  // digits, makes the whole decode fail.
  EXPECT_EQ(percentDecode("%2"), std::nullopt);
  EXPECT_EQ(percentDecode("%zz"), std::nullopt);
  const auto t = parseTarget("/chat/conversations/a%2Fb?conversationId=x%26y&z=1");
  ASSERT_TRUE(t);
  // Path segments stay percent-encoded, so an encoded slash does not split a segment. Query values
  // come back decoded.
  EXPECT_EQ(t->rawSegments, (std::vector<std::string>{"chat", "conversations", "a%2Fb"}));
  EXPECT_EQ(t->query.at("conversationId"), "x&y");
  EXPECT_EQ(t->query.at("z"), "1");
  EXPECT_EQ(percentEncode("a b&/"), "a%20b%26%2F");
}

// Reads a form as the server does, in pieces of `piece` bytes: the file's name and content, or nothing.
std::optional<std::pair<std::string, std::string>> readForm(std::string_view contentType, std::string_view body,
                                                            std::size_t piece) {
  // No reader is made for a content type that is not multipart with a boundary, and readForm
  // answers nothing in that case.
  auto reader = MultipartFileReader::forContentType(contentType, "file");
  if (!reader) return std::nullopt;
  std::string content;
  // The body goes in as consecutive slices of at most piece bytes. For example, 10 bytes in pieces
  // of 3 are fed as 3, 3, 3 and 1.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const bool ok = reader->feed(body.substr(at, piece), [&](std::string_view bytes) {
      content.append(bytes);
      // The sink returns true to keep receiving, and content gathers only the file part's bytes.
      return true;
    });
    if (!ok) return std::nullopt;
  }
  // complete() is what separates a whole body from one that stopped before its closing delimiter.
  if (!reader->complete()) return std::nullopt;
  return std::pair{reader->fileName(), content};
}

TEST(Multipart, FindsTheFilePartInPiecesOfAnySizeAndRefusesOddBodies) {
  using namespace std::string_literals;
  // The content holds the start of a delimiter and a CRLF, so that a piece's edge may fall anywhere.
  const std::string full =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nvalue\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"setup; v1.exe\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nMZ\r\n\0"
      "bytes\r\n--XyZz\r\n--Xy\r\n--XyZ--\r\n"s;
  // The expected content stops before the CRLF that comes ahead of the next delimiter. The s
  // suffix gives the literal its full length, so the \0 stays inside.
  const std::string content = "MZ\r\n\0bytes\r\n--XyZz\r\n--Xy"s;
  struct Case {
    std::string contentType, body;
    bool found;
  };
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=XyZ", full, true},
      {"multipart/form-data; boundary=\"XyZ\"", full, true},
      {"Multipart/Form-Data ; boundary=XyZ", full, true},
      {"application/json", full, false},
      {"multipart/form-data", full, false},
      {"multipart/form-data; boundary=Other", full, false},
      {"multipart/form-data; boundary=XyZ", full.substr(0, full.size() - 12), false},  // cut before its end
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=\"arquivo\"; filename=\"a\"\r\n\r\nx\r\n--XyZ--\r\n", false},
      // A part named "file" without a file name is a plain field.
      {"multipart/form-data; boundary=B", "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n--B--\r\n", false},
      // A part header that never ends is refused before it grows large.
      {"multipart/form-data; boundary=B", "--B\r\nX-Long: " + std::string(40000, 'a'), false},
  };
  for (const auto& c : cases) {
    // Every case runs in pieces of 1, 3, 7 and 64 bytes and as a single piece, so delimiters and
    // CRLFs are cut at many different edges.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, c.body.size()}) {
      const auto form = readForm(c.contentType, c.body, piece);
      ASSERT_EQ(form.has_value(), c.found) << c.contentType << " in pieces of " << piece << ": " << c.body.substr(0, 60);
      if (form) {
        EXPECT_EQ(form->first, "setup; v1.exe");
        EXPECT_EQ(form->second, content) << "pieces of " << piece;
      }
    }
  }
}

TEST(Dates, IsoTimestampsAreNormalisedToUtc) {
  EXPECT_EQ(normalizeIso("2026-01-02T03:04:05Z"), "2026-01-02T03:04:05.000Z");
  // A zone of -03:00 is three hours behind UTC, so 03:04 becomes 06:04. A zone of +0130 takes away
  // 1h30, giving 01:34, and the fraction is cut to milliseconds.
  EXPECT_EQ(normalizeIso("2026-01-02T03:04:05.5-03:00"), "2026-01-02T06:04:05.500Z");
  EXPECT_EQ(normalizeIso("2026-01-02T03:04:05.123456789+0130"), "2026-01-02T01:34:05.123Z");
  // Before 1970 the fraction stays a fraction of its own second.
  EXPECT_EQ(normalizeIso("1969-12-31T23:59:59.5Z"), "1969-12-31T23:59:59.500Z");
  // Second 60 rolls over into the next minute, and here into the next year.
  EXPECT_EQ(normalizeIso("2016-12-31T23:59:60Z"), "2017-01-01T00:00:00.000Z");
  EXPECT_EQ(normalizeIso("2024-02-29T12:00:00Z"), "2024-02-29T12:00:00.000Z");
  // Outside the four-digit years, impossible dates and offsets, and other forms are refused.
  for (const char* refused : {"9999-12-31T23:30:00-01:00", "0000-01-01T00:30:00+01:00", "2023-02-29T00:00:00Z",
                              "2026-04-31T00:00:00Z", "2026-01-02T24:00:00Z", "2026-01-02T03:04:05+24:00",
                              "2026-01-02T03:04:05+05:60", "2026-01-02", "ontem"}) {
    // "9999-12-31T23:30:00-01:00" would become 00:30 in year 10000, and the +01:00 case would fall
    // before year 0000, so both are refused.
    EXPECT_EQ(normalizeIso(refused), std::nullopt) << refused;
  }
  // 24 characters is the length of the YYYY-MM-DDTHH:MM:SS.mmmZ form.
  EXPECT_EQ(nowIso().size(), 24u);
}

// Every instant the parser accepts is written in a form that parses back to itself.
TEST(Dates, NormalisedTimesNormaliseToThemselves) {
  // The fixed seed makes the 20000 generated texts the same on every run.
  std::mt19937 random(20260102);
  auto number = [&](int low, int high, int width) {
    std::string digits = std::to_string(std::uniform_int_distribution<int>(low, high)(random));
    // The number is padded with leading zeros to the width, e.g. 7 at width 2 becomes 07.
    return std::string(width - std::min<int>(width, static_cast<int>(digits.size())), '0') + digits;
  };
  // Mostly valid fields, with edges (years 0000 and 9999, leap days, second 60) and some impossible ones.
  auto pick = [&](std::initializer_list<std::string> options) {
    return *(options.begin() + std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(random));
  };
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string year = pick({number(0, 9999, 4), "0000", "9999", "1969", "1970", number(1965, 1975, 4)});
    // Month 13, day 29 to 32, and minute 60 (in the next line) produce impossible times, which
    // must be refused rather than normalised.
    const std::string date = year + "-" + number(1, 13, 2) + "-" + pick({number(1, 28, 2), number(28, 32, 2)});
    const std::string time = pick({number(0, 23, 2), "23", "00"}) + ":" + number(0, 60, 2) + ":" + pick({number(0, 59, 2), "59", "60"});
    const std::string fraction = pick({"", "." + number(0, 9, 1), "." + number(0, 999, 3), "." + number(0, 999999999, 9)});
    const std::string zone = pick({"Z", "+" + number(0, 23, 2) + ":" + number(0, 59, 2), "-" + number(0, 23, 2) + number(0, 59, 2),
                                   "+14:00", "-12:00"});
    const std::string text = date + "T" + time + fraction + zone;
    const auto normalized = normalizeIso(text);
    if (!normalized) continue;
    ++accepted;
    // Normalising an accepted result again must give the same text, always in the 24-character
    // form.
    ASSERT_EQ(normalizeIso(*normalized), normalized) << text << " -> " << *normalized;
    ASSERT_EQ(normalized->size(), 24u) << text << " -> " << *normalized;
  }
  // More than half of the texts must be accepted, so most of the run checks the round trip rather
  // than refusals.
  EXPECT_GT(accepted, 10000);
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
    // A false result from checkAiBaseUrlForm means the address is allowed. Passing true lets
    // private, loopback and plain http addresses through, but never queries, user info, other
    // schemes or a missing scheme.
    EXPECT_EQ(!checkAiBaseUrlForm(c.url, false), c.allowed) << c.url;
    EXPECT_EQ(!checkAiBaseUrlForm(c.url, true), c.allowedWithPrivate) << c.url;
  }
}
