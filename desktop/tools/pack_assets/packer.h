#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "manifest/asset_table.h"

namespace vyk::pack {

// A perfect hash over a set of distinct keys: `order[slot]` is the index of the key that sits in
// that slot, so that AssetTable's lookup under `hash_key` and `displacements` finds every key.
struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<AssetTable::Displacement> displacements;
  std::vector<std::size_t> order;
};

// Deterministic: the same keys always give the same hash. Keys must be distinct.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys);

// The web client's files packed into a table: paths and Brotli bytes in slot order, with the
// content-security sources of the scripts. table() refers to this object's storage, so the object is
// move-only and must outlive every table taken from it.
class PackedAssets {
 public:
  // `files` holds (asset path, decoded bytes) pairs with distinct paths.
  explicit PackedAssets(std::vector<std::pair<std::string, std::string>> files);
  PackedAssets(PackedAssets&&) = default;
  PackedAssets& operator=(PackedAssets&&) = default;
  PackedAssets(const PackedAssets&) = delete;
  PackedAssets& operator=(const PackedAssets&) = delete;

  AssetTable table() const { return AssetTable(hash_key_, displacements_, entries_, hashes_); }

  // A C++ source that defines vyk::embedded_asset_table() as this table, all of it constant data.
  std::string generate_source() const;

 private:
  std::uint64_t hash_key_ = 0;
  std::vector<AssetTable::Displacement> displacements_;
  std::vector<std::string> paths_;   // slot order
  std::vector<std::string> stored_;  // Brotli bytes, slot order
  std::vector<std::string> hash_sources_;
  std::vector<AssetTable::Entry> entries_;
  std::vector<AssetTable::CspHash> hashes_;
};

// Every regular file under `folder` as (asset path, bytes), sorted by path. The asset path is "/"
// followed by the file's path inside the folder with "/" between names. Throws std::runtime_error
// when the folder cannot be read.
std::vector<std::pair<std::string, std::string>> read_asset_folder(const std::filesystem::path& folder);

// "'sha256-" + Base64 of the SHA-256 digest of the bytes + "'".
std::string csp_sha256_source(std::string_view bytes);

// Brotli at the highest quality.
std::string brotli_compress(std::string_view bytes);

}  // namespace vyk::pack
