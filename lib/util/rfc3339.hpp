#pragma once

#include <chrono>
#include <string>

namespace util {

// Appends `t` in the local time zone as YYYY-MM-DDTHH:MM:SS, then "." and the fraction of the
// second in up to nine digits with trailing zeros cut (nothing when it is zero), then "Z" when
// the local offset from UTC is zero, else +hh:mm or -hh:mm. The zone rules are read once
// (tzset) on first use; a later change of TZ needs a call of tzset by whoever makes it.
void appendRfc3339Nano(std::string& out, std::chrono::system_clock::time_point t);

inline std::string formatRfc3339Nano(std::chrono::system_clock::time_point t) {
  std::string s;
  appendRfc3339Nano(s, t);
  return s;
}

}  // namespace util
