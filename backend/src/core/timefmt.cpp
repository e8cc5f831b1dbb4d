#include "core/timefmt.hpp"

#include <chrono>
#include <cstdio>
#include <regex>

namespace vyk {

namespace {

using namespace std::chrono;

// The instants a stored time may name: years 0000 to 9999, the range of the four-digit form.
constexpr sys_days kFirstDay = sys_days{year{0} / January / 1};
constexpr sys_days kAfterLastDay = sys_days{year{10000} / January / 1};

// "YYYY-MM-DDTHH:MM:SS.mmmZ"; the caller keeps `t` within the four-digit years.
std::string format(sys_time<milliseconds> t) {
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

}  // namespace

std::string nowIso() { return format(floor<milliseconds>(system_clock::now())); }

std::int64_t nowEpochSeconds() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

std::optional<std::string> normalizeIso(const std::string& text) {
  static const std::regex re(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:?\d{2})$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  const year_month_day date{year{std::stoi(m[1])}, month{static_cast<unsigned>(std::stoi(m[2]))},
                            day{static_cast<unsigned>(std::stoi(m[3]))}};
  const int h = std::stoi(m[4]), min = std::stoi(m[5]), s = std::stoi(m[6]);
  // A leap second (":60") counts as the first instant of the next minute.
  if (!date.ok() || h > 23 || min > 59 || s > 60) return std::nullopt;
  sys_time<milliseconds> t = sys_days{date} + hours{h} + minutes{min} + seconds{s};
  if (m[7].matched) {
    std::string frac = m[7].str();
    frac.resize(3, '0');  // further digits are cut, never rounded up into the next second
    t += milliseconds{std::stoi(frac)};
  }
  const std::string zone = m[8];
  if (zone != "Z") {
    const std::string digits = zone[3] == ':' ? zone.substr(1, 2) + zone.substr(4) : zone.substr(1);
    const int offsetHours = std::stoi(digits.substr(0, 2)), offsetMinutes = std::stoi(digits.substr(2, 2));
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    const minutes offset = hours{offsetHours} + minutes{offsetMinutes};
    t += zone[0] == '-' ? offset : -offset;
  }
  // An offset may carry the instant out of the four-digit years: refused, not written in another form.
  if (t < kFirstDay || t >= kAfterLastDay) return std::nullopt;
  return format(t);
}

}  // namespace vyk
