/*
 * Checks the logger at two levels: the text that formatLine builds for one record, and what the
 * logging calls really write to standard output. Format tests pass in the source location and time
 * themselves and inspect the returned line. Output tests capture standard output, log, and then
 * parse the captured text as JSON, one object to a line. The fatal call ends the process, so it
 * runs in a child process whose output goes through a temporary file.
 */
#include "web/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <source_location>
#include <sstream>
#include <string>

#include "support/capture_stdout.hpp"

namespace web {
namespace {

using nlohmann::ordered_json;

// One instant shared by the format tests; only the shape of the printed time is checked, not its
// value.
const auto kNow = std::chrono::system_clock::now();

TEST(Logger, LineHasTheMembersInOrderAndNoEscapeByte) {
  Logger logger("korvel", false);
  // Kept in a variable because the expected line number further down must come from the very
  // location that was logged.
  const std::source_location here = std::source_location::current();
  std::string line = logger.formatLine(LogLevel::kError, "disk \"full\"", here, kNow);

  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // find gives the first line feed, so this holds only if the one at the end is the only one and
  // the record fills exactly one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  // ordered_json keeps the members as they stand in the text; plain json would sort the keys and
  // hide a wrong order.
  ordered_json j = ordered_json::parse(line);
  std::string keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys, "time,level,prefix,file,line,message,");
  EXPECT_EQ(j["level"], "ERROR");
  EXPECT_EQ(j["prefix"], "korvel");
  EXPECT_EQ(j["file"], "logger_test.cpp");
  EXPECT_EQ(j["message"], "disk \"full\"");
  // The line number is a string of digits, never a bare number.
  EXPECT_NE(line.find("\"line\":\"" + std::to_string(here.line()) + "\""), std::string::npos);
  EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?)"
                                          R"((Z|[+-]\d\d:\d\d))")));
}

TEST(Logger, LevelNamesAndColours) {
  struct Case {
    LogLevel level;
    const char* plain;
    // The dash has no colour even when colours are on, so both columns are the same for it.
    const char* coloured;
  } cases[] = {
      {LogLevel::kDash, "-", "-"},
      {LogLevel::kDebug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {LogLevel::kInfo, "INFO", "\x1b[32mINFO\x1b[0m"},
      {LogLevel::kWarn, "WARN", "\x1b[33mWARN\x1b[0m"},
      {LogLevel::kError, "ERROR", "\x1b[31mERROR\x1b[0m"},
      {LogLevel::kPanic, "PANIC", "\x1b[33;4mPANIC\x1b[0m"},
      {LogLevel::kFatal, "FATAL", "\x1b[31;4mFATAL\x1b[0m"},
  };
  Logger plain("korvel", false);
  Logger coloured("korvel", true);
  const auto loc = std::source_location::current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(logLevelName(c.level), c.plain);
    // The coloured line holds raw escape bytes, which a JSON parser rejects inside a string, so
    // both lines are searched as text and not parsed.
    std::string want = std::string("\"level\":\"") + c.plain + "\"";
    EXPECT_NE(plain.formatLine(c.level, "m", loc, kNow).find(want), std::string::npos);
    want = std::string("\"level\":\"") + c.coloured + "\"";
    EXPECT_NE(coloured.formatLine(c.level, "m", loc, kNow).find(want), std::string::npos);
  }
  EXPECT_EQ(logLevelName(LogLevel::kOff), "");
}

TEST(Logger, OnlyErrorAndAboveOrDashAreWritten) {
  Logger logger("korvel", false);
  support::CaptureStdout capture;
  logger.debug("d");
  logger.info("i");
  // A warning is still below what a logger writes by default, so this text must not show up in the
  // output.
  logger.warn("response already committed");
  logger.log(LogLevel::kOff, "off", std::source_location::current());
  logger.error("e");
  // Unlike fatal, panic has to return here: the dash line logged after it is expected too.
  logger.panic("p");
  logger.log(LogLevel::kDash, "dash", std::source_location::current());
  std::string out = capture.finish();

  std::istringstream lines(out);
  std::string messages;
  for (std::string line; std::getline(lines, line);) {
    messages += ordered_json::parse(line)["message"].get<std::string>() + ",";
  }
  EXPECT_EQ(messages, "e,p,dash,");
}

TEST(Logger, ErrorValueGivesItsText) {
  Logger logger("korvel", false);
  support::CaptureStdout capture;
  logger.error(newHttpError(404, "Not Found"));
  // The parse also shows that just one record was written, since a second object after the first
  // would make it throw.
  EXPECT_EQ(ordered_json::parse(capture.finish())["message"], "code=404, message=Not Found");
}

TEST(Logger, QuotedMessage) {
  struct Case {
    const char* name;
    // A std::string, because one input starts with a zero byte that would end a C string at once.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "listen tcp :1337", "\"listen tcp :1337\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line feed, return, tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"other controls as \\u00XX", std::string("\x00\x1b\x7f", 3), "\"\\u0000\\u001b\\u007f\""},
      {"non-ASCII unchanged", "caf\xc3\xa9 \xe2\x87\xa8", "\"caf\xc3\xa9 \xe2\x87\xa8\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // Appends the surrounding quotes as well, so the result is a complete JSON string and can be
    // parsed alone.
    detail::appendQuotedMessage(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(ordered_json::parse(out).is_string());
  }
}

TEST(LoggerDeathTest, FatalWritesItsLineAndExitsWithOne) {
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/logger_fatal_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The block runs in a child process, so neither the redirected standard output nor the exit
  // reaches the test itself. The empty pattern accepts whatever the child prints to standard
  // error.
  EXPECT_EXIT(
      {
        int out = open(path, O_WRONLY | O_TRUNC);
        dup2(out, STDOUT_FILENO);
        Logger logger("korvel");  // a file is no terminal: no colour
        logger.fatal("listen tcp :1337: bind: address already in use");
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the assertions, since a failing ASSERT returns from the test at once.
  std::remove(path);

  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  ordered_json j = ordered_json::parse(text);
  EXPECT_EQ(j["level"], "FATAL");
  EXPECT_EQ(j["message"], "listen tcp :1337: bind: address already in use");
}

}  // namespace
}  // namespace web
