#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vyk::platform {

// Fills the buffer from the kernel's random source. Aborts the process when the source is unusable:
// nothing sensible can run without randomness.
void fill_random(std::span<std::uint8_t> out);

}  // namespace vyk::platform
