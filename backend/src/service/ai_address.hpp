#pragma once
// The AI platform's base address is an administrator's input that the service fetches: it must use
// https and must not reach loopback, private or link-local addresses, unless the service's setting
// allows them (tests and the local demo).
#include <optional>
#include <string>

namespace vyk {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  unsigned short port = 0;
  std::string path;    // may be empty
};

std::optional<ParsedUrl> parseHttpUrl(const std::string& url);

// nullopt when the address may be stored; otherwise the message for the user. Only the form and a
// numeric host are judged here: the AI platform client checks every resolved address at each call.
std::optional<std::string> checkAiBaseUrlForm(const std::string& url, bool allowPrivate);

}  // namespace vyk
