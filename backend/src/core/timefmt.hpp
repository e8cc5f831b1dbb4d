#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vyk {

// Current time as ISO-8601 UTC with milliseconds ("2026-01-02T03:04:05.678Z").
std::string nowIso();
std::int64_t nowEpochSeconds();
// Normalises an ISO-8601 date-time (with "Z" or a numeric offset) to the form of nowIso(), which
// normalises to itself; nullopt when the text is not such a date-time or names an instant outside the
// years 0000 to 9999.
std::optional<std::string> normalizeIso(const std::string& text);

}  // namespace vyk
