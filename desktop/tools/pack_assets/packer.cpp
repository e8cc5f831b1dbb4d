#include "tools/pack_assets/packer.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace vyk::pack {
namespace {

// Keys per bucket on average; each bucket gets one displacement pair.
constexpr std::size_t bucket_load = 5;

// Tries to place every bucket under the hashes of one hash key; false when some bucket fits nowhere.
bool place_buckets(const std::vector<AssetKeyHashes>& hashes, PerfectHash& result) {
  const std::size_t size = hashes.size();
  const std::size_t bucket_count = (size + bucket_load - 1) / bucket_load;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < size; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> bucket_order(bucket_count);
  std::iota(bucket_order.begin(), bucket_order.end(), 0);
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::size_t empty = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slots(size, empty);
  std::vector<std::size_t> try_mark(size, 0);  // slot -> generation that took it in the current try
  std::size_t generation = 0;
  result.displacements.assign(bucket_count, {0, 0});
  std::vector<std::size_t> placed;
  for (std::size_t bucket : bucket_order) {
    bool done = buckets[bucket].empty();
    for (std::uint32_t d1 = 0; !done && d1 < size; ++d1) {
      for (std::uint32_t d2 = 0; !done && d2 < size; ++d2) {
        ++generation;
        placed.clear();
        bool fits = true;
        for (std::size_t key : buckets[bucket]) {
          const std::size_t slot = asset_slot(hashes[key], {d1, d2}, size);
          if (slots[slot] != empty || try_mark[slot] == generation) {
            fits = false;
            break;
          }
          try_mark[slot] = generation;
          placed.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < placed.size(); ++j) slots[placed[j]] = buckets[bucket][j];
        result.displacements[bucket] = {d1, d2};
        done = true;
      }
    }
    if (!done) return false;
  }
  result.order = std::move(slots);
  return true;
}

// Escapes bytes for a C++ string literal: printable ASCII as it is, everything else as a
// three-digit octal escape (which never swallows the following character).
std::string cxx_literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line > 100) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++line;
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
      line += 4;
    }
  }
  return out + "\"";
}

bool is_script(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == "js" || extension == "mjs";
}

}  // namespace

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
  PerfectHash result;
  if (keys.empty()) return result;
  // The hash key is searched from a fixed start so that a build is reproducible.
  for (std::uint64_t hash_key = 0x5eed;; hash_key = hash_key * 6364136223846793005ULL + 1442695040888963407ULL) {
    std::vector<AssetKeyHashes> hashes;
    hashes.reserve(keys.size());
    for (const std::string& key : keys) hashes.push_back(hash_asset_key(key, hash_key));
    result.hash_key = hash_key;
    if (place_buckets(hashes, result)) return result;
  }
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string csp_sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

PackedAssets::PackedAssets(std::vector<std::pair<std::string, std::string>> files) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& file : files) keys.push_back(file.first);
  PerfectHash hash = build_perfect_hash(keys);
  hash_key_ = hash.hash_key;
  displacements_ = std::move(hash.displacements);
  for (std::size_t index : hash.order) {
    paths_.push_back(files[index].first);
    stored_.push_back(brotli_compress(files[index].second));
  }
  // Script hashes in path order, so that the list does not depend on the hash.
  for (const auto& [path, bytes] : files) {
    if (is_script(path)) hash_sources_.push_back(csp_sha256_source(bytes));
  }
  for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], stored_[i]});
  for (const std::string& source : hash_sources_) hashes_.push_back({source, AssetTable::CspKind::script});
}

std::string PackedAssets::generate_source() const {
  std::ostringstream out;
  out << "// Generated at build time from the web client's build output. Do not edit.\n"
      << "#include \"manifest/asset_table.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    out << "constexpr char path_" << i << "[] = " << cxx_literal(paths_[i]) << ";\n";
    out << "constexpr char stored_" << i << "[] = " << cxx_literal(stored_[i]) << ";\n";
  }
  const auto span_of = [&](const char* array, std::size_t count) {
    return count == 0 ? std::string("{}") : std::string(array);
  };
  if (!entries_.empty()) {
    out << "\nconstexpr vyk::AssetTable::Entry entries[] = {\n";
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      out << "    {{path_" << i << ", " << paths_[i].size() << "}, {stored_" << i << ", " << stored_[i].size() << "}},\n";
    }
    out << "};\n\nconstexpr vyk::AssetTable::Displacement displacements[] = {\n";
    for (const auto& d : displacements_) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    out << "};\n";
  }
  if (!hash_sources_.empty()) {
    out << "\nconstexpr vyk::AssetTable::CspHash global_hashes[] = {\n";
    for (const std::string& source : hash_sources_) {
      out << "    {" << cxx_literal(source) << ", vyk::AssetTable::CspKind::script},\n";
    }
    out << "};\n";
  }
  out << "\nconstinit const vyk::AssetTable table(" << hash_key_ << "ull, " << span_of("displacements", displacements_.size())
      << ", " << span_of("entries", entries_.size()) << ", " << span_of("global_hashes", hash_sources_.size())
      << ");\n\n}  // namespace\n\nconst vyk::AssetTable& vyk::embedded_asset_table() { return table; }\n";
  return out.str();
}

std::vector<std::pair<std::string, std::string>> read_asset_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder)) {
    throw std::runtime_error("web client build folder not found: " + folder.string() + " (run `npm run build` first)");
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " + entry.path().string());
    files.emplace_back("/" + fs::relative(entry.path(), folder).generic_string(), bytes.str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vyk::pack
