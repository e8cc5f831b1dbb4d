#include "http/json_writer.hpp"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

#include <nlohmann/json.hpp>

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
