/*
 * Implements the shell plugin's one command. OpenRule compiles a pattern with ICU once and tests
 * addresses against it; ShellPlugin::handle reads the arguments, checks the optional program
 * against the known openers and the address against the rule, then hands both to its
 * AddressOpener. The default opener goes to the desktop's default handler or to the named program.
 * The page script, kept as a static string, turns qualifying link clicks into calls of that
 * command.
 */
#include "framework/shell_plugin.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/linux/default_handler.h"

namespace vyk {

// Keeps the ICU type out of the header; the pattern is compiled once in the constructor and reused
// by every call to accepts.
struct OpenRule::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

OpenRule::OpenRule(std::string_view pattern) : pattern_(pattern), compiled_(new Compiled) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  // UREGEX_UNIX_LINES: only the line feed ends a line, so "." refuses the line feed alone.
  compiled_->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern_.data(), pattern_.size())),
      UREGEX_UNIX_LINES, parseError, status));
  // A pattern that fails to compile makes construction throw, so an existing OpenRule always holds
  // a compiled pattern.
  if (U_FAILURE(status) || !compiled_->pattern) {
    throw std::invalid_argument("invalid open rule \"" + pattern_ + "\": " + u_errorName(status));
  }
}

OpenRule::~OpenRule() = default;
OpenRule::OpenRule(OpenRule&&) noexcept = default;
OpenRule& OpenRule::operator=(OpenRule&&) noexcept = default;

bool OpenRule::accepts(std::string_view address) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(address.data(), address.size()));
  // find searches the whole text, so a match is tied to the first character only by the pattern's
  // own leading ^, as in the default rule.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(text, status));
  // A matcher that cannot be made, or a search that reports an error, counts as a refusal.
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

// An exact, case-sensitive comparison with each name in the fixed list.
bool known_opener(std::string_view program) {
  return std::find(std::begin(kKnownOpeners), std::end(kKnownOpeners), program) != std::end(kKnownOpeners);
}

AddressOpener system_address_opener() {
  // With a program the address is passed to it; without one the desktop's default handler opens
  // it. Either call answers a failure description, or nothing on success.
  return [](const std::string& address, const std::optional<std::string>& program) {
    return program ? platform::open_with_program(*program, address)
                   : platform::open_with_default_handler(address);
  };
}

ShellPlugin::ShellPlugin(AddressOpener opener) : opener_(std::move(opener)) {}

CommandAnswer ShellPlugin::handle(std::string_view command, const nlohmann::json& args) {
  // Any command part other than "open" answers not found, whatever the arguments.
  if (command != "open") return CommandAnswer::failure(command_not_found_text(command));

  // Argument errors pass through unchanged; e.g. {"path": 5} answers "invalid args `path` for
  // command `open`: " followed by the JSON reader's message.
  const StringArgument path = read_string_argument(args, command, "path", true);
  if (path.error) return CommandAnswer::failure(*path.error);
  const StringArgument program = read_string_argument(args, command, "with", false);
  if (program.error) return CommandAnswer::failure(*program.error);
  // The page names a program only from the known openers; it can never start one of its choosing.
  if (program.value && !known_opener(*program.value)) {
    return CommandAnswer::failure("invalid args `with` for command `open`: unknown program " + *program.value);
  }

  // The rule reads the whole address, but the opener takes it as a C string, up to its first NUL: an
  // address holding one would open an address that the rule never checked, so it is refused as well.
  if (path.value->find('\0') != std::string::npos || !rule_.accepts(*path.value)) {
    return CommandAnswer::failure(
        "Scoped command argument at position 0 was found, but failed regex validation " +
        rule_.pattern());
  }
  // A description from the opener means the system refused the address; only when it answers
  // nothing does the page get null.
  if (const auto failure = opener_(*path.value, program.value)) {
    return CommandAnswer::failure("Scoped shell IO error: " + *failure);
  }
  return CommandAnswer::success(nullptr);
}

std::string_view shell_page_script() {
  // The listener sits on the body, attached at once or after DOMContentLoaded, and walks up from
  // the click target to the nearest anchor, so a click on an image inside a link counts too.
  static constexpr std::string_view kScript = R"JS((function () {
  function openLinkInSystemHandler(event) {
    var element = event.target;
    while (element && !(element.tagName && element.tagName.toLowerCase() === 'a')) {
      element = element.parentElement;
    }
    if (!element) return;
    var address = typeof element.href === 'string' ? element.href : '';
    if (
      address !== '' &&
      (address.indexOf('http://') === 0 || address.indexOf('https://') === 0 ||
        address.indexOf('mailto:') === 0 || address.indexOf('tel:') === 0) &&
      element.target === '_blank' &&
      window.__vykBridge
    ) {
      window.__vykBridge.invoke('plugin:shell|open', { path: address });
      event.preventDefault();
    }
  }
  function listen() {
    document.body.addEventListener('click', openLinkInSystemHandler);
  }
  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    listen();
  } else {
    window.addEventListener('DOMContentLoaded', listen, true);
  }
})();
)JS";
  return kScript;
}

}  // namespace vyk
