#pragma once

#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

#include "web/error.hpp"

namespace web {

// Where a log call stands in the source. The standard type where the compiler provides it;
// otherwise a stand-in with the same two members, filled by the same compiler built-ins.
#if defined(__cpp_lib_source_location)
using LogLocation = std::source_location;
#else
struct LogLocation {
  static constexpr LogLocation current(const char* file = __builtin_FILE(),
                                       unsigned line = __builtin_LINE()) {
    LogLocation loc;
    loc.file_ = file;
    loc.line_ = line;
    return loc;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

// Log levels by number. kDash is written whatever the level in force; kOff switches logging off
// and nothing logs at it.
enum class LogLevel : int {
  kDash = 0,
  kDebug = 1,
  kInfo = 2,
  kWarn = 3,
  kError = 4,
  kOff = 5,
  kPanic = 6,
  kFatal = 7,
};

// The level's name: "-", "DEBUG", "INFO", "WARN", "ERROR", "" (off), "PANIC", "FATAL".
std::string_view logLevelName(LogLevel level);

// The framework logger: one JSON object per line on standard output, with the members time,
// level, prefix, file (base name of the calling source file), line (digits in quotes) and
// message. The level name is coloured only when standard output was a terminal when the logger
// was made. Lines below the level in force (ERROR unless changed) are dropped without a trace.
// Each line is queued whole for standard output's writer (util::submitStdout), so that a caller
// never waits for a reader of standard output. Safe to use from any thread.
class Logger {
 public:
  // Decides here, once, whether standard output is a terminal.
  explicit Logger(std::string prefix);
  // For tests: colour given instead of asked of standard output.
  Logger(std::string prefix, bool colour);

  const std::string& prefix() const { return prefix_; }
  bool colour() const { return colour_; }
  LogLevel level() const { return level_; }
  // Set before the logger is shared between threads.
  void setLevel(LogLevel level) { level_ = level; }
  // Whether a line of `level` would be written.
  bool enabled(LogLevel level) const;

  void debug(std::string_view message, LogLocation loc = LogLocation::current());
  void info(std::string_view message, LogLocation loc = LogLocation::current());
  void warn(std::string_view message, LogLocation loc = LogLocation::current());
  void error(std::string_view message, LogLocation loc = LogLocation::current());
  void error(const Error& err, LogLocation loc = LogLocation::current());
  void panic(std::string_view message, LogLocation loc = LogLocation::current());
  // Writes the line (after every line queued before it), then ends the process with status 1
  // at once: no destructors, connections in progress are cut off.
  [[noreturn]] void fatal(std::string_view message, LogLocation loc = LogLocation::current());
  [[noreturn]] void fatal(const Error& err, LogLocation loc = LogLocation::current());

  // Queues one line of `level` if it is enabled; false when it was dropped.
  bool log(LogLevel level, std::string_view message, LogLocation loc);

  // The whole line (with its line feed) as it would be written at time `now`.
  std::string formatLine(LogLevel level, std::string_view message, LogLocation loc,
                         std::chrono::system_clock::time_point now) const;

 private:
  std::string prefix_;
  bool colour_;
  LogLevel level_ = LogLevel::kError;
};

namespace detail {
// Appends `message` between double quotes: `"` and `\` get a backslash, line feed, carriage
// return and tab become \n \r \t; other control bytes (below 0x20, and DEL) become \u00XX so the
// line stays one valid JSON line; every other byte, ASCII or not, is copied unchanged.
void appendQuotedMessage(std::string& out, std::string_view message);
}  // namespace detail

}  // namespace web
