/*
 * Checks how an error becomes an answer: a small JSON object with a message, or for HEAD the
 * status alone. answer() puts a fresh App, request and Context around the writer of an Answered,
 * runs handleError() and captures standard output meanwhile, so a test can look at both the answer
 * and the log. Two tests leave this path: one calls the functions that choose and build the body
 * directly, the other starts from an answer that was already sent.
 */
#include "web/error_handler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/capture_stdout.hpp"
#include "support/fake_writer.hpp"
#include "web/app.hpp"

namespace web {
namespace {

// Made by the test before answer() is called, so that the writer can be told to fail beforehand.
struct Answered {
  support::FakeWriter writer;
  std::string output;  // what went to standard output meanwhile
};

// Runs the central error handler for `err` on a fresh request and answer.
void answer(Answered& a, std::string method, std::string target, const Error& err,
            const char* presetType = nullptr) {
  App app;
  http::Request req = support::makeRequest(std::move(method), std::move(target));
  // Null leaves the header out, while an empty text sets it to nothing; the handler meets these as
  // two different states.
  if (presetType) a.writer.headers().set("Content-Type", presetType);
  Context c(app, req, a.writer);
  // Starts only after the App and the Context exist, so just the output of handleError() is
  // recorded.
  support::CaptureStdout capture;
  support::runSync(c.handleError(err));
  a.output = capture.finish();
}

const char kNotFound[] = "{\"message\":\"Not Found\"}\n";
const char kNotFoundPretty[] = "{\n  \"message\": \"Not Found\"\n}\n";

// The query key pretty switches indenting on by being there, whatever its value, so pretty=0
// indents as well. The text of a plain error is not shown to the client, who gets the general 500
// message. An HTTP error wrapped in another replaces both status and message of the outer one,
// whereas a wrapped plain error changes nothing.
TEST(ErrorHandler, AnswersByKindOfErrorAndQuery) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Error err;
    int status;
    const char* body;
  } cases[] = {
      {"not found", "GET", "/nothing", errNotFound(), 404, kNotFound},
      {"pretty alone", "GET", "/nothing?pretty", errNotFound(), 404, kNotFoundPretty},
      {"pretty with value", "GET", "/nothing?pretty=0", errNotFound(), 404, kNotFoundPretty},
      {"pretty among keys", "GET", "/n?a=1&pretty&b", errNotFound(), 404, kNotFoundPretty},
      {"key case matters", "GET", "/nothing?Pretty", errNotFound(), 404, kNotFound},
      {"value is no key", "GET", "/nothing?x=pretty", errNotFound(), 404, kNotFound},
      {"method not allowed", "POST", "/", errMethodNotAllowed(), 405,
       "{\"message\":\"Method Not Allowed\"}\n"},
      {"method not allowed, pretty", "POST", "/?pretty", errMethodNotAllowed(), 405,
       "{\n  \"message\": \"Method Not Allowed\"\n}\n"},
      {"plain error", "GET", "/", newError("disk on fire"), 500,
       "{\"message\":\"Internal Server Error\"}\n"},
      {"plain error, pretty", "GET", "/?pretty", newError("disk on fire"), 500,
       "{\n  \"message\": \"Internal Server Error\"\n}\n"},
      {"inner HTTP error wins", "GET", "/", newHttpError(400, "Bad", errNotFound()), 404,
       kNotFound},
      {"inner plain error ignored", "GET", "/", newHttpError(503, "Later", newError("x")), 503,
       "{\"message\":\"Later\"}\n"},
      {"message escaped", "GET", "/", newHttpError(400, "say \"hi\"\\\n"), 400,
       "{\"message\":\"say \\\"hi\\\"\\\\\\n\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a;
    answer(a, c.method, c.target, c.err);
    EXPECT_EQ(a.writer.status(), c.status);
    EXPECT_EQ(a.writer.sentHeaders().get("Content-Type"), "application/json");
    EXPECT_EQ(a.writer.body(), c.body);
    EXPECT_EQ(a.writer.writes(), 1);
    // An error that could be answered leaves no line in the log, not even a 500.
    EXPECT_EQ(a.output, "");
  }
}

// The indented form is five bytes longer for each message: two line breaks, two blanks of indent
// and one blank after the colon. Both forms end with a line break, which is counted here.
TEST(ErrorHandler, BodyLengthsOfTheStandardAnswers) {
  struct Case {
    Error err;
    std::size_t compact, pretty;
  } cases[] = {
      {errNotFound(), 24, 29}, {errMethodNotAllowed(), 33, 38}, {newError("boom"), 36, 41}};
  for (const Case& c : cases) {
    std::string message = detail::errorAnswer(c.err).message;
    EXPECT_EQ(detail::errorBody(message, false).size(), c.compact) << message;
    EXPECT_EQ(detail::errorBody(message, true).size(), c.pretty) << message;
  }
}

TEST(ErrorHandler, HeadGetsTheStatusAlone) {
  for (const Error& err : {errNotFound(), errMethodNotAllowed(), newError("boom")}) {
    Answered a;
    answer(a, "HEAD", "/x?pretty", err);
    // HEAD must get the status that errorAnswer() picks for the same error: 404, 405 and 500 for
    // these three.
    EXPECT_EQ(a.writer.status(), detail::errorAnswer(err).status);
    EXPECT_FALSE(a.writer.sentHeaders().contains("Content-Type"));
    EXPECT_EQ(a.writer.writes(), 0);
  }
  // Methods are compared with their case, so "head" is not HEAD and gets the full body.
  Answered lower;
  answer(lower, "head", "/x", errNotFound());
  EXPECT_EQ(lower.writer.body(), kNotFound);
}

TEST(ErrorHandler, KeepsANonEmptyContentType) {
  Answered kept;
  answer(kept, "GET", "/", errNotFound(), "text/plain");
  EXPECT_EQ(kept.writer.sentHeaders().get("Content-Type"), "text/plain");
  EXPECT_EQ(kept.writer.body(), kNotFound);

  Answered replaced;
  answer(replaced, "GET", "/", errNotFound(), "");
  EXPECT_EQ(replaced.writer.sentHeaders().get("Content-Type"), "application/json");
  // The empty value has to be replaced in place, not joined by a second line.
  EXPECT_EQ(replaced.writer.sentHeaders().count("Content-Type"), 1u);
}

TEST(ErrorHandler, LeavesACommittedAnswerAlone) {
  App app;
  http::Request req = support::makeRequest("GET", "/");
  support::FakeWriter writer;
  Context c(app, req, writer);
  // This commits the answer with 201. Both errors that follow must then pass without a trace, in
  // the answer as well as in the log.
  ASSERT_FALSE(support::runSync(c.string(201, "made")));
  support::CaptureStdout capture;
  support::runSync(c.handleError(newError("late")));
  support::runSync(c.handleError(errNotFound()));
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(writer.status(), 201);
  EXPECT_EQ(writer.body(), "made");
  EXPECT_EQ(writer.writes(), 1);
}

TEST(ErrorHandler, AFailedWriteBecomesOneErrorLine) {
  Answered a;
  a.writer.failWrites(std::make_error_code(std::errc::broken_pipe));
  answer(a, "GET", "/nothing", errNotFound());
  // The status had gone out before the body failed, so the client can be told nothing more and the
  // log line is all that remains.
  EXPECT_EQ(a.writer.status(), 404);
  std::string text = std::make_error_code(std::errc::broken_pipe).message();
  ASSERT_EQ(std::count(a.output.begin(), a.output.end(), '\n'), 1) << a.output;
  EXPECT_NE(a.output.find("\"level\":\"ERROR\""), std::string::npos) << a.output;
  // The closing brace in the search text makes sure that the message is the last field of the
  // line.
  EXPECT_NE(a.output.find("\"message\":\"" + text + "\"}"), std::string::npos) << a.output;
}

}  // namespace
}  // namespace web
