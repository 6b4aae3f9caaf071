#include "base/json/time.hpp"

#include <cstdio>

namespace base::json {

using namespace std::chrono;

std::string format_time(UtcTime t) {
  // floor, not truncation: instants before 1970 still get a non-negative sub-second part.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{t - day};
  const auto ns = static_cast<long long>(hms.subseconds().count());

  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<long long>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (ns != 0) {
    if (ns % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", ns);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += 'Z';
  return out;
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Result<UtcTime> parse_time(std::string_view s) {
  const auto bad = [] { return err("invalid RFC 3339 UTC time"); };
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Leap seconds (60) cannot be represented in a system-clock instant.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  std::size_t pos = 19;
  long long frac = 0;
  if (s[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (++count > 9) return bad();
      frac = frac * 10 + (s[pos] - '0');
      ++pos;
    }
    if (count == 0) return bad();
    for (; count < 9; ++count) frac *= 10;
  }
  if (pos + 1 != s.size() || (s[pos] != 'Z' && s[pos] != 'z')) return bad();
  const sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
  // A nanosecond instant spans only about 1678-2262; refuse rather than wrap around.
  constexpr auto kMax = duration_cast<seconds>(UtcTime::duration::max()) - seconds{1};
  if (whole.time_since_epoch() > kMax || whole.time_since_epoch() < -kMax) return err("RFC 3339 time out of range");
  return UtcTime{whole} + nanoseconds{frac};
}

}  // namespace base::json
