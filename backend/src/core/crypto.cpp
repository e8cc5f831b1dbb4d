/*
 * Wraps libsodium for the service's secrets. It covers Argon2id password hashes, random tokens and
 * ids as base64 or hex text, SHA-256 token digests, and secretbox sealing of secrets under a
 * 32-byte server key. The server key comes from a hex setting, an existing key file, or a new
 * file. initCrypto must run before the rest, since libsodium's random and hash functions need
 * sodium_init.
 */
#include "core/crypto.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vyk {

void initCrypto() {
  // sodium_init answers 1 when already initialised, so only a negative result is a failure and
  // repeated calls are harmless.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string hashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  // crypto_pwhash_str writes a NUL-terminated string, which this copies up to the NUL.
  return out;
}

bool verifyPassword(std::string_view password, const std::string& hash) {
  // An empty stored hash never matches, without calling libsodium.
  if (hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

const std::string kUnknownAccountHash =
    "$argon2id$v=19$m=65536,t=2,p=1$RVp3jt57WbZC/M3A/NHynA$MpU4qt86TPiYQQgZxEm9+kTOW3e2VocYznEcppxxHzg";

namespace {

std::string toBase64(const unsigned char* data, std::size_t size, int variant) {
  // sodium_base64_encoded_len counts the terminating NUL, so the string is trimmed to its text
  // afterwards. 32 random bytes give 43 URL-safe characters.
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string toHex(const unsigned char* data, std::size_t size) {
  // sodium_bin2hex needs room for 2·size digits plus a NUL; the NUL is dropped after. 12 bytes
  // give 24 digits, a SHA-256 digest 64.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

std::string randomText(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  return toBase64(buf.data(), buf.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace

std::string newAccessToken() { return randomText(32); }

std::string tokenDigest(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return toHex(digest, sizeof digest);
}

std::string newRecordId() {
  unsigned char buf[12];
  randombytes_buf(buf, sizeof buf);
  return toHex(buf, sizeof buf);
}

std::string newOrganizationKey() { return randomText(32); }

ServerKey loadServerKey(const std::string& settingHex, const std::filesystem::path& keyFile) {
  ServerKey key{};
  if (!settingHex.empty()) {
    std::size_t len = 0;
    // The length is checked first, so the setting must be exactly 64 hex digits, with no
    // separators, and must decode to 32 bytes.
    if (settingHex.size() != key.size() * 2 ||
        sodium_hex2bin(key.data(), key.size(), settingHex.data(), settingHex.size(), nullptr, &len,
                       nullptr) != 0 ||
        len != key.size()) {
      throw std::runtime_error("the server key setting must be 64 hexadecimal characters");
    }
    return key;
  }
  std::error_code ec;
  if (std::filesystem::exists(keyFile, ec)) {
    std::ifstream in(keyFile, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds the 32 key bytes raw; any other size is refused rather than padded or cut.
    if (content.size() != key.size()) {
      throw std::runtime_error("the server key file " + keyFile.string() + " is damaged");
    }
    std::copy(content.begin(), content.end(), key.begin());
    return key;
  }
  randombytes_buf(key.data(), key.size());
  // Created readable by the service's user alone before anything is written to it.
  const mode_t old = umask(077);
  std::ofstream out(keyFile, std::ios::binary | std::ios::trunc);
  // umask is process-wide, so it is restored right after the file is created.
  umask(old);
  if (!out) throw std::runtime_error("cannot create the server key file " + keyFile.string());
  out.write(reinterpret_cast<const char*>(key.data()), key.size());
  out.close();
  // Sets owner read and write only, whatever the umask gave.
  std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  return key;
}

std::string sealSecret(const ServerKey& key, std::string_view plain) {
  // Layout: 24-byte nonce, then the 16-byte MAC and ciphertext written by crypto_secretbox_easy. A
  // 10-byte secret makes 50 bytes, 68 base64 characters.
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = buf.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key.data());
  return toBase64(buf.data(), buf.size(), sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> openSecret(const ServerKey& key, const std::string& sealed) {
  // Decoded base64 is never longer than its text, so sealed.size() bytes are enough.
  std::vector<unsigned char> buf(sealed.size());
  std::size_t len = 0;
  if (sodium_base642bin(buf.data(), buf.size(), sealed.data(), sealed.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The ciphertext passed includes the MAC. Opening fails on any change to nonce, MAC or text, and
  // under another key.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), buf.data() + crypto_secretbox_NONCEBYTES,
                                 len - crypto_secretbox_NONCEBYTES, buf.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

std::string maskApiKey(std::string_view key) {
  if (key.empty()) return "";
  std::string dots;
  // The mask is eight kMaskCharacter, whatever the key's length.
  for (int i = 0; i < 8; ++i) dots += kMaskCharacter;
  // Where each character starts: UTF-8 continuation bytes start none.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so starts lists the offset of each code
    // point.
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // Short keys show nothing of themselves: four characters at each end would reveal most of them.
  if (starts.size() < 16) return dots;
  // Cuts at code point starts. A 20-character ASCII key shows bytes 0–3, eight mask characters,
  // then bytes 16–19.
  return std::string(key.substr(0, starts[4])) + dots + std::string(key.substr(starts[starts.size() - 4]));
}

}  // namespace vyk
