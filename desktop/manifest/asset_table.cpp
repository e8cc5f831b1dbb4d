/*
 * Looks up embedded assets by path: the path is hashed with keyed SipHash into three 32-bit
 * values, one of them picks a displacement, asset_slot turns the hashes and displacement into an
 * entry index, and the entry's stored path confirms the match. A hit is Brotli-decoded into a
 * fresh string on every get.
 */
#include "manifest/asset_table.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>

namespace vyk {
namespace {

// Reads little-endian whatever the host's byte order, so the hashes match across machines.
std::uint32_t read_u32_le(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Brotli-decodes into a new buffer; nothing when the stream is corrupt or incomplete.
std::optional<std::string> brotli_decode(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  // Decodes through a 64 KiB buffer, appending what each pass produced and looping while the
  // decoder only wants more output room.
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = stored.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    // Success with input left over means bytes after the end of the stream, refused like a corrupt
    // one; NEEDS_MORE_INPUT means the stored data ended early.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error or truncated input
  }
}

}  // namespace

AssetKeyHashes hash_asset_key(std::string_view key, std::uint64_t hash_key) {
  // SipHash-2-4 with a 128-bit output, keyed by the table's hash key.
  std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> sip_key{};
  // The 64-bit table key fills the first 8 of the 16 key bytes, low byte first.
  for (std::size_t i = 0; i < 8; ++i) sip_key[i] = static_cast<unsigned char>(hash_key >> (8 * i));
  std::array<unsigned char, crypto_shorthash_siphashx24_BYTES> out{};
  crypto_shorthash_siphashx24(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                              sip_key.data());
  // The first 12 output bytes become the three 32-bit values, in field order.
  return {read_u32_le(out.data()), read_u32_le(out.data() + 4), read_u32_le(out.data() + 8)};
}

const AssetTable::Entry* AssetTable::find(std::string_view path) const {
  // An empty table finds nothing, which also keeps the modulo below from dividing by zero.
  if (entries_.empty() || displacements_.empty()) return nullptr;
  const AssetKeyHashes h = hash_asset_key(path, hash_key_);
  // Exactly one slot is probed; a path not in the table lands on some other entry, so the path
  // comparison is what rejects it.
  const Entry& entry = entries_[asset_slot(h, displacements_[h.g % displacements_.size()], entries_.size())];
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const Entry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  // Nothing is cached: each get decodes the stored stream again.
  return brotli_decode(entry->brotli);
}

}  // namespace vyk
