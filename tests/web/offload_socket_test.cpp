// Long renders on the worker pool, seen from clients on loopback: which thread renders, what
// the connection's loop does meanwhile, and how a fault there reaches the connection.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/capture_stdout.hpp"
#include "support/client.hpp"
#include "support/test_server.hpp"
#include "tmpl/value.hpp"
#include "web/app.hpp"
#include "web/form.hpp"
#include "web/renderer.hpp"

namespace web {
namespace {

constexpr std::size_t kLong = App::kLongRenderBytes + 1;

// Text of `size` bytes whose every byte depends on its position, so that a body put together
// wrongly (a piece lost, doubled or out of order) cannot equal it.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Renders the text that the test set for the template name, and notes the thread it ran on.
// "blocks" waits until the test opens the gate; "throws" throws.
class TestRenderer final : public Renderer {
 public:
  Error Render(std::string& out, std::string_view name, const tmpl::Value&, Context&) override {
    std::unique_lock lock(mutex_);
    renderThread_ = std::this_thread::get_id();
    renderPolicy_ = ::sched_getscheduler(0);
    if (name == "throws") throw std::runtime_error("render blew up");
    if (name == "blocks") {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    out = texts_[std::string(name)];
    return {};
  }

  void setText(const std::string& name, std::string text) {
    std::lock_guard lock(mutex_);
    texts_[name] = std::move(text);
  }
  std::thread::id renderThread() {
    std::lock_guard lock(mutex_);
    return renderThread_;
  }
  int renderPolicy() {
    std::lock_guard lock(mutex_);
    return renderPolicy_;
  }
  void waitUntilBlocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocked_; });
  }
  bool blocked() {
    std::lock_guard lock(mutex_);
    return blocked_ && !open_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> texts_;
  std::thread::id renderThread_;
  int renderPolicy_ = -1;
  bool blocked_ = false, open_ = false;
};

// One event loop, so that every connection shares it; GET /render/NAME renders NAME and
// notes the loop's thread before and after the render.
class Offload : public ::testing::Test {
 protected:
  Offload() {
    renderer_ = std::make_shared<TestRenderer>();
    app_.setRenderer(renderer_);
    app_.add("GET", "/render/:name", [this](Context& c) { return render(c); });
    app_.add("GET", "/plain", [](Context& c) { return c.string(200, "plain"); });
    app_.add("POST", "/echo", &echo);
    server_ = std::make_unique<support::TestServer>(app_, 1);
  }
  ~Offload() override {
    renderer_->open();  // a test that failed halfway must not leave the loop or pool stuck
    server_.reset();
  }
  void SetUp() override { ASSERT_NE(server_->port(), 0) << server_->error(); }

  asio::awaitable<Error> render(Context& c) {
    std::string name(c.param("name"));
    loopThread_ = std::this_thread::get_id();
    Error err = co_await c.render(200, name, tmpl::Value());
    resumedThread_ = std::this_thread::get_id();
    co_return err;
  }

  // Answers the form's "message".
  static asio::awaitable<Error> echo(Context& c) {
    std::string message = co_await c.formValue("message");
    co_return co_await c.string(200, message);
  }

  std::optional<support::ParsedResponse> get(const std::string& target) {
    return support::roundTrip(server_->port(), "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  // Renders `name` once; true when the render ran on another thread than the loop.
  bool renderedOnThePool(const std::string& name, std::string* body = nullptr) {
    auto r = get("/render/" + name);
    EXPECT_TRUE(r && r->status == 200) << name;
    if (body && r) *body = r->body;
    EXPECT_EQ(resumedThread_.load(), loopThread_.load()) << "resumed on another thread";
    return renderer_->renderThread() != loopThread_.load();
  }

  App app_;
  std::shared_ptr<TestRenderer> renderer_;
  std::unique_ptr<support::TestServer> server_;
  std::atomic<std::thread::id> loopThread_, resumedThread_;
};

TEST_F(Offload, ALongRenderRunsOnThePoolAndAnswersTheSameBytes) {
  const std::string page = pattern(3 * kLong);
  renderer_->setText("page", page);
  for (int i = 0; i < 2; ++i) {
    std::string body;
    EXPECT_TRUE(renderedOnThePool("page", &body)) << "render " << i;
    EXPECT_EQ(body.size(), page.size());
    EXPECT_TRUE(body == page) << "render " << i << " differs";
  }
}

// A loop that wakes takes a core from a pool render at once.
TEST_F(Offload, PoolRendersRunUnderTheIdlePolicyAndLoopRendersDoNot) {
  renderer_->setText("page", pattern(kLong));
  ASSERT_TRUE(renderedOnThePool("page"));
  EXPECT_EQ(renderer_->renderPolicy(), SCHED_IDLE);
  renderer_->setText("short", "short");
  ASSERT_TRUE(renderedOnThePool("short"));  // none known yet
  ASSERT_FALSE(renderedOnThePool("short"));
  EXPECT_EQ(renderer_->renderPolicy(), SCHED_OTHER);
}

// A long form is decoded, its value copied and the answer sent on the pool; the bytes are the
// same as for a short one.
TEST_F(Offload, ALongFormValueComesBackWhole) {
  for (std::size_t size : {std::size_t{1000}, 3 * kLongFormBytes}) {
    const std::string message = pattern(size);
    const std::string body = "name=x&message=" + message;
    auto r = support::roundTrip(server_->port(),
                                "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(r && r->status == 200) << size;
    EXPECT_EQ(r->body.size(), size);
    EXPECT_TRUE(r->body == message) << size;
  }
}

// Where each render runs: on the pool when the last one of its name was long or none is
// known, on the loop after a short one.
TEST_F(Offload, TheLastRenderOfANameDecidesWhereTheNextRuns) {
  struct Step {
    const char* name;
    std::size_t size;
    bool onPool;
  };
  const Step steps[] = {
      {"form", 10, true},          // nothing known yet
      {"form", 10, false},         // the last was short
      {"page", 10, true},          // each name for itself
      {"page", kLong, false},      // the last was short: it cannot be known before
      {"page", kLong, true},       // the last was long
      {"page", 10, true},          // likewise
      {"page", 10, false},         //
      {"page", kLong - 1, false},  // the threshold itself is short
      {"form", 10, false},         // unchanged by the other name
  };
  int i = 0;
  for (const Step& s : steps) {
    renderer_->setText(s.name, std::string(s.size, 'x'));
    EXPECT_EQ(renderedOnThePool(s.name), s.onPool) << "step " << i << ": " << s.name;
    ++i;
  }
}

TEST_F(Offload, TheLoopServesOtherConnectionsWhileALongRenderRuns) {
  renderer_->setText("blocks", pattern(kLong));
  support::RawClient waiting(server_->port());
  ASSERT_TRUE(waiting.send("GET /render/blocks HTTP/1.1\r\nHost: t\r\n\r\n"));
  renderer_->waitUntilBlocked();
  // The one loop answers these while the render is held up.
  for (const char* target : {"/plain", "/nothing"}) {
    auto r = get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_NE(r->status, 0);
  }
  EXPECT_TRUE(renderer_->blocked());
  renderer_->open();
  auto r = waiting.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, pattern(kLong));
  EXPECT_NE(renderer_->renderThread(), loopThread_.load());
}

TEST_F(Offload, AFaultInAHandedOverRenderClosesThatConnectionOnly) {
  support::RawClient other(server_->port());
  ASSERT_TRUE(other.send("GET /plain HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(other.readResponse());
  std::string out;
  {
    support::CaptureStdout capture;
    support::RawClient c(server_->port());
    ASSERT_TRUE(c.send("GET /render/throws HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(c.readAll(), "");  // closed with nothing of the answer sent
    EXPECT_TRUE(c.closedByPeer());
    out = capture.finish();
  }
  EXPECT_NE(renderer_->renderThread(), loopThread_.load()) << "rendered on the loop";
  const std::string start = "korvel: http: panic serving 127.0.0.1:";
  EXPECT_TRUE(out.starts_with(start)) << out;
  const std::size_t what = out.find(": render blew up\n");
  ASSERT_NE(what, std::string::npos) << out;
  EXPECT_GT(out.size(), what + 17);  // a stack trace follows
  ASSERT_TRUE(other.send("GET /plain HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto again = other.readResponse();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "plain");
}

}  // namespace
}  // namespace web
