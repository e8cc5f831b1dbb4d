#pragma once
// Writes JSON text straight into a string, value by value, with no tree in between: the answers that
// carry long lists are written this way from the rows as the store reads them. Strings come out exactly
// as nlohmann::json's dump writes them in the rest of the service (UTF-8 kept as it is; quotation mark,
// backslash and control characters escaped, the latter as \b \t \n \f \r or \u00xx in lower case;
// "/" and U+007F not escaped), and a byte sequence that is not UTF-8 becomes U+FFFD as there.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vyk {

class JsonWriter {
 public:
  // `reserve`: the bytes the text is expected to take.
  explicit JsonWriter(std::size_t reserve = 0) { out_.reserve(reserve > 0 ? reserve : kDefaultCapacity); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void beginArray() { open('['); }
  void endArray() { close(']'); }
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  // A member's name: a name of the service's own, in ASCII, with nothing to escape.
  void key(std::string_view name) {
    quoted(name);
    put(':');
    first_ = true;  // its value follows without a comma
  }
  void string(std::string_view text);
  void null() {
    separate();
    put("null");
  }
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }

  std::size_t size() const { return used_; }
  // Hands the text over (without copying it); the writer is done.
  std::string take() {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kDefaultCapacity = 256;
  // The string's size runs ahead of the text by steps of this, within the capacity reserved, so that
  // the room is cleared a little at a time just before it is written, while it is in the cache.
  static constexpr std::size_t kRoomStep = 16 * 1024;

  // Where the next `n` bytes go.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  // A comma where one is due, then `text` as it is in quotation marks, with one look for room.
  void quoted(std::string_view text) {
    char* p = room(text.size() + 3);
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    used_ = static_cast<std::size_t>(p - out_.data());
  }
  // A comma before every value of an array or object but its first.
  void separate() {
    if (!first_) put(',');
    first_ = false;
  }
  void open(char bracket) {
    separate();
    put(bracket);
    first_ = true;
  }
  void close(char bracket) {
    put(bracket);
    first_ = false;
  }
  // Writes a text that is not well-formed UTF-8 as nlohmann::json does.
  void replacedString(std::string_view text);

  // The text is the first `used_` bytes; the rest of the string's size is room for what comes next.
  std::string out_;
  std::size_t used_ = 0;
  bool first_ = true;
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
  return w.take();
}

}  // namespace vyk
