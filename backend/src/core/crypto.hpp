#pragma once
// Secrets of the chat service: password hashes, access tokens, record ids and the encryption of
// organisation secrets (the AI platform API key) under the server key.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// Must be called once before any other function here.
void initCrypto();

// Argon2id hash in libsodium's self-describing string form.
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, const std::string& hash);
// An Argon2id hash, made with the parameters of hashPassword, of a random password that nobody knows.
// A login for an address without an account checks its password against this hash, so that the refusal
// costs what refusing a wrong password costs and its time does not tell which addresses have accounts.
extern const std::string kUnknownAccountHash;

// A new 256-bit random access token (URL-safe base64, no padding).
std::string newAccessToken();
// What the store keeps of a token: its SHA-256 digest in hex.
std::string tokenDigest(std::string_view token);

// Random identifiers: record ids (24 hex chars) and organisation keys (256 bits, URL-safe).
std::string newRecordId();
std::string newOrganizationKey();

using ServerKey = std::array<unsigned char, 32>;

// The server key: from the setting (64 hex characters) when given, else from the key file, which is
// created with mode 0600 on first use. Throws std::runtime_error when neither works.
ServerKey loadServerKey(const std::string& settingHex, const std::filesystem::path& keyFile);

// Authenticated encryption of a secret under the server key; the result is printable (base64).
std::string sealSecret(const ServerKey& key, std::string_view plain);
// nullopt when the sealed text is damaged or was sealed under another key.
std::optional<std::string> openSecret(const ServerKey& key, const std::string& sealed);

// Display form of an API key that reveals at most its first and last four characters (UTF-8 code
// points, never a part of one), with the mask character in between.
std::string maskApiKey(std::string_view key);
// The character that stands for the hidden part of a masked key; no key holds it.
inline constexpr std::string_view kMaskCharacter = "\u2022";

}  // namespace vyk
