/*
 * Runs requests through an App in process, with a writer that records the answer, to check how
 * middleware, the router's own answers and the error handler fit together. The last two tests
 * start real listeners instead and watch standard output, because the order of banner, bind and
 * started line shows only there. In those, start blocks its thread until stop is called or the
 * bind fails.
 */
#include "web/app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_stdout.hpp"
#include "support/client.hpp"
#include "support/fake_writer.hpp"
#include "web/banner.hpp"

namespace web {
namespace {

asio::awaitable<Error> hello(Context& c) { co_return co_await c.string(200, "hello"); }
asio::awaitable<Error> failing(Context&) { co_return newError("no luck"); }
// The write commits status 200 before the error is returned, so the error comes too late to change
// the answer.
asio::awaitable<Error> writesThenFails(Context& c) {
  (void)co_await c.string(200, "part");
  co_return newError("after commit");
}

// A middleware that notes its name around the handler it wraps.
struct Trace {
  // Entries such as "a>" and "<a" mark the way in and out, in the order they happened.
  std::vector<std::string> seen;
};

// Parameters are taken by value, so the coroutine frame owns its copies and the shared trace lives
// as long as the call.
asio::awaitable<Error> traced(Context& c, Handler next, std::shared_ptr<Trace> trace,
                              std::string name) {
  trace->seen.push_back(name + ">");
  Error err = co_await next(c);
  trace->seen.push_back("<" + name);
  co_return err;
}

Middleware tracing(std::shared_ptr<Trace> trace, std::string name) {
  // Called once per wrapped handler; the inner lambda runs per request and carries its own copies
  // of the captures.
  return [trace, name](Handler next) -> Handler {
    return [next, trace, name](Context& c) { return traced(c, next, trace, name); };
  };
}

// A middleware that hands the handler's error back up the road instead of answering it.
Middleware passingErrorsOn() {
  return [](Handler next) -> Handler {
    // Not a coroutine itself: it returns the awaitable of next as it is, so nothing here depends
    // on the lambda's captures while the handler runs.
    return [next](Context& c) -> asio::awaitable<Error> { return next(c); };
  };
}

// Use a fresh one for each request, as the writer keeps the status, headers and body it was given.
struct Served {
  support::FakeWriter writer;
};

void serve(App& app, Served& s, std::string method, std::string target) {
  http::Request req = support::makeRequest(std::move(method), std::move(target));
  // The request is a local, so the handler has to be finished before this function returns;
  // callers also read the writer right afterwards.
  support::runSync(app.serve(req, s.writer));
}

TEST(App, FileRootIsTheWorkingDirectoryWhenMade) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  App app;
  EXPECT_EQ(app.fileRoot(), cwd);
}

TEST(App, MiddlewareWrapsEveryChosenHandlerFirstAddedOutermost) {
  App app;
  auto trace = std::make_shared<Trace>();
  app.use(tracing(trace, "a"));
  app.use(tracing(trace, "b"));
  app.add("GET", "/", hello);
  struct Case {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/", 200},         // a registered handler
      {"GET", "/nothing", 404},  // not found
      {"PUT", "/", 405},         // method not allowed
      {"OPTIONS", "/", 204},     // options
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // The trace is shared by all rows, so without this the second row would see eight entries
    // instead of four.
    trace->seen.clear();
    Served s;
    serve(app, s, c.method, c.target);
    EXPECT_EQ(s.writer.status(), c.status);
    EXPECT_EQ(trace->seen, (std::vector<std::string>{"a>", "b>", "<b", "<a"}));
  }
}

TEST(App, RouterAnswersWithoutMiddleware) {
  App app;
  app.add("GET", "/", hello);
  app.add("GET", "/fail", failing);

  Served ok;
  // The query asks for indented JSON, which has no effect on a plain text answer.
  serve(app, ok, "GET", "/?pretty");
  EXPECT_EQ(ok.writer.body(), "hello");

  Served missing;
  serve(app, missing, "GET", "/nothing");
  EXPECT_EQ(missing.writer.status(), 404);
  EXPECT_EQ(missing.writer.body(), "{\"message\":\"Not Found\"}\n");

  Served wrong;
  serve(app, wrong, "DELETE", "/");
  EXPECT_EQ(wrong.writer.status(), 405);
  EXPECT_EQ(wrong.writer.sentHeaders().get("Allow"), "OPTIONS, GET");

  Served options;
  serve(app, options, "OPTIONS", "/");
  EXPECT_EQ(options.writer.status(), 204);
  EXPECT_EQ(options.writer.sentHeaders().get("Allow"), "OPTIONS, GET");
  EXPECT_FALSE(options.writer.sentHeaders().contains("Content-Type"));
  // The 204 goes out as headers alone, without any body write.
  EXPECT_EQ(options.writer.writes(), 0);

  Served failed;
  serve(app, failed, "GET", "/fail");
  EXPECT_EQ(failed.writer.status(), 500);
  EXPECT_EQ(failed.writer.body(), "{\"message\":\"Internal Server Error\"}\n");
}

TEST(App, AnErrorAfterCommitLeavesTheAnswer) {
  App app;
  app.use(passingErrorsOn());
  app.add("GET", "/", writesThenFails);
  Served s;
  serve(app, s, "GET", "/");
  EXPECT_EQ(s.writer.status(), 200);
  EXPECT_EQ(s.writer.body(), "part");
  // A single write shows that the error handler added nothing behind "part".
  EXPECT_EQ(s.writer.writes(), 1);
}

// Standard output is a file here, so neither the banner nor the started line is coloured.
TEST(AppStart, BannerThenListenerThenStartedLine) {
  App app;
  app.add("GET", "/", hello);
  // Capturing must begin before the thread starts, or the banner could be missed.
  support::CaptureStdout capture;
  std::string result = "not returned";
  // Port 0 lets the system pick a free port, which the test then reads from the started line. The
  // thread writes result, so it may be read only after the join.
  std::thread serving([&] { result = app.start("127.0.0.1:0"); });
  std::string out;
  // Bounds the polling, so a server that never starts fails the checks below instead of hanging
  // here.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((out = capture.current()).find("started on") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::string banner = bannerText(false);
  ASSERT_EQ(out.substr(0, banner.size()), banner);
  std::string line = out.substr(banner.size());
  const std::string kStarted = "\xE2\x87\xA8 http server started on 127.0.0.1:";
  ASSERT_EQ(line.substr(0, kStarted.size()), kStarted) << line;
  ASSERT_EQ(line.back(), '\n');
  // stoi stops at the line feed, so "43210\n" after the prefix gives 43210.
  auto port = static_cast<unsigned short>(std::stoi(line.substr(kStarted.size())));
  auto r = support::roundTrip(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");

  app.stop();
  serving.join();
  EXPECT_EQ(result, "");
  // The output is still the banner and one line, so stopping printed nothing more.
  EXPECT_EQ(capture.finish(), banner + line);
}

TEST(AppStart, APortInUseEndsAfterTheBanner) {
  App first;
  std::string error;
  // Holds a port that is certain to be taken when the second app tries it.
  unsigned short port = first.startInBackground(1, error);
  ASSERT_NE(port, 0) << error;
  std::string address = "127.0.0.1:" + std::to_string(port);

  App second;
  support::CaptureStdout capture;
  // Can run on the test's own thread, since the failed bind makes start return its error text.
  std::string result = second.start(address);
  EXPECT_EQ(result, "listen tcp " + address + ": bind: address already in use");
  EXPECT_EQ(capture.finish(), bannerText(false));
}

}  // namespace
}  // namespace web
