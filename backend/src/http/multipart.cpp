/*
 * Parses a multipart/form-data body incrementally as a state machine. feed appends each piece to
 * pending_ and calls step until a step makes no progress, and step moves from the preamble through
 * each part's delimiter, header block and content. Only the part whose Content-Disposition has a
 * name equal to the field and also a filename passes its content to the callback; every other
 * part's content is dropped. The reader stops after that part (done) or at the closing delimiter
 * (closed). A malformed body or a callback answering false leaves it failed, and feed then answers
 * false.
 */
#include "http/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace vyk {

namespace {

// A part's header block may not grow beyond this.
constexpr std::size_t kMaxPartHeader = 16 * 1024;

// ASCII comparison ignoring case; views of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `name` among the ";"-separated parameters of a header value (quotes removed).
std::optional<std::string> headerParam(std::string_view value, std::string_view name) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    auto semi = value.find(';', pos);
    // A quoted value may hold ";".
    std::size_t q = value.find('"', pos);
    // A quote before the next ";" moves the search to the first ";" after the closing quote, so
    // `name="a;b"; filename="x"` yields "a;b" for name; an unclosed quote makes the whole list
    // unreadable.
    if (q != std::string_view::npos && q < semi) {
      const auto qEnd = value.find('"', q + 1);
      if (qEnd == std::string_view::npos) return std::nullopt;
      semi = value.find(';', qEnd);
    }
    std::string_view item = trimView(value.substr(pos, semi - pos));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && iequals(trimView(item.substr(0, eq)), name)) {
      std::string_view v = trimView(item.substr(eq + 1));
      // Only an outer pair of quotes is removed; what lies between them is kept as it is.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    // No further ";" means the item just looked at was the last.
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<MultipartFileReader> MultipartFileReader::forContentType(std::string_view contentType, std::string field) {
  const auto semi = contentType.find(';');
  if (!iequals(trimView(contentType.substr(0, semi)), "multipart/form-data")) return std::nullopt;
  // The boundary must be present, non-empty and at most 200 bytes; "boundary=XyZ" gives the
  // delimiters "--XyZ" and CRLF "--XyZ".
  const auto boundary = headerParam(contentType.substr(semi == std::string_view::npos ? contentType.size() : semi + 1), "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return MultipartFileReader(*boundary, std::move(field));
}

MultipartFileReader::MultipartFileReader(std::string boundary, std::string field)
    : delimiter_("--" + boundary), nextDelimiter_("\r\n--" + boundary), field_(std::move(field)) {}

bool MultipartFileReader::feed(std::string_view bytes, const std::function<bool(std::string_view)>& content) {
  if (state_ == State::failed) return false;
  // What follows the file part, or the form's end, is of no interest.
  if (state_ == State::done || state_ == State::closed) return true;
  pending_.append(bytes);
  bool progressed = true;
  // A step that neither consumed bytes nor changed state is waiting for more bytes, which ends the
  // loop until the next feed.
  while (progressed && state_ != State::done && state_ != State::closed) {
    progressed = false;
    if (!step(content, progressed)) {
      state_ = State::failed;
      pending_.clear();
      return false;
    }
  }
  // Nothing after the file part is kept.
  if (state_ == State::done) pending_.clear();
  return true;
}

// One step of the reader over `pending_`; sets `progressed` when it consumed something or changed state.
bool MultipartFileReader::step(const std::function<bool(std::string_view)>& content, bool& progressed) {
  switch (state_) {
    case State::preamble: {
      const auto at = pending_.find(delimiter_);
      // With delimiter "--XyZ" (5 bytes) and 12 pending bytes without it, 8 are dropped and the
      // last 4 kept, since they may begin a delimiter split across pieces.
      if (at == std::string::npos) {
        // Only a delimiter's length may hold the start of one.
        if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - delimiter_.size() + 1);
        return true;
      }
      // The delimiter's own bytes go as well; the two bytes that follow it are judged next.
      pending_.erase(0, at + delimiter_.size());
      state_ = State::afterDelimiter;
      progressed = true;
      return true;
    }
    case State::afterDelimiter:
      // Two bytes are needed to tell the closing "--" from the CRLF that starts a part; any other
      // pair fails the body.
      if (pending_.size() < 2) return true;
      if (pending_.compare(0, 2, "--") == 0) {  // the closing delimiter: the form holds no such file
        state_ = State::closed;
        pending_.clear();
        return true;
      }
      if (pending_.compare(0, 2, "\r\n") != 0) return false;
      pending_.erase(0, 2);
      state_ = State::partHeader;
      progressed = true;
      return true;
    case State::partHeader: {
      // A part without header fields starts with the empty line at once.
      const auto end = pending_.compare(0, 2, "\r\n") == 0 ? 0 : pending_.find("\r\n\r\n");
      // With no end of the header block yet, the reader waits only while the pending bytes fit the
      // header limit; otherwise the body fails.
      if (end == std::string::npos) return pending_.size() <= kMaxPartHeader;
      if (end > kMaxPartHeader) return false;
      const std::string_view headers(pending_.data(), end);
      std::optional<std::string> name, fileName;
      std::size_t lineStart = 0;
      // Each CRLF-separated line is read, including a last one without CRLF; with several
      // Content-Disposition lines the last one decides.
      while (lineStart <= headers.size()) {
        const auto lineEnd = headers.find("\r\n", lineStart);
        const std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && iequals(trimView(line.substr(0, colon)), "content-disposition")) {
          const std::string_view value = line.substr(colon + 1);
          name = headerParam(value, "name");
          fileName = headerParam(value, "filename");
        }
        if (lineEnd == std::string_view::npos) break;
        lineStart = lineEnd + 2;
      }
      // A part counts as the file only when both its name matches the field and a filename
      // parameter is present.
      inFilePart_ = name && *name == field_ && fileName;
      if (inFilePart_) fileName_ = *fileName;
      // An empty header block leaves just its CRLF to erase (2 bytes); otherwise the headers and
      // the CRLF CRLF that ends them go.
      pending_.erase(0, end == 0 ? 2 : end + 4);
      state_ = State::content;
      progressed = true;
      return true;
    }
    case State::content: {
      // A delimiter counts only when "--" or a line break follows it: "--XyZz" in the content is content.
      std::size_t at = pending_.find(nextDelimiter_);
      // A match with too few bytes after it to check ends the loop: it cannot yet be judged and
      // stays pending.
      while (at != std::string::npos && at + nextDelimiter_.size() + 2 <= pending_.size()) {
        const std::string_view after(pending_.data() + at + nextDelimiter_.size(), 2);
        if (after == "--" || after == "\r\n") break;
        at = pending_.find(nextDelimiter_, at + 1);
      }
      // Without a delimiter, all but the last delimiter length plus one are passed on: with CRLF
      // "--XyZ" (7 bytes) and 100 pending bytes, 92 go to content and 8 wait; fewer than 9 bytes
      // pass nothing.
      const bool delimiter = at != std::string::npos && at + nextDelimiter_.size() + 2 <= pending_.size();
      // Short of a delimiter, everything before a possible start of one is surely content.
      const std::size_t sure = at != std::string::npos ? at
                               : pending_.size() >= nextDelimiter_.size() + 2 ? pending_.size() - nextDelimiter_.size() - 1
                                                                              : 0;
      // Content before a candidate delimiter is delivered even when the candidate is still
      // undecided.
      if (inFilePart_ && sure > 0 && !content(std::string_view(pending_.data(), sure))) return false;
      if (!delimiter) {
        pending_.erase(0, sure);
        return true;
      }
      // The "--" or CRLF after the delimiter stays pending for afterDelimiter to read.
      pending_.erase(0, at + nextDelimiter_.size());
      state_ = inFilePart_ ? State::done : State::afterDelimiter;
      progressed = true;
      return true;
    }
    case State::done:
    case State::closed:
    case State::failed:
      return true;
  }
  return true;
}

}  // namespace vyk
