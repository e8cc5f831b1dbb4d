/*
 * Parses and judges the AI platform's base address. parseHttpUrl splits an http or https URL into
 * a lower-cased scheme and host, a port and the remaining path, refusing anything it cannot read.
 * checkAiBaseUrlForm runs that parse, then refuses a query or fragment. Unless private hosts are
 * allowed, it also demands https and refuses localhost names and numeric hosts that
 * ai::is_public_address rejects. Host names are not resolved here.
 */
#include "service/ai_address.hpp"

#include <algorithm>
#include <cctype>

#include <vyk/ai/client.h>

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
  // An authority with user information ('@') is refused outright.
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string portText;
  // A bracketed IPv6 literal keeps its host without brackets, and anything after ']' must be
  // ":port": "[::1]:8080" gives host "::1" and port 8080.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      portText = authority.substr(close + 2);
    }
  } else {
    // Splits at the first colon, so an unbracketed address with several colons leaves colons in
    // its port text, which then fails the digit check.
    const auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  std::transform(u.host.begin(), u.host.end(), u.host.begin(), [](unsigned char c) { return std::tolower(c); });
  // This is the default port, so "a.b:" with an empty port text keeps 80 or 443.
  u.port = u.scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    // At most five digits keeps stoi within int, and the range check then refuses "0" and "70000".
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit)) return std::nullopt;
    const int p = std::stoi(portText);
    if (p < 1 || p > 65535) return std::nullopt;
    u.port = static_cast<unsigned short>(p);
  }
  return u;
}

std::optional<std::string> checkAiBaseUrlForm(const std::string& url, bool allowPrivate) {
  const auto parsed = parseHttpUrl(url);
  if (!parsed) return "URL base inválida: informe um endereço completo, como https://exemplo.com/v2.";
  // Checks the raw URL, because the parse itself accepts a query or fragment as part of the path.
  if (url.find_first_of("?#") != std::string::npos) return "A URL base não pode conter consulta (?) nem fragmento (#).";
  // With private hosts allowed, neither the scheme nor the host is judged.
  if (allowPrivate) return std::nullopt;
  if (parsed->scheme != "https") return "A URL base deve usar https.";
  if (parsed->host == "localhost" || parsed->host.ends_with(".localhost")) {
    return "A URL base não pode apontar para um endereço local ou privado.";
  }
  const bool numeric = parsed->host.find(':') != std::string::npos ||
                       parsed->host.find_first_not_of("0123456789.") == std::string::npos;
  if (numeric && !ai::is_public_address(parsed->host)) {
    return "A URL base não pode apontar para um endereço local ou privado.";
  }
  return std::nullopt;
}

}  // namespace vyk
