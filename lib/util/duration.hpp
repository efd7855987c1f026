#pragma once

#include <chrono>
#include <string>

namespace util {

// Appends `d` as duration text: "0s" for zero; below a microsecond whole nanoseconds and "ns";
// below a millisecond microseconds with up to three fraction digits and "µs" (micro sign
// U+00B5); below a second milliseconds with up to six fraction digits and "ms"; else hours and
// "h" (from one hour), minutes and "m" (from one minute, always when hours are shown) and seconds
// with up to nine fraction digits and "s". Trailing fraction zeros, and a bare point, are cut:
// 850ns, 1.5µs, 1.234567ms, 1s, 1m1.5s, 1h0m0s, 25h1m1.000000001s. Negative spans get a "-".
void appendDuration(std::string& out, std::chrono::nanoseconds d);

inline std::string formatDuration(std::chrono::nanoseconds d) {
  std::string s;
  appendDuration(s, d);
  return s;
}

}  // namespace util
