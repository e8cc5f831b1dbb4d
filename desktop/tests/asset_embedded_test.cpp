// The table generated from the web client's build holds every file of it, byte for byte.
#include <gtest/gtest.h>

#include <set>

#include "framework/asset_protocol.h"
#include "tools/pack_assets/packer.h"

namespace {

// Reads the web build folder again and checks that the generated table holds the same paths and
// bytes, and that its global hashes are exactly the sources of the .js files.
TEST(AssetEmbeddedTable, HoldsEveryBuildFileAndItsScriptHashes) {
  const auto files = vyk::pack::read_asset_folder(VYK_TEST_DIST_DIR);
  const vyk::AssetTable& table = vyk::embedded_asset_table();
  ASSERT_EQ(table.size(), files.size());
  std::set<std::string> script_sources;
  for (const auto& [path, bytes] : files) {
    // A failure here after a new `npm run build` only means the desktop build is older than dist/.
    const std::optional<std::string> decoded = table.get(path);
    ASSERT_TRUE(decoded.has_value()) << path << " is not in the table";
    EXPECT_TRUE(*decoded == bytes) << path << " differs from the file in the web build folder";
    if (path.ends_with(".js")) script_sources.insert(vyk::pack::csp_sha256_source(bytes));
  }
  std::set<std::string> table_sources;
  for (const auto& hash : table.global_hashes()) {
    // 53 characters: the 8 of "'sha256-", the 44 Base64 characters of a 32-byte digest, and the
    // closing quote.
    EXPECT_EQ(hash.source.size(), 53u);
    table_sources.insert(std::string(hash.source));
  }
  EXPECT_EQ(table_sources, script_sources);
  ASSERT_TRUE(table.contains("/index.html"));
}

// The root serves the start page, and each entry served at its own address answers 200 with the
// table's bytes; scripts and style sheets also get their MIME types.
TEST(AssetEmbeddedTable, ServesTheStartPageAndBundles) {
  const vyk::AssetTable& table = vyk::embedded_asset_table();
  const vyk::AssetResponse page = vyk::serve_asset(table, "vyk://localhost/", "vyk://localhost");
  EXPECT_EQ(page.mime_type, "text/html");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  for (const auto& entry : table.entries()) {
    const std::string_view path = entry.path;
    const vyk::AssetResponse response = vyk::serve_asset(table, "vyk://localhost" + std::string(path), "vyk://localhost");
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body == table.get(path)) << path;
    if (path.ends_with(".js")) {
      EXPECT_EQ(response.mime_type, "text/javascript");
    } else if (path.ends_with(".css")) {
      EXPECT_EQ(response.mime_type, "text/css");
    }
  }
}

}  // namespace
