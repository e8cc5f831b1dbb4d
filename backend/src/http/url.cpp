/*
 * Percent-decodes and percent-encodes text and splits a request target into its raw path segments
 * and a map of decoded query values. parseTarget uses percentDecode, in its "+ means blank" mode,
 * for every query name and value, and any malformed escape fails the whole target. Path segments
 * are left encoded for the caller to decode.
 */
#include "http/url.hpp"

#include <cctype>

namespace vyk {

namespace {
// Answers the digit's value 0 to 15, or -1 for any character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A "%" needs two more characters: with "%4" at the end, i + 2 reaches the size and the text
      // is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Two hex digits make one byte, for example "4A" gives 4 * 16 + 10 = 74.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned char keeps bytes of 128 and up positive, both for isalnum and as indexes into the
  // table.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high and low halves of the byte pick the digits: byte 47 gives 47 >> 4 = 2 and 47 & 15
      // = 15, so "%2F".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<Target> parseTarget(std::string_view target) {
  Target t;
  const auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  // "/a/b" and "a/b" both give "a" and "b". An empty path, or "/" alone, gives one empty segment,
  // and a trailing slash adds an empty last segment.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    t.rawSegments.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      // Empty pairs, as in "x=1&&y=2", are skipped, and a name without "=" gets an empty value.
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      auto name = percentDecode(pair.substr(0, eq), true);
      auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
      if (!name || !value) return std::nullopt;
      // emplace leaves an existing key untouched, so the first of repeated names is kept.
      t.query.emplace(std::move(*name), std::move(*value));
    }
  }
  return t;
}

}  // namespace vyk
