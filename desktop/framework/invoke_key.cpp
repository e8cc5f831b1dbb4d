/*
 * Draws 16 random bytes and Z85-encodes them; 16 is a multiple of 4, so the encoder's result
 * always holds a key.
 */
#include "framework/invoke_key.h"

#include <array>
#include <cstdint>

#include "framework/z85.h"
#include "platform/linux/random.h"

namespace vyk {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  platform::fill_random(bytes);
  return *z85_encode(bytes);
}

}  // namespace vyk
