// Serving the web view's requests from a small table built here.
#include <gtest/gtest.h>

#include <string>

#include "framework/asset_protocol.h"
#include "tools/pack_assets/packer.h"

namespace {

// The origin the fixture's addresses are served under; serve_asset takes it as a parameter.
constexpr std::string_view origin = "vyk://localhost";
const std::string start_page = "<!doctype html><html lang=\"pt-BR\"><head><title>Start</title></head><body></body></html>";
const std::string docs_page = "<!DOCTYPE html><html><body><p>docs</p></body></html>";
const std::string script = "console.log('bundle')";
const std::string style = "body{background:#0f172a}";
// Explicit lengths are needed because these bytes contain zeros, which would otherwise end the C
// string early (33 and 12 bytes).
const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 33);
const std::string binary = std::string("\0\x01\x02\x03garbage\xfe", 12);

// A function-local static, so the assets are packed once, on first use, and shared by every test.
const vyk::pack::PackedAssets& fixture() {
  // /broken.html and /raw.txt hold the same invalid bytes, so the cases show that only pages are
  // repaired; the last key is the one an invalid percent escape is expected to reach.
  static const vyk::pack::PackedAssets packed({
      {"/index.html", start_page},
      {"/assets/index-AbCd1234.js", script},
      {"/assets/style.css", style},
      {"/docs/index.html", docs_page},
      {"/img/logo.png", png},
      {"/data.bin", binary},
      {"/notes.rtf", "just some words"},
      {"/broken.html", "a\xff" "b"},
      {"/raw.txt", "a\xff" "b"},
      {"/\xEF\xBF\xBD.txt", "replaced"},
  });
  return packed;
}

// One row of the parameterised test: the requested address, and the body and MIME type expected
// back.
struct Case {
  const char* name;
  std::string uri;
  std::string body;
  std::string mime;
};

// Lets gtest print a failing case as its name and address instead of raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name << " " << c.uri; }

class AssetProtocolCases : public testing::TestWithParam<Case> {};

TEST_P(AssetProtocolCases, ServesWithStatus200) {
  const Case& c = GetParam();
  const vyk::AssetResponse response = vyk::serve_asset(fixture().table(), c.uri, origin);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, c.body);
  EXPECT_EQ(response.mime_type, c.mime);
  // Every answer allows the asset origin and carries no content-security policy.
  const std::vector<std::pair<std::string, std::string>> expected_headers = {
      {"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", c.mime}};
  // Comparing the whole vector also checks the header order and that no other header is added.
  EXPECT_EQ(response.headers, expected_headers);
}

// A missing path falls back to the start page. An extension in the fixed table still sets the type
// (config.json gives application/json), while others such as .png are typed from the served bytes,
// giving text/html. Query and fragment are dropped before lookup, and the generator names each
// instance after its case, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AssetProtocolCases,
    testing::Values(
        Case{"BareOrigin", "vyk://localhost", start_page, "text/html"},
        Case{"Root", "vyk://localhost/", start_page, "text/html"},
        Case{"StartPage", "vyk://localhost/index.html", start_page, "text/html"},
        Case{"Query", "vyk://localhost/index.html?v=1&x=/a#b", start_page, "text/html"},
        Case{"Fragment", "vyk://localhost/index.html#/chat?x", start_page, "text/html"},
        Case{"TrailingSlash", "vyk://localhost/index.html/", start_page, "text/html"},
        Case{"Script", "vyk://localhost/assets/index-AbCd1234.js", script, "text/javascript"},
        Case{"ScriptWithQuery", "vyk://localhost/assets/index-AbCd1234.js?import", script, "text/javascript"},
        Case{"Style", "vyk://localhost/assets/style.css", style, "text/css"},
        // Another letter case is another path: the start page, typed after the requested path.
        Case{"WrongCaseScript", "vyk://localhost/assets/INDEX-abcd1234.JS", start_page, "text/javascript"},
        Case{"UnknownImagePath", "vyk://localhost/assets/photo.png", start_page, "text/html"},
        Case{"UnknownIcoPath", "vyk://localhost/favicon.ico", start_page, "text/html"},
        Case{"UnknownWithoutDot", "vyk://localhost/chat/room", start_page, "text/html"},
        Case{"UnknownJson", "vyk://localhost/config.json", start_page, "application/json"},
        Case{"HtmlFallback", "vyk://localhost/index", start_page, "text/html"},
        Case{"FolderIndexFallback", "vyk://localhost/docs", docs_page, "text/html"},
        Case{"FolderIndexFallbackSlash", "vyk://localhost/docs/", docs_page, "text/html"},
        Case{"PercentEncodedLetters", "vyk://localhost/%61ssets/style%2Ecss", style, "text/css"},
        Case{"InvalidPercentEscapeKept", "vyk://localhost/assets/style.css%zz", start_page, "text/html"},
        Case{"InvalidUtf8Replaced", "vyk://localhost/%FF.txt", "replaced", "text/plain"},
        // ".." stays in the key, so it never climbs to another entry.
        Case{"DotDotNotResolved", "vyk://localhost/docs/../assets/style.css", start_page, "text/css"},
        Case{"EncodedDotDotNotResolved", "vyk://localhost/docs/%2E%2E/assets/style.css", start_page, "text/css"},
        Case{"DotDotAboveRoot", "vyk://localhost/../index.html", start_page, "text/html"},
        Case{"BackslashSeparates", "vyk://localhost/assets\\style.css", style, "text/css"},
        Case{"EncodedBackslashSeparates", "vyk://localhost/assets%5Cstyle.css", style, "text/css"},
        Case{"DotAndEmptyComponentsDropped", "vyk://localhost/./assets//./style.css", style, "text/css"},
        Case{"OtherOriginIsEmptyPath", "https://example.test/assets/style.css", start_page, "text/html"},
        // Extensions outside the fixed table: the served bytes decide, then the fixed list.
        Case{"SniffedImage", "vyk://localhost/img/logo.png", png, "image/png"},
        Case{"UnrecognisedBytesBin", "vyk://localhost/data.bin", binary, "application/octet-stream"},
        Case{"PlainTextBytesRtf", "vyk://localhost/notes.rtf", "just some words", "application/rtf"},
        // A served page is made valid UTF-8; other assets keep their bytes.
        Case{"HtmlMadeValidUtf8", "vyk://localhost/broken.html", "a\xEF\xBF\xBD" "b", "text/html"},
        Case{"OtherBytesUnchanged", "vyk://localhost/raw.txt", "a\xff" "b", "text/plain"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Under another origin the same path resolves, and the allow-origin header echoes the given
// origin.
TEST(AssetProtocol, OriginIsAParameter) {
  const vyk::AssetResponse response = vyk::serve_asset(fixture().table(), "app://assets.test/assets/style.css",
                                                       "app://assets.test");
  EXPECT_EQ(response.body, style);
  EXPECT_EQ(response.headers.front(), (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "app://assets.test"}));
  // The default origin's addresses are then not this origin's.
  EXPECT_EQ(vyk::serve_asset(fixture().table(), "vyk://localhost/assets/style.css", "app://assets.test").body, start_page);
}

// A missing asset normally falls back to the start page, so only a table without /index.html gives
// 500. The body names the path without its leading slash, and the answer has no Content-Type
// header.
TEST(AssetProtocol, Status500OnlyWhenStartPageIsMissing) {
  const vyk::pack::PackedAssets no_start_page({{"/assets/style.css", style}});
  EXPECT_EQ(vyk::serve_asset(no_start_page.table(), "vyk://localhost/assets/style.css", origin).status, 200);
  // Both an ordinary missing path and the root fail, because the fallback they would use is
  // absent.
  for (const auto& [uri, path] : {std::pair{"vyk://localhost/missing/page", "missing/page"},
                                  std::pair{"vyk://localhost/", "index.html"}}) {
    const vyk::AssetResponse response = vyk::serve_asset(no_start_page.table(), uri, origin);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, std::string("asset not found: ") + path);
    const std::vector<std::pair<std::string, std::string>> expected_headers = {
        {"Access-Control-Allow-Origin", std::string(origin)}};
    EXPECT_EQ(response.headers, expected_headers);
  }
}

// Rebuilds the table with the start page's stored bytes replaced, keeping the hash key and
// displacements so lookups reach the same slots. A start page that fails to decode is then treated
// like a missing one.
TEST(AssetProtocol, StartPageThatFailsToDecodeGivesStatus500) {
  const vyk::AssetTable good = fixture().table();
  std::vector<vyk::AssetTable::Entry> entries(good.entries().begin(), good.entries().end());
  for (auto& entry : entries) {
    if (entry.path == "/index.html") entry.brotli = "not brotli at all";
  }
  const vyk::AssetTable broken(good.hash_key(), good.displacements(), entries, {});
  // Other entries still decode from the altered table.
  EXPECT_EQ(vyk::serve_asset(broken, "vyk://localhost/assets/style.css", origin).body, style);
  const vyk::AssetResponse response = vyk::serve_asset(broken, "vyk://localhost/index.html", origin);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "asset not found: index.html");
}

}  // namespace
