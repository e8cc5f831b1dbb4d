#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vyk {

// The web client's files, packed at build time into a constant perfect-hash table: each entry holds
// the asset path ("/" + the file's path inside the web build folder, "/" between folder names) and
// the file's Brotli-compressed bytes. The table only refers to constant data; copying it is cheap.
class AssetTable {
 public:
  struct Entry {
    std::string_view path;
    std::string_view brotli;  // stored bytes (RFC 7932)
  };
  // The slot of a key is (d2 + f1 * d1 + f2) mod size, where (d1, d2) is the displacement pair of
  // the key's bucket; see asset_slot().
  struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
  };
  enum class CspKind { script, style };
  struct CspHash {
    std::string_view source;  // "'sha256-<base64>'"
    CspKind kind;
  };

  constexpr AssetTable() = default;
  constexpr AssetTable(std::uint64_t hash_key, std::span<const Displacement> displacements,
                       std::span<const Entry> entries, std::span<const CspHash> global_hashes)
      : hash_key_(hash_key), displacements_(displacements), entries_(entries), global_hashes_(global_hashes) {}

  // The decoded bytes of the asset with exactly this path (case-sensitive), decoded anew on every
  // call. Absent when the path is not in the table or its bytes fail to decode.
  std::optional<std::string> get(std::string_view path) const;

  // Whether the table holds this exact path (no decoding).
  bool contains(std::string_view path) const { return find(path) != nullptr; }

  // Content-security sources of the scripts (one per script asset).
  std::span<const CspHash> global_hashes() const { return global_hashes_; }

  std::span<const Entry> entries() const { return entries_; }  // in slot order
  std::span<const Displacement> displacements() const { return displacements_; }
  std::uint64_t hash_key() const { return hash_key_; }
  std::size_t size() const { return entries_.size(); }

 private:
  const Entry* find(std::string_view path) const;

  std::uint64_t hash_key_ = 0;
  std::span<const Displacement> displacements_;
  std::span<const Entry> entries_;
  std::span<const CspHash> global_hashes_;
};

// The three values a key hashes to under a hash key: g picks the bucket (g mod number of
// displacement pairs), f1 and f2 place the key inside the table. Shared by the build-time packer and
// the run-time lookup.
struct AssetKeyHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};
AssetKeyHashes hash_asset_key(std::string_view key, std::uint64_t hash_key);

// Slot of a key with these hashes in a table of `size` entries (size > 0) under the given pair.
constexpr std::size_t asset_slot(const AssetKeyHashes& h, AssetTable::Displacement d, std::size_t size) {
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps modulo 2^32
  return mixed % size;
}

// The table generated from the web client's build (see vyk_embed_assets in cmake/assets.cmake).
const AssetTable& embedded_asset_table();

}  // namespace vyk
