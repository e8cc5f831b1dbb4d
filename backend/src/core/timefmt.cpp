#include "core/timefmt.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

namespace vyk {

namespace {
std::string format(std::int64_t epochMs) {
  const std::time_t secs = static_cast<std::time_t>(epochMs / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(epochMs % 1000));
  return buf;
}
}  // namespace

std::string nowIso() {
  using namespace std::chrono;
  return format(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::int64_t nowEpochSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> normalizeIso(const std::string& text) {
  static const std::regex re(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:?\d{2})$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  std::int64_t secs = timegm(&tm);
  int ms = 0;
  if (m[7].matched) {
    std::string frac = m[7].str();
    frac.resize(3, '0');
    ms = std::stoi(frac);
  }
  const std::string zone = m[8];
  if (zone != "Z") {
    const int sign = zone[0] == '-' ? -1 : 1;
    const std::string digits = zone[3] == ':' ? zone.substr(1, 2) + zone.substr(4) : zone.substr(1);
    const int offset = std::stoi(digits.substr(0, 2)) * 3600 + std::stoi(digits.substr(2, 2)) * 60;
    secs -= sign * offset;
  }
  return format(secs * 1000 + ms);
}

}  // namespace vyk
