#pragma once
// Writes JSON text straight into a string, value by value, with no tree in between: the answers that
// carry long lists are written this way from the rows as the store reads them. Strings come out exactly
// as nlohmann::json's dump writes them in the rest of the service (UTF-8 kept as it is; quotation mark,
// backslash and control characters escaped, the latter as \b \t \n \f \r or \u00xx in lower case;
// "/" and U+007F not escaped), and a byte sequence that is not UTF-8 becomes U+FFFD as there.
// RapidJSON's scan for the plain runs of a string, 16 bytes at a time (every x86-64 has SSE2).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace vyk {

class JsonWriter {
 public:
  // `reserve`: the bytes the text is expected to take.
  explicit JsonWriter(std::size_t reserve = 0) : buffer_(nullptr, reserve > 0 ? reserve : kDefaultCapacity), writer_(buffer_) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void beginArray() { writer_.StartArray(); }
  void endArray() { writer_.EndArray(); }
  void beginObject() { writer_.StartObject(); }
  void endObject() { writer_.EndObject(); }
  // A member's name: a name of the service's own, in ASCII.
  void key(std::string_view name) { writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())); }
  void string(std::string_view text);
  void null() { writer_.Null(); }
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }

  std::size_t size() const { return buffer_.GetSize(); }
  std::string text() const { return std::string(buffer_.GetString(), buffer_.GetSize()); }

 private:
  static constexpr std::size_t kDefaultCapacity = 256;
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

// The size one kind of answer had last time, so that its next body is reserved at once.
class SizeHint {
 public:
  std::size_t get() const { return last_.load(std::memory_order_relaxed); }
  void record(std::size_t size) { last_.store(size, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> last_{4096};
};

// The JSON text that `write(JsonWriter&)` writes, in a buffer reserved at the size `hint` remembers.
template <class Write>
std::string writeJson(SizeHint& hint, Write&& write) {
  JsonWriter w(hint.get() + hint.get() / 8);
  write(w);
  hint.record(w.size());
  return w.text();
}

}  // namespace vyk
