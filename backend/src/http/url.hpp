#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

// Decodes %XX escapes once; with `plusIsSpace` (query values) "+" stands for a blank.
// nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// Encodes everything but unreserved characters (a path segment or a query value).
std::string percentEncode(std::string_view text);

struct Target {
  std::vector<std::string> rawSegments;  // the path split at "/", still encoded
  std::map<std::string, std::string> query;  // decoded; the first of repeated names wins
};

// Splits a request target ("/a/b?x=1"); nullopt when an escape is malformed.
std::optional<Target> parseTarget(std::string_view target);

}  // namespace vyk
