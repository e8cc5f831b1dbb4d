#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vyk {

// Z85 (ZeroMQ RFC 32): every 4 bytes become 5 printable characters. The input length must be a
// multiple of 4; otherwise nothing is encoded.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace vyk
