#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// Reads a multipart/form-data body (RFC 7578) as it arrives, in pieces of any size, and hands over the
// content of the part named `field` that holds a file, without keeping the body: only a part's header
// and a delimiter's length of bytes are held between pieces.
class MultipartFileReader {
 public:
  // nullopt when the content type is not multipart/form-data with a usable boundary.
  static std::optional<MultipartFileReader> forContentType(std::string_view contentType, std::string field);

  // Feeds the next bytes of the body; the file's bytes go to `content` as they are found. False when the
  // body is malformed (or `content` answered false); the reader is then of no further use.
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& content);

  // Whether the file part has been read to its end.
  bool complete() const { return state_ == State::done; }
  // The file name the form gave the file (known once its part has begun).
  const std::string& fileName() const { return fileName_; }

 private:
  enum class State { preamble, afterDelimiter, partHeader, content, done, closed, failed };
  MultipartFileReader(std::string boundary, std::string field);
  bool step(const std::function<bool(std::string_view)>& content, bool& progressed);

  std::string delimiter_;      // "--" boundary
  std::string nextDelimiter_;  // CRLF "--" boundary
  std::string field_;
  std::string pending_;  // bytes not yet consumed
  State state_ = State::preamble;
  bool inFilePart_ = false;
  std::string fileName_;
};

}  // namespace vyk
