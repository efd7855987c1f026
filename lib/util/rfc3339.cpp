#include "util/rfc3339.hpp"

#include <time.h>

#include <cstdint>
#include <mutex>

namespace util {
namespace {

void putDigits(char* out, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void readZoneOnce() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

// One whole second as text: "YYYY-MM-DDTHH:MM:SS" and the zone ("Z" or "+hh:mm").
struct SecondText {
  std::int64_t secs = INT64_MIN;
  // The zone rules in force when this was made, as far as tzset shows them, so that a test
  // that changes TZ (and calls tzset) does not see the old zone's text.
  long zoneOffset = 0;
  int zoneDaylight = 0;
  const char* zoneNames[2] = {nullptr, nullptr};
  char dateTime[19];
  char zone[6];
  std::size_t zoneLen = 0;
};

void formatSecond(SecondText& s, std::int64_t secs) {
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
  char* d = s.dateTime;
  putDigits(d, year, 4);
  d[4] = '-';
  putDigits(d + 5, local.tm_mon + 1, 2);
  d[7] = '-';
  putDigits(d + 8, local.tm_mday, 2);
  d[10] = 'T';
  putDigits(d + 11, local.tm_hour, 2);
  d[13] = ':';
  putDigits(d + 14, local.tm_min, 2);
  d[16] = ':';
  putDigits(d + 17, local.tm_sec, 2);

  long offset = local.tm_gmtoff;
  if (offset == 0) {
    s.zone[0] = 'Z';
    s.zoneLen = 1;
  } else {
    s.zone[0] = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    const long minutes = offset / 60;
    putDigits(s.zone + 1, minutes / 60 % 100, 2);
    s.zone[3] = ':';
    putDigits(s.zone + 4, minutes % 60, 2);
    s.zoneLen = 6;
  }
  s.secs = secs;
  s.zoneOffset = ::timezone;
  s.zoneDaylight = ::daylight;
  s.zoneNames[0] = ::tzname[0];
  s.zoneNames[1] = ::tzname[1];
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

  // Lines come many per second: the calendar and zone work is done once per second and thread.
  thread_local SecondText cache;
  if (cache.secs != secs || cache.zoneOffset != ::timezone || cache.zoneDaylight != ::daylight ||
      cache.zoneNames[0] != ::tzname[0] || cache.zoneNames[1] != ::tzname[1]) {
    formatSecond(cache, secs);
  }

  out.append(cache.dateTime, sizeof cache.dateTime);
  if (frac != 0) {
    int width = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    char buf[10];
    buf[0] = '.';
    putDigits(buf + 1, static_cast<long>(frac), width);
    out.append(buf, static_cast<std::size_t>(width) + 1);
  }
  out.append(cache.zone, cache.zoneLen);
}

}  // namespace util
