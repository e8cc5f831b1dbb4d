#include "service/ai_address.hpp"

#include <algorithm>
#include <cctype>

namespace vyk {

std::optional<ParsedUrl> parseHttpUrl(const std::string& url) {
  ParsedUrl u;
  const auto sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  u.scheme = url.substr(0, sep);
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  const std::string rest = url.substr(sep + 3);
  const auto pathStart = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, pathStart);
  u.path = pathStart == std::string::npos ? "" : rest.substr(pathStart);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string portText;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      portText = authority.substr(close + 2);
    }
  } else {
    const auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  std::transform(u.host.begin(), u.host.end(), u.host.begin(), [](unsigned char c) { return std::tolower(c); });
  u.port = u.scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit)) return std::nullopt;
    const int p = std::stoi(portText);
    if (p < 1 || p > 65535) return std::nullopt;
    u.port = static_cast<unsigned short>(p);
  }
  return u;
}

bool isNonPublicAddress(const boost::asio::ip::address& address) {
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return isNonPublicAddress(v6.to_v4());
    const auto b = v6.to_bytes();
    return v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_site_local() ||
           v6.is_multicast() || (b[0] & 0xFE) == 0xFC;  // fc00::/7 unique local
  }
  const auto b = address.to_v4().to_bytes();
  return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && (b[1] & 0xC0) == 64) ||  // carrier-grade NAT
         b[0] >= 224;                              // multicast and reserved
}

std::optional<std::string> checkAiBaseUrlForm(const std::string& url, bool allowPrivate) {
  const auto parsed = parseHttpUrl(url);
  if (!parsed) return "URL base inválida: informe um endereço completo, como https://exemplo.com/v2.";
  if (allowPrivate) return std::nullopt;
  if (parsed->scheme != "https") return "A URL base deve usar https.";
  if (parsed->host == "localhost" || parsed->host.ends_with(".localhost")) {
    return "A URL base não pode apontar para um endereço local ou privado.";
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(parsed->host, ec);
  if (!ec && isNonPublicAddress(address)) return "A URL base não pode apontar para um endereço local ou privado.";
  return std::nullopt;
}

}  // namespace vyk
