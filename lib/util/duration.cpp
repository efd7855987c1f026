#include "util/duration.hpp"

#include <charconv>
#include <cstdint>

namespace util {
namespace {

void appendUnsigned(std::string& out, std::uint64_t v) {
  char buf[20];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Appends `v` / 10^digits as a decimal number, cutting trailing zeros of the fraction and the
// point when nothing is left of it.
void appendScaled(std::string& out, std::uint64_t v, int digits) {
  std::uint64_t scale = 1;
  for (int k = 0; k < digits; ++k) scale *= 10;
  appendUnsigned(out, v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  char buf[20];
  for (int k = digits - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  out += '.';
  out.append(buf, static_cast<std::size_t>(digits));
}

}  // namespace

void appendDuration(std::string& out, std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) {
    out += "0s";
    return;
  }
  // The magnitude as unsigned, so that the most negative count does not overflow.
  std::uint64_t ns = static_cast<std::uint64_t>(count);
  if (count < 0) {
    out += '-';
    ns = ~ns + 1;
  }
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (ns < kMicro) {
    appendUnsigned(out, ns);
    out += "ns";
  } else if (ns < kMilli) {
    appendScaled(out, ns, 3);
    out += "\xc2\xb5s";
  } else if (ns < kSecond) {
    appendScaled(out, ns, 6);
    out += "ms";
  } else {
    if (ns >= kHour) {
      appendUnsigned(out, ns / kHour);
      out += 'h';
      ns %= kHour;
      appendUnsigned(out, ns / kMinute);
      out += 'm';
      ns %= kMinute;
    } else if (ns >= kMinute) {
      appendUnsigned(out, ns / kMinute);
      out += 'm';
      ns %= kMinute;
    }
    appendScaled(out, ns, 9);
    out += 's';
  }
}

}  // namespace util
