#include "framework/asset_protocol.h"

#include <gio/gio.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vyk {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Replaces every ill-formed UTF-8 sequence (each maximal invalid subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes.data(), i, length, c);
    if (c < 0) {
      out += replacement_character;
    } else {
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The table key of a requested path: "/" + its components joined with "/", where "/" and "\" both
// separate components, empty and "." components are dropped and ".." components remain.
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// The media type that the served bytes show, or nothing when they are plain text or of no known kind.
std::optional<std::string> sniff_media_type(std::string_view bytes) {
  gboolean uncertain = FALSE;
  std::unique_ptr<gchar, decltype(&g_free)> type(
      g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &uncertain), &g_free);
  if (!type) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> mime(g_content_type_get_mime_type(type.get()), &g_free);
  if (!mime) return std::nullopt;
  const std::string_view kind(mime.get());
  if (kind == "text/plain" || kind == "application/octet-stream" || kind == "application/x-zerosize") return std::nullopt;
  return std::string(kind);
}

// Media type from the requested path's extension (the text after its last ".", or the whole path
// without one) and, for extensions outside the fixed table, from the bytes served.
std::string media_type(std::string_view requested_path, std::string_view bytes) {
  const std::size_t dot = requested_path.rfind('.');
  const std::string extension = lower_ascii(dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1));
  if (extension == "css" || extension == "less" || extension == "sass" || extension == "styl") return "text/css";
  if (extension == "csv") return "text/csv";
  if (extension == "html") return "text/html";
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "json") return "application/json";
  if (extension == "jsonld") return "application/ld+json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "txt") return "text/plain";
  if (auto sniffed = sniff_media_type(bytes)) return *sniffed;
  if (extension == "ico") return "image/vnd.microsoft.icon";
  if (extension == "mp4") return "video/mp4";
  if (extension == "rtf") return "application/rtf";
  if (extension == "bin") return "application/octet-stream";
  return "text/html";
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, std::string_view request_uri, std::string_view asset_origin) {
  std::string_view address = request_uri.substr(0, request_uri.find_first_of("?#"));
  std::string_view raw_path = address.starts_with(asset_origin) ? address.substr(asset_origin.size()) : std::string_view{};
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string requested = utf8_lossy(percent_decode(raw_path));
  if (requested.empty()) {
    requested = "index.html";
  } else if (requested.front() == '/') {
    requested.erase(0, 1);
  }

  const std::array<std::string, 4> candidates = {asset_key(requested), asset_key(requested + ".html"),
                                                 asset_key(requested + "/index.html"), asset_key("index.html")};
  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(asset_origin));
  for (const std::string& key : candidates) {
    std::optional<std::string> bytes = table.get(key);
    if (!bytes) continue;
    response.body = key.ends_with(".html") ? utf8_lossy(*bytes) : std::move(*bytes);
    response.mime_type = media_type(requested, response.body);
    response.headers.emplace_back("Content-Type", response.mime_type);
    response.status = 200;
    return response;
  }
  response.status = 500;
  response.body = "asset not found: " + requested;
  return response;
}

}  // namespace vyk
