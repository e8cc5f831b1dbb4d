#pragma once

#include <string>

namespace vyk {

// A fresh per-run invoke key: 16 bytes from the kernel's random source, Z85-encoded (20 characters).
std::string make_invoke_key();

}  // namespace vyk
