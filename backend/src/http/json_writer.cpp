#include "http/json_writer.hpp"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

namespace vyk {

namespace {

struct Discard {
  void Put(char) {}
};

// Whether RapidJSON writes the text byte for byte as nlohmann::json does: true for well-formed UTF-8
// without control characters other than the five with a short escape. (The two differ in the case of
// \u escapes and in what they make of bytes that are not UTF-8.)
bool writtenAlike(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Eight bytes at a time: the high bit of each byte below 0x20 or above 0x7f is set in `flagged`
    // (and perhaps of a byte after one below 0x20, through the borrow, but the lowest set bit is
    // always a byte to look at), so the loop skips straight to the first such byte.
    if (std::endian::native == std::endian::little && i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t flagged = ((word - 0x2020202020202020ULL) | word) & 0x8080808080808080ULL;
      if (flagged == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {
      ++i;
    } else if (c < 0x20) {
      if (c != '\b' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
      ++i;
    } else {
      rapidjson::MemoryStream in(text.data() + i, text.size() - i);
      Discard out;
      if (!rapidjson::UTF8<>::Validate(in, out)) return false;
      i += in.Tell();
    }
  }
  return true;
}

}  // namespace

void JsonWriter::string(std::string_view text) {
  if (writtenAlike(text)) {
    writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return;
  }
  // Rare texts (odd control characters, bytes that are not UTF-8) take the service's other writer.
  const std::string written =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  writer_.RawValue(written.data(), written.size(), rapidjson::kStringType);
}

}  // namespace vyk
