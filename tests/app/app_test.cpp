// The application's own logic: the entry list and its counter, the id rule, and the three
// handlers through real sockets on an ephemeral port, with views made for each test.

#define GUESTBOOK_NO_MAIN
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "../../cmd/main.cpp"
#include "support/capture_stdout.hpp"
#include "support/client.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Posted ids falling, then what is left of the seeds in rising order, each id once.
bool wellOrdered(const std::vector<std::int64_t>& seen) {
  size_t k = 0;
  for (; k < seen.size() && seen[k] > 2; ++k)
    if (k > 0 && seen[k] >= seen[k - 1]) return false;
  std::vector<std::int64_t> seeds(seen.begin() + static_cast<std::ptrdiff_t>(k), seen.end());
  return seeds.empty() || seeds == std::vector<std::int64_t>{1} ||
         seeds == std::vector<std::int64_t>{2} || seeds == std::vector<std::int64_t>{1, 2};
}

const Entry& nth(const Data& d, std::size_t n) {
  auto it = d.Entries.begin();
  while (n--) ++it;
  return *it;
}

std::vector<std::int64_t> ids(const Data& d) {
  std::vector<std::int64_t> v;
  for (const Entry& e : d.Entries) v.push_back(e.Id);
  return v;
}

TEST(EntryList, SeedsThenPostsNewestFirst) {
  id = 0;
  Page page = newPage();
  EXPECT_EQ(ids(page.Data), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(id, 2);
  EXPECT_EQ(nth(page.Data, 0).Name.size(), 7u);
  EXPECT_EQ(nth(page.Data, 0).Message.size(), 18u);
  EXPECT_EQ(nth(page.Data, 1).Name.size(), 6u);
  EXPECT_EQ(nth(page.Data, 1).Message.size(), 29u);
  EXPECT_TRUE(page.Form.Values.empty() && page.Form.Errors.empty());
  Entry e = newEntry(" a\n", "<b>\xff");
  EXPECT_EQ(e.Id, 3);
  EXPECT_EQ(e.Name, " a\n");
  EXPECT_EQ(e.Message, "<b>\xff");
}

// Removing rebuilds only what stands in front; a snapshot taken before keeps its entries.
TEST(EntryList, RemovalLeavesSnapshotsAndOrderAlone) {
  Data d;
  for (std::int64_t v : {2, 1, 3, 4, 5}) d.Entries.pushFront({"", "", v});
  Data before = d;
  d.Entries.removeAt(1);  // 4
  EXPECT_EQ(ids(d), (std::vector<std::int64_t>{5, 3, 1, 2}));
  d.Entries.removeAt(3);  // 2
  d.Entries.removeAt(0);  // 5
  EXPECT_EQ(ids(d), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(d.Entries.size(), 2u);
  EXPECT_EQ(ids(before), (std::vector<std::int64_t>{5, 4, 3, 1, 2}));
}

TEST(EntryList, ALongListIsReleasedWithoutDeepRecursion) {
  auto d = std::make_unique<Data>();
  for (std::int64_t v = 0; v < 1'000'000; ++v) d->Entries.pushFront({"", "", v});
  Data snapshot = *d;
  d.reset();
  EXPECT_EQ(snapshot.Entries.size(), 1'000'000u);
}

// A snapshot read and dropped on one thread, and the list that shares its tail dropped later on
// another with nothing else between them: freeing the tail must still be ordered after the
// reads (the race detector checks this under make test-tsan).
TEST(EntryList, TailsSharedAcrossThreadsAreFreedAfterTheirReaders) {
  for (int round = 0; round < 20; ++round) {
    auto list = std::make_unique<Data>();
    for (std::int64_t v = 1; v <= 100; ++v) list->Entries.pushFront({"", "", v});
    Data snapshot = *list;
    list->Entries.removeAt(2);  // one path is rebuilt; both trees share the rest
    std::thread reader([s = std::move(snapshot)]() mutable {
      std::int64_t sum = 0;
      for (const Entry& e : s.Entries) sum += e.Id;
      EXPECT_EQ(sum, 5050);
      s = Data();
    });
    std::this_thread::sleep_for(2ms);
    list.reset();
    reader.join();
  }
}

TEST(EntryList, IndexOfFindsTheFirstOrMinusOne) {
  Data d;
  for (std::int64_t v : {1, 4, 5}) d.Entries.pushFront({"", "", v});
  const std::pair<std::int64_t, std::int64_t> cases[] = {{5, 0},   {4, 1},  {1, 2},         {0, -1},
                                                         {-1, -1}, {2, -1}, {INT64_MAX, -1}};
  for (auto [key, want] : cases) EXPECT_EQ(d.indexOf(key), want) << key;
  EXPECT_EQ(Data{}.indexOf(1), -1);
}

TEST(ParseId, AcceptsOneSignAndDecimalDigitsInRange) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"3", 3},
      {"+3", 3},
      {"003", 3},
      {std::string(50, '0') + "3", 3},
      {"010", 10},
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"3/", std::nullopt},
      {"/7", std::nullopt},
      {"3 ", std::nullopt},
      {" 3", std::nullopt},
      {"3_0", std::nullopt},
      {"3.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1F", std::nullopt},
      {"--3", std::nullopt},
      {"+-3", std::nullopt},
      {"%33", std::nullopt},
      {"%2B3", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) EXPECT_EQ(parseId(c.text), c.want) << '"' << c.text << '"';
}

// A deployment of the test's own in a temporary folder, served on an ephemeral port.
class Guestbook : public ::testing::Test {
 protected:
  static constexpr const char* kViews =
      "{{define \"index\"}}{{range .Data.Entries}}{{template \"oob-entry\" .}}{{end}}{{end}}"
      "{{define \"form\"}}<form>{{index .Values \"name\"}}{{.Errors.x}}</form>{{end}}"
      "{{define \"oob-entry\"}}<li id=\"{{.Id}}\">{{.Name}}|{{.Message}}</li>{{end}}";

  void SetUp() override { SetUp(kViews); }
  // `longRender`: the App's threshold of a long render (0: every render on the worker pool).
  void SetUp(const std::string& views, std::size_t longRender = web::App::kLongRenderBytes) {
    char tmpl[] = "/tmp/guestbook-app-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "views");
    std::ofstream(dir_ / "views" / "all.html") << views;
    previous_ = fs::current_path();
    fs::current_path(dir_);
    id = 0;
    app_ = std::make_unique<web::App>();
    app_->setLongRenderBytes(longRender);
    setUp(*app_, page_);
    std::string error;
    port_ = app_->startInBackground(4, error);
    ASSERT_NE(port_, 0) << error;
  }
  void TearDown() override {
    if (app_) app_->stop();
    app_.reset();
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  support::ParsedResponse request(const std::string& bytes) {
    auto r = support::roundTrip(port_, bytes);
    EXPECT_TRUE(r.has_value()) << bytes;
    return r.value_or(support::ParsedResponse{});
  }
  support::ParsedResponse get(const std::string& target) {
    return request("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  support::ParsedResponse post(const std::string& body,
                               const std::string& type = "application/x-www-form-urlencoded",
                               const std::string& target = "/guestbook") {
    return request("POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  support::ParsedResponse del(const std::string& id) {
    return request("DELETE /guestbook/" + id + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  std::vector<std::int64_t> listed() {
    std::lock_guard lock(pageLock);
    return ids(page_.Data);
  }
  void concurrentPostsDeletesAndShows();

  fs::path dir_, previous_;
  Page page_;
  std::unique_ptr<web::App> app_;
  unsigned short port_ = 0;
};

TEST_F(Guestbook, ShowsTheSeedsWithAnyQuery) {
  for (const char* target : {"/", "/?x=1", "/?pretty"}) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(r.body,
              "<li id=\"1\">Ada Ray|Lovely little page</li>"
              "<li id=\"2\">Sam Oz|Greetings from the other side</li>");
  }
}

TEST_F(Guestbook, PostAnswersFormThenEntryAndPutsItInFront) {
  auto r = post("name=%3Cscript%3E+x&message=a%26b&name=second");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(r.body, "<form></form><li id=\"3\">&lt;script&gt; x|a&amp;b</li>");
  EXPECT_EQ(post("").body, "<form></form><li id=\"4\">|</li>");
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{4, 3, 1, 2}));
  EXPECT_EQ(nth(page_.Data, 0).Name, "");
  EXPECT_EQ(nth(page_.Data, 1).Name, "<script> x");
}

TEST_F(Guestbook, FormValuesComeFromBodyOrQueryByMediaType) {
  struct Case {
    const char* what;
    std::string target, type, body;
    const char* name;
  };
  const std::string multipart =
      "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nfrom body\r\n--B--\r\n";
  const Case cases[] = {
      {"url-encoded body wins over the query", "/guestbook?name=q",
       "application/x-www-form-urlencoded", "name=b", "b"},
      {"capitals and a charset parameter", "/guestbook",
       "APPLICATION/X-WWW-FORM-URLENCODED; charset=utf-8", "name=b", "b"},
      {"text/plain is not read", "/guestbook?name=q", "text/plain", "name=b", "q"},
      {"multipart: the query wins", "/guestbook?name=q", "multipart/form-data; boundary=B",
       multipart, "q"},
      {"multipart alone", "/guestbook", "multipart/form-data; boundary=B", multipart, "from body"},
      {"multipart without boundary", "/guestbook", "multipart/form-data", multipart, ""},
      {"a query piece with ';' is dropped", "/guestbook?name=a;b&message=m", "text/plain", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = post(c.body, c.type, c.target);
    EXPECT_EQ(r.status, 200);
    std::lock_guard lock(pageLock);
    EXPECT_EQ(nth(page_.Data, 0).Name, c.name);
  }
}

// A post whose url-encoded body the client cuts short, by ending its side or by a reset: the body
// gives no values and the query's stand, the entry is made all the same, the request log line
// shows the answer as built with the declared length as bytes_in, and the server goes on.
TEST_F(Guestbook, PostWithABodyCutShortMakesTheEntryFromTheQuery) {
  const std::string request =
      "POST /guestbook?name=Q HTTP/1.1\r\nHost: t\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 30\r\n\r\nmessage=cut";
  std::int64_t next = 3;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "end of stream");
    const std::string answer = "<form></form><li id=\"" + std::to_string(next) + "\">Q|</li>";
    support::CaptureStdout capture;
    support::RawClient c(port_);
    ASSERT_TRUE(c.send(request));
    if (reset) {
      c.reset();
      // Nothing comes back to read: the log line says when the request is done.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (capture.current().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    } else {
      c.shutdownWrite();
      auto r = c.readResponse();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, answer);
      EXPECT_EQ(r->header("Connection"), "close");
      EXPECT_TRUE(c.closedByPeer());
    }
    const std::string line = capture.finish();
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    for (const std::string& member :
         {std::string("\"method\":\"POST\",\"uri\":\"/guestbook?name=Q\","),
          std::string("\"status\":200,\"error\":\"\","),
          "\"bytes_in\":30,\"bytes_out\":" + std::to_string(answer.size()) + "}"})
      EXPECT_NE(line.find(member), std::string::npos) << member << line;
    std::lock_guard lock(pageLock);
    EXPECT_EQ(nth(page_.Data, 0).Id, next);
    EXPECT_EQ(nth(page_.Data, 0).Name, "Q");
    EXPECT_EQ(nth(page_.Data, 0).Message, "");
    ++next;
  }
  EXPECT_EQ(get("/").status, 200);
}

TEST_F(Guestbook, DeleteWaitsASecondThenAnswers) {
  struct Case {
    std::string id;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"+1", 200, ""},
      {"1", 404, "Entry not found"},
      {"002", 200, ""},
      {"0", 404, "Entry not found"},
      {"-3", 404, "Entry not found"},
      {"x", 400, "Invalid ID"},
      {"%32", 400, "Invalid ID"},
      {"2/", 400, "Invalid ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto start = std::chrono::steady_clock::now();
    auto r = del(c.id);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(c.body.size()));
    if (c.body.empty())
      EXPECT_FALSE(r.headers.contains("Content-Type"));
    else
      EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=UTF-8");
  }
  EXPECT_TRUE(listed().empty());
  post("name=n");
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{3}));
}

TEST_F(Guestbook, EmptyIdIsNotFoundAtOnce) {
  auto r = request("DELETE /guestbook/ HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"message\":\"Not Found\"}\n");
}

// A request behind a delete on the same connection waits for it; another connection does not.
TEST_F(Guestbook, DeleteDelaysOnlyItsOwnConnection) {
  support::RawClient slow(port_);
  ASSERT_TRUE(
      slow.send("DELETE /guestbook/1 HTTP/1.1\r\nHost: t\r\n\r\n"
                "GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(50ms);
  auto other = get("/");
  EXPECT_NE(other.body.find("id=\"1\""), std::string::npos) << "answered before the removal";
  auto deleted = slow.readResponse();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);
  auto after = slow.readResponse();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body.find("id=\"1\""), std::string::npos);
}

// Many connections posting, deleting and showing at once: ids are unique and consecutive, the
// list keeps its order, and no page shows a torn list.
TEST_F(Guestbook, ConcurrentPostsDeletesAndShows) { concurrentPostsDeletesAndShows(); }

// The same with every render on the worker pool, which lays out and renders each snapshot
// while posts and deletes change the list (the race detector checks this under make
// test-tsan).
class GuestbookOnThePool : public Guestbook {
 protected:
  void SetUp() override { Guestbook::SetUp(kViews, 0); }
};

TEST_F(GuestbookOnThePool, ConcurrentPostsDeletesAndShows) { concurrentPostsDeletesAndShows(); }

void Guestbook::concurrentPostsDeletesAndShows() {
  constexpr int kPosters = 8, kPostsEach = 25, kDeletes = 6;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPosters; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) post("name=p&message=m");
    });
  for (int t = 0; t < kDeletes; ++t)
    threads.emplace_back([&, t] {
      while (true) {
        std::lock_guard lock(pageLock);
        if (id >= 3 + t) break;
      }
      del(std::to_string(3 + t));
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      std::string body = get("/").body;
      std::vector<std::int64_t> seen;
      for (size_t p = body.find("id=\""); p != std::string::npos; p = body.find("id=\"", p + 1))
        seen.push_back(std::stoll(body.substr(p + 4)));
      if (!wellOrdered(seen)) torn = true;
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
  auto now = listed();
  EXPECT_EQ(id, 2 + kPosters * kPostsEach);
  EXPECT_EQ(now.size(), 2u + kPosters * kPostsEach - kDeletes);
  std::set<std::int64_t> unique(now.begin(), now.end());
  EXPECT_EQ(unique.size(), now.size());
  EXPECT_TRUE(wellOrdered(now));
  EXPECT_EQ(std::vector<std::int64_t>(now.end() - 2, now.end()), (std::vector<std::int64_t>{1, 2}));
  for (int t = 0; t < kDeletes; ++t) EXPECT_EQ(unique.count(3 + t), 0u);
}

// The outcome of each render decides the answer; the entry is made either way.
class FailingViews : public Guestbook {
 protected:
  void SetUp() override {}
  void start(bool formWorks, bool entryWorks) {
    std::string views = "{{define \"index\"}}{{range .Data.Entries}}{{.Id}}{{end}}{{end}}";
    views += formWorks ? "{{define \"form\"}}<form></form>{{end}}"
                       : "{{define \"form\"}}<form>{{.Nope}}</form>{{end}}";
    views += entryWorks ? "{{define \"oob-entry\"}}<li>{{.Id}}</li>{{end}}"
                        : "{{define \"oob-entry\"}}<li>{{.Nope}}</li>{{end}}";
    Guestbook::SetUp(views);
  }
};

TEST_F(FailingViews, FormFailsEntryRenders) {
  start(false, true);
  auto r = post("name=a");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<li>3</li>");
}

TEST_F(FailingViews, FormRendersEntryFails) {
  start(true, false);
  auto r = post("name=a");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(r.body, "<form></form>");
  EXPECT_EQ(get("/").body, "312");
}

TEST_F(FailingViews, BothFail) {
  start(false, false);
  auto r = post("name=a");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"message\":\"Internal Server Error\"}\n");
  EXPECT_EQ(get("/").body, "312");
}

TEST_F(FailingViews, IndexFailingHalfwaySendsNoPartialHtml) {
  Guestbook::SetUp(
      "{{define \"index\"}}<p>partial</p>{{range .Data.Entries}}{{.Nope}}{{end}}{{end}}"
      "{{define \"form\"}}{{end}}{{define \"oob-entry\"}}{{end}}");
  auto r = get("/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"message\":\"Internal Server Error\"}\n");
}

// The engine's stack guard holds on a worker pool thread: a template set whose preparation
// nests too deep fails that render with a template error, and the process goes on.
TEST_F(FailingViews, TooDeepATemplateOnThePoolFailsCleanly) {
  const auto nested = [](int n, const std::string& inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "{{if .}}";
    s += inner;
    for (int i = 0; i < n; ++i) s += "{{end}}";
    return s;
  };
  std::string views = "{{define \"index\"}}{{template \"t0\" .}}{{end}}";
  for (int i = 0; i < 200; ++i)
    views += "{{define \"t" + std::to_string(i) + "\"}}" +
             nested(190, "{{template \"t" + std::to_string(i + 1) + "\" .}}") + "{{end}}";
  views += "{{define \"form\"}}{{end}}{{define \"oob-entry\"}}<li>{{.Id}}</li>{{end}}";
  Guestbook::SetUp(views, 0);
  support::CaptureStdout capture;
  // The race detector's build needs seconds to nest this deep: more than a client's usual wait.
  support::RawClient c(port_, std::chrono::minutes(2));
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.readResponse().value_or(support::ParsedResponse{});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"message\":\"Internal Server Error\"}\n");
  EXPECT_EQ(post("name=a").body, "<li>3</li>");
  const std::string out = capture.finish();
  EXPECT_NE(out.find("exceeded maximum template depth (out of stack)"), std::string::npos) << out;
}

// The request log lines of the handlers' answers: what was sent, not what was meant.
struct LoggedCase {
  const char* what;
  bool formWorks, entryWorks;
  std::string request;
  std::vector<std::string> members;  // member texts the line holds, as written
};

TEST_F(FailingViews, RequestLogLinesShowTheAnswerSent) {
  const std::string postA =
      "POST /guestbook HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 6\r\n\r\nname=a";
  const LoggedCase cases[] = {
      {"both renders",
       true,
       true,
       postA,
       {"\"status\":200,\"error\":\"\",", "\"bytes_in\":6,\"bytes_out\":23}"}},
      {"entry fails after the form",
       true,
       false,
       postA,
       {"\"status\":200,\"error\":\"template: ", "\"bytes_out\":13}"}},
      {"both fail",
       false,
       false,
       postA,
       {"\"status\":500,\"error\":\"template: ", "\"bytes_out\":36}"}},
      {"id that does not parse",
       true,
       true,
       "DELETE /guestbook/x HTTP/1.1\r\nHost: t\r\n\r\n",
       {"\"status\":400,\"error\":\"\",", "\"latency_human\":\"1", "\"bytes_out\":10}"}},
      {"id of no entry",
       true,
       true,
       "DELETE /guestbook/9 HTTP/1.1\r\nHost: t\r\n\r\n",
       {"\"status\":404,\"error\":\"\",", "\"bytes_out\":15}"}},
      {"removed",
       true,
       true,
       "DELETE /guestbook/1 HTTP/1.1\r\nHost: t\r\n\r\n",
       {"\"status\":200,\"error\":\"\",", "\"bytes_out\":0}"}},
  };
  for (const LoggedCase& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.formWorks, c.entryWorks);
    support::CaptureStdout capture;
    request(c.request);  // the line is written before the answer goes out
    std::string out = capture.finish();
    TearDown();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    for (const std::string& m : c.members) EXPECT_NE(out.find(m), std::string::npos) << m << out;
    if (c.request.starts_with("DELETE")) {
      auto at = out.find("\"latency\":");
      ASSERT_NE(at, std::string::npos);
      EXPECT_GE(std::stoll(out.substr(at + 10)), 1'000'000'000) << out;
    }
  }
}

}  // namespace
