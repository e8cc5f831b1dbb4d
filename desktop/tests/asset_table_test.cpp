// The perfect-hash table: lookups agree with an exact lookup, and stored bytes decode as they were.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "manifest/asset_table.h"
#include "tools/pack_assets/packer.h"

namespace {

// Keys mix separators, percent signs, a backslash and two bytes above 0x7F, which may be picked
// singly. Every key starts with "/" and has 0 to 12 more characters.
std::string random_key(std::mt19937_64& rng) {
  static constexpr std::string_view alphabet = "abcXYZ019/._-\\%\xC3\xA9";
  std::uniform_int_distribution<std::size_t> length(0, 12);
  // The distribution's bounds are inclusive, hence size() - 1.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string key = "/";
  for (std::size_t n = length(rng); n > 0; --n) key += alphabet[pick(rng)];
  return key;
}

TEST(AssetPerfectHash, AgreesWithExactLookupOverRandomKeySets) {
  // A fixed seed makes the key sets, and so any failure, repeat from run to run.
  std::mt19937_64 rng(20261216);
  // The counts 0 to 6 fall on both sides of the five keys one displacement pair serves, as checked
  // below.
  for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 11u, 64u, 257u, 1000u}) {
    std::set<std::string> unique;
    while (unique.size() < count) unique.insert(random_key(rng));
    const std::vector<std::string> keys(unique.begin(), unique.end());
    const vyk::pack::PerfectHash hash = vyk::pack::build_perfect_hash(keys);
    ASSERT_EQ(hash.order.size(), keys.size());
    // order must be a permutation: there must be as many distinct slots as keys.
    ASSERT_EQ(std::set<std::size_t>(hash.order.begin(), hash.order.end()).size(), keys.size()) << "a slot is shared";

    std::vector<vyk::AssetTable::Entry> entries;
    // Entry p holds keys[order[p]], the layout the table is constructed from.
    for (std::size_t index : hash.order) entries.push_back({keys[index], "x"});
    const vyk::AssetTable table(hash.hash_key, hash.displacements, entries, {});
    for (const std::string& key : keys) EXPECT_TRUE(table.contains(key)) << key;
    // Probes: random keys, and near misses of members (other letter case, trailing "/", cut short).
    std::vector<std::string> probes;
    for (int i = 0; i < 500; ++i) probes.push_back(random_key(rng));
    for (const std::string& key : keys) {
      std::string upper = key;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A cut-short or slash-ended probe may itself be a member (key "/a" cut short is "/"), so
      // the expected answer comes from the set, not from how the probe was made.
      probes.insert(probes.end(), {upper, key + "/", key.substr(0, key.size() - 1), ""});
    }
    for (const std::string& probe : probes) {
      EXPECT_EQ(table.contains(probe), unique.count(probe) == 1) << "key count " << count << ", probe " << probe;
    }
  }
}

// Building twice from the same keys must give the same hash key and order, so unchanged files pack
// into the same table.
TEST(AssetPerfectHash, IsReproducible) {
  const std::vector<std::string> keys = {"/index.html", "/assets/a.js", "/assets/b.css", "/x"};
  const vyk::pack::PerfectHash first = vyk::pack::build_perfect_hash(keys);
  const vyk::pack::PerfectHash second = vyk::pack::build_perfect_hash(keys);
  EXPECT_EQ(first.hash_key, second.hash_key);
  EXPECT_EQ(first.order, second.order);
  ASSERT_EQ(first.displacements.size(), 1u);  // up to five keys share one displacement pair
}

// Round-trips entries through the packer: empty and large bodies decode unchanged, each get
// decodes again, and only scripts get hashes. The .MJS entry counts, so script extensions are
// matched without regard to letter case.
TEST(AssetTable, DecodesEveryEntryOnEachLookupAndHashesScripts) {
  std::string big;
  // Tens of thousands of near-identical lines, which Brotli must shrink below a quarter of their
  // size.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  const vyk::pack::PackedAssets packed({{"/index.html", "<!doctype html><title>t</title>"},
                                        {"/assets/app.js", "console.log('hi')"},
                                        {"/assets/lib.MJS", "export {}"},
                                        {"/assets/site.css", "body{}"},
                                        {"/big.txt", big},
                                        {"/empty", ""}});
  const vyk::AssetTable table = packed.table();
  EXPECT_EQ(table.get("/index.html"), "<!doctype html><title>t</title>");
  EXPECT_EQ(table.get("/assets/app.js"), "console.log('hi')");
  EXPECT_EQ(table.get("/big.txt"), big);
  EXPECT_EQ(table.get("/empty"), "");
  EXPECT_EQ(table.get("/big.txt"), big) << "a second lookup decodes again";
  // Lookups are exact: another letter case or a missing leading slash finds nothing.
  EXPECT_FALSE(table.get("/Index.html"));
  EXPECT_FALSE(table.get("index.html"));
  for (const auto& entry : table.entries()) {
    if (entry.path == "/big.txt") {
      EXPECT_LT(entry.brotli.size(), big.size() / 4) << "stored compressed";
    }
  }

  // One source per script, in path order: "'sha256-" + 44 Base64 characters + "'".
  ASSERT_EQ(table.global_hashes().size(), 2u);
  // Sources follow path order: /assets/app.js sorts before /assets/lib.MJS.
  EXPECT_EQ(table.global_hashes()[0].source, vyk::pack::csp_sha256_source("console.log('hi')"));
  EXPECT_EQ(table.global_hashes()[1].source, vyk::pack::csp_sha256_source("export {}"));
  EXPECT_EQ(table.global_hashes()[0].kind, vyk::AssetTable::CspKind::script);
  // SHA-256 of "abc", a published test vector.
  EXPECT_EQ(vyk::pack::csp_sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// Corrupt and truncated Brotli streams leave the key present for contains() but make get() return
// nothing.
TEST(AssetTable, EntryThatFailsToDecodeCountsAsAbsent) {
  const vyk::pack::PackedAssets packed({{"/a.txt", "alpha"}, {"/b.txt", "beta"}});
  const vyk::AssetTable good = packed.table();
  std::vector<vyk::AssetTable::Entry> entries(good.entries().begin(), good.entries().end());
  const std::string corrupt = "\xff\xff\xff\xff not brotli";
  for (auto& entry : entries) {
    if (entry.path == "/a.txt") entry.brotli = corrupt;
    if (entry.path == "/b.txt") entry.brotli = entry.brotli.substr(0, entry.brotli.size() - 1);  // truncated
  }
  // The hash key and displacements are kept, so each path still reaches its own slot and only
  // decoding fails.
  const vyk::AssetTable broken(good.hash_key(), good.displacements(), entries, {});
  EXPECT_TRUE(broken.contains("/a.txt"));
  EXPECT_FALSE(broken.get("/a.txt"));
  EXPECT_FALSE(broken.get("/b.txt"));
}

}  // namespace
