#pragma once
// Writes JSON text straight into a string, value by value, with no tree in between: the answers that
// carry long lists are written this way from the rows as the store reads them. Strings come out exactly
// as nlohmann::json's dump writes them in the rest of the service (UTF-8 kept as it is; quotation mark,
// backslash and control characters escaped, the latter as \b \t \n \f \r or \u00xx in lower case;
// "/" and U+007F not escaped), and a byte sequence that is not UTF-8 becomes U+FFFD as there.
#include <rapidjson/writer.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace vyk {

namespace json_detail {

// RapidJSON's output stream over a std::string.
struct StringSink {
  using Ch = char;
  std::string* out;
  void Put(char c) { out->push_back(c); }
  void Flush() {}
};
inline void PutReserve(StringSink& sink, std::size_t count) { sink.out->reserve(sink.out->size() + count); }
inline void PutUnsafe(StringSink& sink, char c) { sink.out->push_back(c); }

}  // namespace json_detail

class JsonWriter {
 public:
  // Appends to `out`.
  explicit JsonWriter(std::string& out) : sink_{&out}, writer_(sink_) {}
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

 private:
  json_detail::StringSink sink_;
  rapidjson::Writer<json_detail::StringSink> writer_;
};

// The size one kind of answer had last time, so that its next body is reserved at once.
class SizeHint {
 public:
  std::size_t get() const { return last_.load(std::memory_order_relaxed); }
  void record(std::size_t size) { last_.store(size, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> last_{4096};
};

// The JSON text that `write(JsonWriter&)` writes, in a string reserved at the size `hint` remembers.
template <class Write>
std::string writeJson(SizeHint& hint, Write&& write) {
  std::string out;
  out.reserve(hint.get() + hint.get() / 8);
  {
    JsonWriter w(out);
    write(w);
  }
  hint.record(out.size());
  return out;
}

}  // namespace vyk
