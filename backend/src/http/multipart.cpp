#include "http/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace vyk {

namespace {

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
    if (q != std::string_view::npos && q < semi) {
      const auto qEnd = value.find('"', q + 1);
      if (qEnd == std::string_view::npos) return std::nullopt;
      semi = value.find(';', qEnd);
    }
    std::string_view item = trimView(value.substr(pos, semi - pos));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && iequals(trimView(item.substr(0, eq)), name)) {
      std::string_view v = trimView(item.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FormFile> findFormFile(std::string_view contentType, std::string_view body, std::string_view field) {
  const auto semi = contentType.find(';');
  if (!iequals(trimView(contentType.substr(0, semi)), "multipart/form-data")) return std::nullopt;
  const auto boundary = headerParam(contentType.substr(semi == std::string_view::npos ? contentType.size() : semi + 1), "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  const std::string nextDelimiter = "\r\n" + delimiter;

  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += delimiter.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return std::nullopt;  // closing delimiter: no such part
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    const auto headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    const std::string_view headers = body.substr(pos, headersEnd - pos);
    const auto contentStart = headersEnd + 4;
    const auto contentEnd = body.find(nextDelimiter, contentStart);
    if (contentEnd == std::string_view::npos) return std::nullopt;

    std::optional<std::string> name, fileName;
    std::size_t lineStart = 0;
    while (lineStart <= headers.size()) {
      auto lineEnd = headers.find("\r\n", lineStart);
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
    if (name && *name == field && fileName) {
      return FormFile{*fileName, body.substr(contentStart, contentEnd - contentStart)};
    }
    pos = contentEnd + nextDelimiter.size();
  }
}

}  // namespace vyk
