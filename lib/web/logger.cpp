/*
 * Builds log lines as JSON objects and sends them to standard output. The methods for the levels
 * below fatal go through log, which drops a disabled level before any formatting is done and
 * queues the finished line. fatal formats and writes its line itself, because the process ends
 * right after it. formatLine takes the time as an argument and changes no state, so its result
 * depends on its arguments, prefix_ and colour_.
 */
#include "web/logger.hpp"

#include <cstdlib>

#include "util/quote.hpp"
#include "util/rfc3339.hpp"
#include "util/stdout.hpp"
#include "web/path_clean.hpp"

namespace web {
namespace {

struct LevelInfo {
  std::string_view name;
  std::string_view colour;  // the codes between ESC "[" and "m"; empty for none
};

// Indexed by the number of the LogLevel, so the rows must keep the order of the enum; the row with
// the empty name is kOff.
constexpr LevelInfo kLevels[] = {
    {"-", ""},       {"DEBUG", "34"}, {"INFO", "32"},    {"WARN", "33"},
    {"ERROR", "31"}, {"", ""},        {"PANIC", "33;4"}, {"FATAL", "31;4"},
};

const LevelInfo& levelInfo(LogLevel level) {
  // A negative level becomes a large unsigned number, so one comparison catches both ends. A
  // number outside the table takes the kOff row, with no name and no colour.
  auto i = static_cast<unsigned>(level);
  return kLevels[i < std::size(kLevels) ? i : static_cast<unsigned>(LogLevel::kOff)];
}

}  // namespace

std::string_view logLevelName(LogLevel level) { return levelInfo(level).name; }

Logger::Logger(std::string prefix) : Logger(std::move(prefix), util::stdoutIsTerminal()) {}

Logger::Logger(std::string prefix, bool colour) : prefix_(std::move(prefix)), colour_(colour) {}

bool Logger::enabled(LogLevel level) const {
  // These two levels do not fit the comparison below: kDash is 0 and would fall under a higher
  // threshold, and kOff is 5 and would pass the default threshold of 4.
  if (level == LogLevel::kDash) return true;
  if (level == LogLevel::kOff) return false;
  return static_cast<int>(level) >= static_cast<int>(level_);
}

std::string Logger::formatLine(LogLevel level, std::string_view message, LogLocation loc,
                               std::chrono::system_clock::time_point now) const {
  const LevelInfo& info = levelInfo(level);
  std::string line;
  // An estimate that saves regrowth; escapes or a long file name can still make the line longer.
  line.reserve(128 + prefix_.size() + message.size());
  line += "{\"time\":\"";
  util::appendRfc3339Nano(line, now);
  line += "\",\"level\":\"";
  if (colour_ && !info.colour.empty()) {
    line += "\x1b[";
    line += info.colour;
    line += 'm';
    line += info.name;
    line += "\x1b[0m";
  } else {
    line += info.name;
  }
  line += "\",\"prefix\":\"";
  line += prefix_;
  line += "\",\"file\":\"";
  line += baseName(loc.file_name());
  line += "\",\"line\":\"";
  line += std::to_string(loc.line());
  line += "\",\"message\":";
  detail::appendQuotedMessage(line, message);
  line += "}\n";
  return line;
}

bool Logger::log(LogLevel level, std::string_view message, LogLocation loc) {
  if (!enabled(level)) return false;
  // Queued, not written: the caller may be an event loop, and nothing waits for the line.
  util::submitStdout(formatLine(level, message, loc, std::chrono::system_clock::now()));
  return true;
}

void Logger::debug(std::string_view message, LogLocation loc) {
  log(LogLevel::kDebug, message, loc);
}
void Logger::info(std::string_view message, LogLocation loc) { log(LogLevel::kInfo, message, loc); }
void Logger::warn(std::string_view message, LogLocation loc) { log(LogLevel::kWarn, message, loc); }
void Logger::error(std::string_view message, LogLocation loc) {
  log(LogLevel::kError, message, loc);
}
void Logger::error(const Error& err, LogLocation loc) { log(LogLevel::kError, err.text(), loc); }
void Logger::panic(std::string_view message, LogLocation loc) {
  log(LogLevel::kPanic, message, loc);
}
void Logger::fatal(std::string_view message, LogLocation loc) {
  // The line, and every line before it, is out before the process ends.
  if (enabled(LogLevel::kFatal)) {
    // Written directly and not queued, since _Exit runs no destructors or exit handlers that could
    // still flush a queue.
    util::writeStdout(formatLine(LogLevel::kFatal, message, loc, std::chrono::system_clock::now()));
  }
  // Reached even when the line was not enabled: the function must not return.
  std::_Exit(1);
}
void Logger::fatal(const Error& err, LogLocation loc) { fatal(err.text(), loc); }

namespace detail {

void appendQuotedMessage(std::string& out, std::string_view message) {
  out += '"';
  util::appendEscapedControls(out, message, "\\u00");
  out += '"';
}

}  // namespace detail
}  // namespace web
