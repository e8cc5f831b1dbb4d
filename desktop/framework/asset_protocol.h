#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/asset_table.h"

namespace vyk {

struct AssetResponse {
  int status = 200;
  // The media type chosen from the requested path; the same value as the "Content-Type" header.
  // Empty for the status 500 answer, which has no media type.
  std::string mime_type;
  // Every header of the answer, in order: "Access-Control-Allow-Origin" (always) and "Content-Type"
  // (except for status 500). Never a "Content-Security-Policy".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request of the web view on the application's asset origin (for example
// "vyk://localhost"): the path is taken from the request address, looked up in the table with the
// fallbacks "<path>.html", "<path>/index.html" and "index.html", and answered with status 200.
// Only when not even the start page exists is the answer status 500, "asset not found: <path>".
AssetResponse serve_asset(const AssetTable& table, std::string_view request_uri, std::string_view asset_origin);

}  // namespace vyk
