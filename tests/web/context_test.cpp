/*
 * Drives a Context and its Response against a writer in memory and checks what reaches that
 * writer. The rule behind the status tests is that the first status or the first write commits the
 * answer: status and headers are then fixed, and later calls can only add to the body. The fixture
 * holds one App, request, writer and Context; tests that need preset headers or a second answer
 * build another Context over a writer of their own. Rendering goes through a fake renderer, form
 * reading through a body in memory.
 */
#include "web/context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/capture_stdout.hpp"
#include "support/fake_writer.hpp"
#include "web/app.hpp"
#include "web/renderer.hpp"

namespace web {
namespace {

// Renders a fixed text per template name, or fails for the name "broken".
class FakeRenderer final : public Renderer {
 public:
  // On failure out stays untouched, so nothing from a broken template could reach the answer by
  // way of this renderer.
  Error Render(std::string& out, std::string_view name, const tmpl::Value&, Context&) override {
    ++calls;
    if (name == "broken") return newError("template: broken");
    out = "<p>" + std::string(name) + "</p>";
    return {};
  }
  int calls = 0;
};

// One request against a fresh App, answered into memory.
class ContextTest : public ::testing::Test {
 protected:
  ContextTest() : req_(support::makeRequest("GET", "/")), c_(app_, req_, writer_) {}

  Error render(int status, std::string_view name) {
    // The fake renderer never looks at the data, so any object stands in for it.
    alignas(std::max_align_t) static const unsigned char kNoData[64] = {};
    return support::runSync(
        c_.render(status, name, *reinterpret_cast<const tmpl::Value*>(kNoData)));
  }
  // Not part of the set-up, because RenderWithoutRenderer needs an App that has none.
  void useRenderer() {
    renderer_ = std::make_shared<FakeRenderer>();
    app_.setRenderer(renderer_);
  }

  App app_;
  http::Request req_;
  support::FakeWriter writer_;
  // Members are built in the order of declaration, so this one must stay below the App, the
  // request and the writer it is made from.
  Context c_;
  std::shared_ptr<FakeRenderer> renderer_;
};

TEST_F(ContextTest, FirstStatusCommitsAndALaterOneChangesNothing) {
  Response& res = c_.response();
  EXPECT_EQ(res.status(), 200);
  EXPECT_FALSE(res.committed());
  res.headers().set("X-Before", "1");
  support::CaptureStdout capture;
  res.writeHeader(201);
  // Set after the status has gone out: the call is allowed, but the header is too late for this
  // answer.
  res.headers().set("X-After", "1");
  res.writeHeader(500);
  EXPECT_EQ(capture.finish(), "");  // the warning is below the level in force
  EXPECT_TRUE(res.committed());
  EXPECT_EQ(res.status(), 201);
  EXPECT_EQ(writer_.status(), 201);
  EXPECT_EQ(writer_.writeHeaderCalls(), 1);
  EXPECT_TRUE(writer_.sentHeaders().contains("X-Before"));
  EXPECT_FALSE(writer_.sentHeaders().contains("X-After"));
}

TEST_F(ContextTest, WritingCommitsWithTheCurrentStatusAndCountsBytes) {
  Response& res = c_.response();
  EXPECT_FALSE(support::runSync(res.write("abc")));
  // The first write has already sent the status, so this one only adds to the body and to the
  // count, 3 + 2 = 5.
  EXPECT_FALSE(support::runSync(res.write("de")));
  EXPECT_TRUE(res.committed());
  EXPECT_EQ(writer_.status(), 200);
  EXPECT_EQ(writer_.body(), "abcde");
  EXPECT_EQ(res.size(), 5);
}

TEST_F(ContextTest, AFailedWriteGivesTheSystemText) {
  writer_.failWrites(std::make_error_code(std::errc::connection_reset));
  Error err = support::runSync(c_.response().write("abc"));
  ASSERT_TRUE(err);
  // The expected text is asked from the library, since the wording of system errors differs
  // between platforms.
  EXPECT_EQ(err.text(), std::make_error_code(std::errc::connection_reset).message());
  EXPECT_TRUE(c_.response().committed());
  // The status went out before the write failed, hence committed; the size counts only bytes that
  // were really written.
  EXPECT_EQ(c_.response().size(), 0);
}

TEST_F(ContextTest, RenderWithoutRenderer) {
  Error err = render(200, "index");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "renderer not registered");
  EXPECT_FALSE(c_.response().committed());
  // Zero means that the writer was given no status at all; the 200 that an untouched Response
  // reports is only its starting value.
  EXPECT_EQ(writer_.status(), 0);
}

// The template is rendered completely before a header is set or a byte sent. A caller that gets
// the error can therefore still send a different answer.
TEST_F(ContextTest, AFailedRenderWritesNothing) {
  useRenderer();
  Error err = render(200, "broken");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "template: broken");
  EXPECT_FALSE(c_.response().committed());
  EXPECT_FALSE(c_.response().headers().contains("Content-Type"));
  EXPECT_EQ(writer_.writes(), 0);
}

TEST_F(ContextTest, RenderSetsHtmlTypeCommitsAndWritesOnce) {
  useRenderer();
  EXPECT_FALSE(render(201, "index"));
  EXPECT_EQ(writer_.status(), 201);
  EXPECT_EQ(writer_.sentHeaders().get("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(writer_.body(), "<p>index</p>");
  EXPECT_EQ(writer_.writes(), 1);
  // Three bytes for the opening tag, five for the name and four for the closing tag.
  EXPECT_EQ(c_.response().size(), 12);
}

TEST_F(ContextTest, RenderKeepsAContentTypeThatIsSet) {
  useRenderer();
  c_.response().headers().set("Content-Type", "application/xhtml+xml");
  EXPECT_FALSE(render(200, "index"));
  EXPECT_EQ(writer_.sentHeaders().get("Content-Type"), "application/xhtml+xml");
}

// Two renders of one request share one answer: the first fixes status and headers.
TEST_F(ContextTest, TwoRendersMakeOneAnswer) {
  useRenderer();
  EXPECT_FALSE(render(200, "form"));
  EXPECT_FALSE(render(500, "oob-entry"));
  // The 500 of the second render comes after the commit and is dropped, while its text is still
  // appended: 11 bytes for the form and 16 for the entry make 27.
  EXPECT_EQ(writer_.status(), 200);
  EXPECT_EQ(writer_.body(), "<p>form</p><p>oob-entry</p>");
  EXPECT_EQ(c_.response().size(), 27);
}

TEST_F(ContextTest, SecondRenderFailingLeavesTheFirstAnswer) {
  useRenderer();
  EXPECT_FALSE(render(200, "form"));
  EXPECT_TRUE(render(200, "broken"));
  // What was sent cannot be taken back, so the error of the second render is known to the caller
  // alone.
  EXPECT_EQ(writer_.body(), "<p>form</p>");
}

TEST_F(ContextTest, RenderWriteFailureCommitsAndGivesTheError) {
  useRenderer();
  writer_.failWrites(std::make_error_code(std::errc::broken_pipe));
  Error err = render(200, "index");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), std::make_error_code(std::errc::broken_pipe).message());
  // Unlike an error in the template, a failed write comes after the status, so no other answer can
  // follow.
  EXPECT_TRUE(c_.response().committed());
}

TEST_F(ContextTest, StringAnswer) {
  EXPECT_FALSE(support::runSync(c_.string(400, "Invalid ID")));
  EXPECT_EQ(writer_.status(), 400);
  EXPECT_EQ(writer_.sentHeaders().get("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(writer_.body(), "Invalid ID");
}

TEST_F(ContextTest, StringKeepsOnlyANonEmptyContentType) {
  struct Case {
    const char* preset;
    const char* sent;
  } cases[] = {{"", "text/plain; charset=UTF-8"}, {"text/csv", "text/csv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    support::FakeWriter w;
    w.headers().set("Content-Type", c.preset);
    // Shares the App and the request with c_, but its own writer gives it an answer that is not
    // yet committed.
    Context other(app_, req_, w);
    EXPECT_FALSE(support::runSync(other.string(404, "Entry not found")));
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), c.sent);
    // An empty preset counts as not set, and it has to be replaced; adding a second line would
    // leave two.
    EXPECT_EQ(w.sentHeaders().count("Content-Type"), 1u);
    EXPECT_EQ(w.body(), "Entry not found");
  }
}

TEST_F(ContextTest, NoContentAndRedirectWriteNoBody) {
  EXPECT_FALSE(c_.noContent(200));
  EXPECT_EQ(writer_.status(), 200);
  EXPECT_EQ(writer_.writes(), 0);

  support::FakeWriter w;
  Context other(app_, req_, w);
  EXPECT_FALSE(other.redirect(301, "/css/"));
  EXPECT_EQ(w.status(), 301);
  EXPECT_EQ(w.sentHeaders().get("Location"), "/css/");
  EXPECT_EQ(w.writes(), 0);
}

TEST_F(ContextTest, ParamsExactlyAsSetAndEmptyForOthers) {
  // Values come back as they were set, so %37 is not turned into 7. An empty value and a name that
  // was not set look the same through param().
  c_.setParams({{"id", "%37"}, {"*", ""}});
  EXPECT_EQ(c_.param("id"), "%37");
  EXPECT_EQ(c_.param("*"), "");
  EXPECT_EQ(c_.param("ID"), "");
  EXPECT_EQ(c_.param("name"), "");
}

// The body is read once; later reads come from the same form.
TEST(ContextForm, ReadOnceAndCached) {
  App app;
  support::StringBody body("name=Ann&message=hi+there&name=Bob");
  http::Request req = support::makeRequest("POST", "/guestbook?message=query", &body);
  req.headers.add("Content-Type", "application/x-www-form-urlencoded");
  req.contentLength = 35;
  support::FakeWriter writer;
  Context c(app, req, writer);
  // Of two values with one name the first is given, and for message the body comes before the
  // query.
  EXPECT_EQ(support::runSync(c.formValue("name")), "Ann");
  EXPECT_EQ(support::runSync(c.formValue("message")), "hi there");
  EXPECT_EQ(support::runSync(c.formValue("absent")), "");
  // Reading the body directly shows that the calls above have used it up; the size of the buffer
  // does not matter as long as it is not zero.
  std::array<char, 8> rest{};
  std::error_code ec;
  EXPECT_EQ(support::runSync(req.body->read(rest, ec)), 0u);  // nothing left to read
}

}  // namespace
}  // namespace web
