/*
 * Checks the request log at three levels: the template that turns a set of values into one JSON
 * line, the helpers that work out the client address and the declared body length, and the
 * middleware that fills in the values around a handler. The template tests take sampleValues() and
 * change single fields. The fixture tests set up the request first, then call run(), then read the
 * collected line; the last two tests use the default sink and read standard output instead.
 */
#include "web/request_logger.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/capture_stdout.hpp"
#include "support/fake_writer.hpp"
#include "util/duration.hpp"
#include "web/app.hpp"

namespace web {
namespace {

using nlohmann::ordered_json;

// ordered_json keeps members in the order of the text, so the result shows order as well as
// presence. A comma follows the last key too, which is why kKeys ends in one.
std::string keysOf(const ordered_json& j) {
  std::string keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys += it.key() + ",";
  return keys;
}

// The whole member list in output order. Comparing it as one string catches a missing, moved or
// smuggled-in member alike.
const char kKeys[] =
    "time,id,remote_ip,host,method,uri,user_agent,status,error,latency,latency_human,bytes_in,"
    "bytes_out,";

// Sets TZ for one test and puts the old zone back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // Copied into a string, since the setenv() below may invalidate what getenv() returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ value now.
    tzset();
  }
  ~ZoneGuard() {
    // Unset and empty are different states for TZ, so an unset variable is removed again and not
    // set to "".
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A plain successful request. 1714564987 seconds is 2024-05-01T12:03:07 in UTC, and 1500 ns reads
// as 1.5 microseconds. The fields left out keep their defaults, which the first test shows as
// empty strings and a zero bytes_in.
RequestLogValues sampleValues() {
  RequestLogValues v;
  v.time = std::chrono::system_clock::time_point(std::chrono::seconds(1714564987));
  v.remoteIp = "127.0.0.1";
  v.host = "localhost:1337";
  v.method = "GET";
  v.uri = "/";
  v.userAgent = "curl/8";
  v.status = 200;
  v.latency = std::chrono::nanoseconds(1500);
  v.bytesOut = 1234;
  return v;
}

TEST(RequestLogTemplate, DefaultLineByteForByte) {
  // The expected time ends in "Z", so the zone is fixed here whatever the machine has set.
  ZoneGuard zone("UTC");
  EXPECT_EQ(kRequestLogFormat.size(), 296u);
  RequestLogTemplate tmpl(kRequestLogFormat);
  // "\xc2\xb5" is the micro sign in UTF-8. Absent texts still appear as "" and absent counts as 0,
  // so a line has the same members whatever the request held.
  EXPECT_EQ(tmpl.format(sampleValues()),
            "{\"time\":\"2024-05-01T12:03:07Z\",\"id\":\"\",\"remote_ip\":\"127.0.0.1\","
            "\"host\":\"localhost:1337\",\"method\":\"GET\",\"uri\":\"/\","
            "\"user_agent\":\"curl/8\",\"status\":200,\"error\":\"\",\"latency\":1500,"
            "\"latency_human\":\"1.5\xc2\xb5s\",\"bytes_in\":0,\"bytes_out\":1234}\n");
}

TEST(RequestLogTemplate, HostileTextsStayInsideTheirMembers) {
  RequestLogValues v = sampleValues();
  // Pasted in without escaping, this text would end its string and its object and then begin a
  // member "x".
  v.id = "id\"},\"x\":\"";
  v.userAgent = "a\\b\tc\x1b";
  // The byte 0xFF cannot occur in valid UTF-8, so it has to be replaced before the line can be
  // parsed as JSON.
  v.uri = "/a\"b\\c?\xff";
  v.remoteIp = "1.2.3.4\"";
  v.error = "template: index:3: \"x\" <script>&";
  std::string line = RequestLogTemplate(kRequestLogFormat).format(v);

  // The first line break found is also the last byte, so one request gives exactly one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  ordered_json j = ordered_json::parse(line);
  EXPECT_EQ(keysOf(j), kKeys);
  EXPECT_EQ(j["id"], "id\"},\"x\":\"");
  EXPECT_EQ(j["user_agent"], "a\\b\tc\x1b");
  // The bad byte comes back as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(j["uri"], "/a\"b\\c?\xef\xbf\xbd");
  EXPECT_EQ(j["remote_ip"], "1.2.3.4\"");
  EXPECT_EQ(j["error"], "template: index:3: \"x\" <script>&");
  EXPECT_NE(line.find("\"user_agent\":\"a\\\\b\\tc\\u001b\""), std::string::npos);
  EXPECT_NE(line.find("\\\"x\\\" \\u003cscript\\u003e\\u0026"), std::string::npos);
}

TEST(RequestLogTemplate, OtherTagsAndMalformedPlaceholders) {
  ZoneGuard zone("UTC");
  http::Headers headers;
  headers.add("X-Trace", "t\"1");
  headers.add("Cookie", "a=1; session=\"abc\"; b=2");
  RequestLogValues v = sampleValues();
  // Compiles only where system_clock counts in nanoseconds, since += refuses a lossy conversion.
  // The coarser tags cut off and do not round: 123456789 ns gives 123456 in microseconds, where
  // rounding would give 123457.
  v.time += std::chrono::nanoseconds(123456789);
  v.path = "/a b";
  v.rawQuery = "q=x+y&r=%41";
  v.protocol = "HTTP/1.1";
  v.referer = "http://r/";
  // The values hold only a pointer, so the headers must outlive each format() call below.
  v.headers = &headers;

  // Texts are escaped as in JSON even outside quotes, so t"1 comes out as t\"1. Query values are
  // decoded ("x+y" to "x y", "%41" to "A") and cookie values lose their surrounding quotes. Tags
  // without a value give nothing, and an unclosed "${" is copied as text. In "${}${status}}" the
  // empty tag vanishes, the status gives 200 and the last brace is plain text, hence "200}".
  struct Case {
    const char* format;
    std::string line;
  } cases[] = {
      {"${time_unix}|${time_unix_milli}|${time_unix_micro}|${time_unix_nano}",
       "1714564987|1714564987123|1714564987123456|1714564987123456789"},
      {"${time_rfc3339}", "2024-05-01T12:03:07Z"},
      {"${path}|${protocol}|${referer}", "/a b|HTTP/1.1|http://r/"},
      {"${header:x-trace}|${header:none}", "t\\\"1|"},
      {"${query:q}|${query:r}|${query:z}", "x y|A|"},
      {"${cookie:session}|${cookie:b}|${cookie:z}", "abc|2|"},
      {"[${route}${custom}${time_custom}${form:a}${nonsense}]", "[]"},
      {"a${status", "a${status"},
      {"${}${status}}", "200}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(RequestLogTemplate(c.format).format(v), c.line);
  }
}

TEST(RemoteIp, Rules) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* peer;
    const char* want;
  } cases[] = {
      {"forwarded list: first element",
       {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}},
       "10.9.9.9",
       "203.0.113.7"},
      {"forwarded: trimmed and unbracketed",
       {{"X-Forwarded-For", "[2001:db8::1] , 10.0.0.1"}},
       "10.9.9.9",
       "2001:db8::1"},
      {"forwarded without comma: whole value",
       {{"X-Forwarded-For", "[2001:db8::1]"}},
       "10.9.9.9",
       "[2001:db8::1]"},
      {"forwarded starting with comma: whole value",
       {{"X-Forwarded-For", ",10.0.0.1"}},
       "10.9.9.9",
       ",10.0.0.1"},
      {"forwarded: only the first header counts",
       {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "2.2.2.2, 3.3.3.3"}},
       "10.9.9.9",
       "1.1.1.1"},
      {"forwarded on two lines: one list",
       {{"X-Forwarded-For", "[2001:db8::1]"}, {"X-Forwarded-For", "10.0.0.1"}},
       "10.9.9.9",
       "2001:db8::1"},
      {"forwarded: an empty line adds no element",
       {{"X-Forwarded-For", ""}, {"X-Forwarded-For", "6.6.6.6"}, {"X-Real-Ip", "7.7.7.7"}},
       "10.9.9.9",
       "6.6.6.6"},
      {"forwarded: name case ignored",
       {{"x-forwarded-for", "\t5.6.7.8\t,x"}},
       "10.9.9.9",
       "5.6.7.8"},
      {"real ip unbracketed", {{"X-Real-Ip", "[2001:db8::1]"}}, "10.9.9.9", "2001:db8::1"},
      {"real ip keeps white space", {{"X-Real-IP", " [a] "}}, "10.9.9.9", " [a] "},
      {"forwarded wins over real ip",
       {{"X-Real-Ip", "9.9.9.9"}, {"X-Forwarded-For", "8.8.8.8"}},
       "10.9.9.9",
       "8.8.8.8"},
      {"empty forwarded falls through",
       {{"X-Forwarded-For", ""}, {"X-Real-Ip", "7.7.7.7"}},
       "10.9.9.9",
       "7.7.7.7"},
      {"peer IPv4 without port", {}, "127.0.0.1", "127.0.0.1"},
      {"peer IPv6 without brackets", {}, "::1", "::1"},
      {"peer v4-mapped unmapped", {}, "::ffff:10.1.2.3", "10.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request req;
    // Added and not replaced, so that a repeated name reaches remoteIp() as separate lines.
    for (const auto& [name, value] : c.headers) req.headers.add(name, value);
    // The port must not show in any result.
    req.peer = asio::ip::tcp::endpoint(asio::ip::make_address(c.peer), 54321);
    EXPECT_EQ(remoteIp(req), c.want);
  }
}

TEST(RemoteIp, PeerWithZoneKeepsItWithoutBrackets) {
  http::Request req;
  asio::ip::address_v6 v6 = asio::ip::make_address_v6("fe80::1");
  v6.scope_id(1);
  req.peer = asio::ip::tcp::endpoint(v6, 443);
  const std::string ip = remoteIp(req);
  // What follows "%" can be an interface name or a number depending on the machine, so only the
  // start is compared.
  EXPECT_TRUE(ip.starts_with("fe80::1%")) << ip;
  EXPECT_EQ(ip.find_first_of("[]"), std::string::npos) << ip;
  EXPECT_EQ(ip.find("443"), std::string::npos) << ip;
}

// Only a run of digits that fits a signed 64-bit integer counts. The largest such value passes,
// one more gives 0 and is not clamped, and a sign, a trailing space or a letter gives 0 as well.
TEST(DeclaredLength, Values) {
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"007", 7},
      {"1234", 1234},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-1", 0},
      {"+5", 0},
      {"1 ", 0},
      {"x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(declaredLength(c.text), c.want) << c.text;
}

// One request through the middleware, with an in-memory answer and a collecting sink.
class RequestLoggerRun : public ::testing::Test {
 protected:
  // Sends req_ through the logger around `handler` and returns the error that the middleware hands
  // on. Afterwards lines_ holds what the sink received and writer_ what was answered. A false
  // `sinkWorks` plays a sink that cannot write.
  Error run(Handler handler, bool sinkWorks = true) {
    Middleware logger = newRequestLogger(kRequestLogFormat, [this, sinkWorks](std::string_view l) {
      // Copied, because the view need not stay valid once the sink returns.
      lines_.emplace_back(l);
      return sinkWorks;
    });
    Handler wrapped = logger(std::move(handler));
    Context c(app_, req_, writer_);
    support::CaptureStdout capture;  // where an ERROR line of the error handler would go
    Error err = support::runSync(wrapped(c));
    capture.finish();
    return err;
  }
  ordered_json line() const {
    // ASSERT_EQ cannot be used in a function that returns a value, so the empty case is handled
    // below to keep front() off an empty vector.
    EXPECT_EQ(lines_.size(), 1u);
    return lines_.empty() ? ordered_json() : ordered_json::parse(lines_.front());
  }

  App app_;
  // The escape and the quotes show that the logged uri is the target as received, not its decoded
  // path.
  http::Request req_ = support::makeRequest("GET", "/a%20b?x=\"1\"");
  support::FakeWriter writer_;
  std::vector<std::string> lines_;
};

TEST_F(RequestLoggerRun, SuccessShowsTheRequestAndTheAnswer) {
  req_.headers.add("X-Request-Id", "r-1");
  req_.headers.add("User-Agent", "ua\"x");
  req_.headers.add("Content-Length", "007");
  req_.peer = asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 40000);
  Error err = run([](Context& c) { return c.string(201, "hello"); });

  EXPECT_FALSE(err);
  ordered_json j = line();
  EXPECT_EQ(keysOf(j), kKeys);
  EXPECT_EQ(j["id"], "r-1");
  EXPECT_EQ(j["remote_ip"], "::1");
  EXPECT_EQ(j["host"], "127.0.0.1");
  EXPECT_EQ(j["method"], "GET");
  EXPECT_EQ(j["uri"], "/a%20b?x=\"1\"");
  EXPECT_EQ(j["user_agent"], "ua\"x");
  EXPECT_EQ(j["status"], 201);
  EXPECT_EQ(j["error"], "");
  // The value differs from run to run, so only its form is checked: a bare, non-negative integer.
  EXPECT_TRUE(j["latency"].is_number_unsigned());
  EXPECT_EQ(j["bytes_in"], 7);
  EXPECT_EQ(j["bytes_out"], 5);
}

TEST_F(RequestLoggerRun, HandlerErrorIsAnsweredFirstAndNotPassedOn) {
  Error err = run([](Context&) -> asio::awaitable<Error> { co_return errNotFound(); });

  EXPECT_FALSE(err);
  EXPECT_EQ(writer_.status(), 404);
  ordered_json j = line();
  EXPECT_EQ(j["status"], 404);
  EXPECT_EQ(j["error"], "code=404, message=Not Found");
  // The body is {"message":"Not Found"} with 23 bytes plus a line break. The count can be there
  // only because the error is answered before the line is written.
  EXPECT_EQ(j["bytes_out"], 24);
  EXPECT_EQ(j["id"], "");
  EXPECT_EQ(j["user_agent"], "");
  EXPECT_EQ(j["bytes_in"], 0);
}

TEST_F(RequestLoggerRun, ErrorAfterCommitKeepsTheSentStatus) {
  Error err = run([](Context& c) -> asio::awaitable<Error> {
    // This sends status and body, so the error returned afterwards can no longer change the
    // answer. The log then shows status 200 beside the error text, and 5 bytes for "first" alone.
    Error w = co_await c.string(200, "first");
    if (w) co_return w;
    co_return newError("template: entry:1: \"x\" <y>");
  });

  EXPECT_FALSE(err);
  ordered_json j = line();
  EXPECT_EQ(j["status"], 200);
  EXPECT_EQ(j["error"], "template: entry:1: \"x\" <y>");
  EXPECT_EQ(j["bytes_out"], 5);
  EXPECT_NE(lines_.front().find("\\\"x\\\" \\u003cy\\u003e"), std::string::npos);
}

TEST_F(RequestLoggerRun, LatencyCoversTheHandler) {
  run([](Context& c) -> asio::awaitable<Error> {
    // The timer does not fire early, so 20 ms is a firm lower bound. No upper bound is checked,
    // since a busy machine may take longer.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await t.async_wait(asio::use_awaitable);
    co_return c.noContent(204);
  });

  ordered_json j = line();
  EXPECT_EQ(j["status"], 204);
  EXPECT_EQ(j["bytes_out"], 0);
  EXPECT_GE(j["latency"].get<std::int64_t>(), 20'000'000);
  // Both members tell the same span.
  EXPECT_EQ(j["latency_human"],
            util::formatDuration(std::chrono::nanoseconds(j["latency"].get<std::int64_t>())));
}

TEST_F(RequestLoggerRun, FailedWriteIsTheOutcome) {
  // The handler succeeds here, so the returned error can come only from the sink. The line is
  // offered once and not tried again.
  Error err = run([](Context& c) { return c.string(200, "x"); }, /*sinkWorks=*/false);
  EXPECT_TRUE(err);
  EXPECT_EQ(lines_.size(), 1u);
}

TEST(RequestLogger, DefaultWritesOneLineToStandardOutput) {
  App app;
  http::Request req = support::makeRequest("OPTIONS", "/");
  support::FakeWriter writer;
  Handler h =
      newRequestLogger()([](Context& c) -> asio::awaitable<Error> { co_return c.noContent(204); });
  Context c(app, req, writer);
  support::CaptureStdout capture;
  Error err = support::runSync(h(c));
  std::string out = capture.finish();

  EXPECT_FALSE(err);
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  // No escape byte, hence no terminal colours in the line.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  ordered_json j = ordered_json::parse(out);
  EXPECT_EQ(keysOf(j), kKeys);
  EXPECT_EQ(j["method"], "OPTIONS");
  EXPECT_EQ(j["status"], 204);
}

// When the error answer cannot be sent, the error handler's framework line comes first and
// the request's line still follows, with the status that was set and no body bytes.
TEST(RequestLogger, ErrorLineOfAFailedAnswerStandsBeforeTheRequestLine) {
  App app;
  http::Request req = support::makeRequest("GET", "/nothing");
  support::FakeWriter writer;
  // Set before the handler runs, so that already the error answer fails to go out.
  writer.failWrites(std::make_error_code(std::errc::connection_reset));
  Handler h =
      newRequestLogger()([](Context&) -> asio::awaitable<Error> { co_return errNotFound(); });
  Context c(app, req, writer);
  support::CaptureStdout capture;
  Error err = support::runSync(h(c));
  std::string out = capture.finish();

  EXPECT_FALSE(err);
  auto nl = out.find('\n');
  // Must stop the test here: with npos, nl + 1 would wrap to 0 and the second parse would start at
  // the first line.
  ASSERT_NE(nl, std::string::npos) << out;
  ordered_json first = ordered_json::parse(out.substr(0, nl));
  // parse() accepts one value and trailing white space only, so a third line would fail the test.
  ordered_json second = ordered_json::parse(out.substr(nl + 1));
  EXPECT_EQ(first["level"], "ERROR");
  // The framework line reports why the write failed, while the request line keeps the handler's
  // own error.
  EXPECT_EQ(first["message"], std::make_error_code(std::errc::connection_reset).message());
  EXPECT_EQ(keysOf(second), kKeys);
  EXPECT_EQ(second["status"], 404);
  EXPECT_EQ(second["error"], "code=404, message=Not Found");
  EXPECT_EQ(second["bytes_out"], 0);
}

}  // namespace
}  // namespace web
