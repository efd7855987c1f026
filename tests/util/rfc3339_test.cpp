#include "util/rfc3339.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

// Runs a test in the zone `tz`, restoring the process's zone afterwards.
class Rfc3339 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  static std::string at(std::int64_t unixNanos) {
    return util::formatRfc3339Nano(system_clock::time_point(nanoseconds(unixNanos)));
  }

 private:
  std::optional<std::string> saved_;
};

// 2024-05-01T12:03:07Z
constexpr std::int64_t kBase = 1714564987LL * 1'000'000'000;

struct TimeCase {
  const char* tz;
  std::int64_t unixNanos;
  const char* text;
};

const TimeCase kCases[] = {
    {"UTC", kBase, "2024-05-01T12:03:07Z"},
    {"UTC", kBase + 4'000, "2024-05-01T12:03:07.000004Z"},
    {"UTC", kBase + 250'000'000, "2024-05-01T12:03:07.25Z"},
    {"UTC", kBase + 1, "2024-05-01T12:03:07.000000001Z"},
    {"UTC", kBase + 999'999'999, "2024-05-01T12:03:07.999999999Z"},
    {"Asia/Kolkata", kBase, "2024-05-01T17:33:07+05:30"},
    {"Asia/Kolkata", kBase + 120'000'000, "2024-05-01T17:33:07.12+05:30"},
    {"XST3:30", kBase, "2024-05-01T08:33:07-03:30"},  // POSIX zone 3:30 behind UTC
    {"UTC", 0, "1970-01-01T00:00:00Z"},
    {"UTC", -1, "1969-12-31T23:59:59.999999999Z"},
    {"Asia/Kolkata", 951'827'696LL * 1'000'000'000, "2000-02-29T18:04:56+05:30"},
    // Same instant again, zones of equal standard offset: summer time must still show.
    {"UTC", kBase, "2024-05-01T12:03:07Z"},
    {"Europe/London", kBase, "2024-05-01T13:03:07+01:00"},
    // A zone other than UTC whose offset is zero in winter still writes Z, never +00:00.
    {"Europe/London", 1704110400LL * 1'000'000'000, "2024-01-01T12:00:00Z"},
};

TEST_F(Rfc3339, Table) {
  for (const TimeCase& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.unixNanos));
    zone(c.tz);
    EXPECT_EQ(at(c.unixNanos), c.text);
  }
}

TEST_F(Rfc3339, AppendsToWhatIsThere) {
  zone("UTC");
  std::string out = "t=";
  util::appendRfc3339Nano(out, system_clock::time_point(nanoseconds(kBase)));
  EXPECT_EQ(out, "t=2024-05-01T12:03:07Z");
}

}  // namespace
