/*
 * Fills a buffer from getrandom, looping until every byte is written.
 */
#include "platform/linux/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vyk::platform {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "the kernel's random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    // getrandom may return fewer bytes than asked for, so the loop asks again for the rest.
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace vyk::platform
