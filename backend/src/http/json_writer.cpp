#include "http/json_writer.hpp"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyk {

namespace {

// Whether a string takes the byte as it is, without looking further: not a quotation mark, backslash or
// control character (which are escaped), nor a byte of a multi-byte sequence (which is checked).
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

#if defined(__SSE2__)
// Sixteen bytes at a time: a bit for each of the sixteen bytes at `p` that is not plain. Compared as
// signed, the bytes below 0x20 are the control characters and those from 0x80 on.
unsigned notPlain(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i flagged = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(flagged));
}

// The first position from `i` on whose byte is not plain, or `n`.
std::size_t skipPlain(const char* s, std::size_t i, std::size_t n) {
  for (; i + 16 <= n; i += 16) {
    if (const unsigned mask = notPlain(s + i)) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  if (i == n) return n;
  unsigned mask;
  if (n >= 16) {
    // The last sixteen bytes, less those looked at already.
    mask = notPlain(s + n - 16) >> (i - (n - 16));
  } else {
    // A short text, padded with plain bytes.
    char padded[16];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, s + i, n - i);
    mask = notPlain(padded);
  }
  return mask ? i + static_cast<std::size_t>(std::countr_zero(mask)) : n;
}
#else
// The first position from `i` on whose byte is not plain, or `n`.
std::size_t skipPlain(const char* s, std::size_t i, std::size_t n) {
  while (i < n && plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}
#endif

// The length of the well-formed UTF-8 sequence at the start of `s` (its first byte above 0x7f), or 0.
std::size_t sequenceLength(const char* s, std::size_t n) {
  struct Discard {
    void Put(char) {}
  } discard;
  rapidjson::MemoryStream in(s, n);
  return rapidjson::UTF8<>::Validate(in, discard) ? in.Tell() : 0;
}

}  // namespace

void JsonWriter::string(std::string_view text) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t i = skipPlain(s, 0, n);
  // Most texts are written as they are.
  if (i == n) return quoted(text);
  separate();
  const std::size_t start = used_;
  room(n + 2);
  put('"');
  std::size_t copied = 0;  // the bytes before this are written
  for (; i < n; i = skipPlain(s, i, n)) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t length = sequenceLength(s + i, n - i);
      if (length == 0) {
        used_ = start;
        return replacedString(text);
      }
      i += length;
      continue;
    }
    put(std::string_view(s + copied, i - copied));
    copied = ++i;
    switch (c) {
      case '"': put("\\\""); break;
      case '\\': put("\\\\"); break;
      case '\b': put("\\b"); break;
      case '\t': put("\\t"); break;
      case '\n': put("\\n"); break;
      case '\f': put("\\f"); break;
      case '\r': put("\\r"); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        put(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  put(std::string_view(s + copied, n - copied));
  put('"');
}

// Rare texts (bytes that are not UTF-8) take the service's other writer.
void JsonWriter::replacedString(std::string_view text) {
  put(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void JsonWriter::grow(std::size_t n) {
  // Beyond the capacity, the string grows it as it does for any append: in proportion to its size.
  out_.resize(std::max(used_ + n, out_.size() + kRoomStep));
}

}  // namespace vyk
