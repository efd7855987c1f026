#include "util/rfc3339.hpp"

#include <time.h>

#include <cstdint>
#include <mutex>

namespace util {
namespace {

void appendDigits(std::string& out, long value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

void readZoneOnce() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

}  // namespace

void appendRfc3339Nano(std::string& out, std::chrono::system_clock::time_point t) {
  readZoneOnce();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  std::int64_t secs = ns.count() / 1'000'000'000;
  std::int64_t frac = ns.count() % 1'000'000'000;
  if (frac < 0) {  // before 1970: the fraction counts forward from the earlier second
    frac += 1'000'000'000;
    --secs;
  }
  const time_t tt = static_cast<time_t>(secs);
  tm local{};
  if (localtime_r(&tt, &local) == nullptr) {
    gmtime_r(&tt, &local);
    local.tm_gmtoff = 0;
  }

  // Years outside 0..9999 cannot be written in four digits; clamp rather than overflow.
  long year = local.tm_year + 1900L;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, local.tm_mon + 1, 2);
  out += '-';
  appendDigits(out, local.tm_mday, 2);
  out += 'T';
  appendDigits(out, local.tm_hour, 2);
  out += ':';
  appendDigits(out, local.tm_min, 2);
  out += ':';
  appendDigits(out, local.tm_sec, 2);

  if (frac != 0) {
    int width = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    out += '.';
    appendDigits(out, static_cast<long>(frac), width);
  }

  long offset = local.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  const long minutes = offset / 60;
  appendDigits(out, minutes / 60, 2);
  out += ':';
  appendDigits(out, minutes % 60, 2);
}

}  // namespace util
