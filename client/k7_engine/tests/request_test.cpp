#include "client/k7_engine/request.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "client/k7_engine/tests/event_wait.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "testing/k7_trace_recorder/trace_recorder.hpp"

namespace {

using namespace k7_engine;
using k7_fake_engine::Fault;
using k7_fake_engine::FakeEngine;
using k7_fake_engine::FakeEngineOptions;
using k7_fake_engine::PagingFault;

constexpr const char* kScheme = "Engine endpoint must be an explicit HTTP(S) loopback origin";
constexpr const char* kHostPort =
    "Engine endpoint must have an explicit loopback host and port, without path/query/credentials";
constexpr const char* kPassword = "Explicit nonempty Engine password required (no control characters)";
constexpr const char* kDirectory = "Explicit absolute Engine directory required (no control characters)";
constexpr const char* kCancelled = "Engine request cancelled by Shutdown";

TEST(EngineRequestConfig, ValidationTable) {
  struct Row {
    std::string endpoint, password, directory;
    PathStyle style;
    const char* error;  // nullptr: accepted
  };
  const auto P = PathStyle::Posix;
  const auto W = PathStyle::Windows;
  const Row rows[] = {
      {"http://localhost:4096/", "pw", "/p", P, nullptr},
      {"http://127.0.0.1:4096///", "pw", "/p", P, nullptr},
      {"http://[::1]:+80", "pw", "/p", P, nullptr},
      {"http://127.0.0.1:0080", "pw", "/p", P, nullptr},
      {"https://localhost:8443", "pw", "/p", P, nullptr},
      {"http://127.0.0.1:65535", "pw", "/p", P, nullptr},
      {"http://LOCALHOST:4096", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:4096/api", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:0", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:65536", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:99999999999999999999", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:+", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:-1", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:++1", "pw", "/p", P, kHostPort},
      {"http://127.0.0.1:80?x=1", "pw", "/p", P, kHostPort},
      {"http://u:p@127.0.0.1:80", "pw", "/p", P, kHostPort},
      {"http://127.0.0.2:80", "pw", "/p", P, kHostPort},
      {"http://", "pw", "/p", P, kHostPort},
      {"https://", "pw", "/p", P, kHostPort},
      {"ftp://127.0.0.1:1", "pw", "/p", P, kScheme},
      {"http:/", "pw", "/p", P, kScheme},
      {"https:/", "pw", "/p", P, kScheme},
      {"HTTP://127.0.0.1:80", "pw", "/p", P, kScheme},
      {"", "pw", "/p", P, kScheme},
      // The password is checked before the directory.
      {"http://127.0.0.1:1", "a\tb", "relative", P, kPassword},
      {"http://127.0.0.1:1", "", "/p", P, kPassword},
      {"http://127.0.0.1:1", "x\x7fy", "/p", P, kPassword},
      {"http://127.0.0.1:1", "x\xc2\x85y", "/p", P, kPassword},  // U+0085
      {"http://127.0.0.1:1", "x\xc2\x9fy", "/p", P, kPassword},  // U+009F
      {"http://127.0.0.1:1", "\xff", "/p", P, kPassword},        // not UTF-8
      {"http://127.0.0.1:1", "pr\xe2\x82\xac", "/p", P, nullptr},  // "€" = E2 82 AC
      {"http://127.0.0.1:1", "\xc2\xa0", "/p", P, nullptr},          // U+00A0
      {"http://127.0.0.1:1", "pw", "relative", P, kDirectory},
      {"http://127.0.0.1:1", "pw", "", P, kDirectory},
      {"http://127.0.0.1:1", "pw", "/a\nb", P, kDirectory},
      {"http://127.0.0.1:1", "pw", "/a\xc2\x85", P, kDirectory},
      {"http://127.0.0.1:1", "pw", "C:\\x", P, kDirectory},
      {"http://127.0.0.1:1", "pw", "C:\\x", W, nullptr},
      {"http://127.0.0.1:1", "pw", "c:/x", W, nullptr},
      {"http://127.0.0.1:1", "pw", "\\\\srv\\share", W, nullptr},
      {"http://127.0.0.1:1", "pw", "\\\\?\\C:\\", W, nullptr},
      {"http://127.0.0.1:1", "pw", "C:", W, kDirectory},
      {"http://127.0.0.1:1", "pw", "C:x", W, kDirectory},
      {"http://127.0.0.1:1", "pw", "\\x", W, kDirectory},
      {"http://127.0.0.1:1", "pw", "/x", W, kDirectory},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.endpoint + " | " + r.password + " | " + r.directory);
    auto got = validate_engine_config({r.endpoint, r.password, r.directory}, r.style);
    if (r.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), r.error);
    } else {
      EXPECT_TRUE(got.has_value()) << got.error();
    }
  }
}

TEST(EngineRequestConfig, HeadersCarryBaseAuthAndDirectory) {
  struct Row {
    const char* endpoint;
    const char* url;
    const char* resolve;  // nullptr: none
  };
  const Row rows[] = {
      {"http://localhost:4096/", "http://127.0.0.1:4096/api/x", nullptr},
      {"http://127.0.0.1:+80", "http://127.0.0.1:80/api/x", nullptr},
      {"http://[::1]:0080//", "http://[::1]:80/api/x", nullptr},
      {"https://localhost:8443", "https://localhost:8443/api/x", "localhost:8443:127.0.0.1"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/api/x", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.endpoint);
    const auto before = ENGINE_HTTP_REQUESTS.load();
    auto req = engine_request_headers({r.endpoint, "s3cret", "C:\\Work\\my app"}, "GET", "/api/x");
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(ENGINE_HTTP_REQUESTS.load(), before + 1);
    EXPECT_EQ(req->url, r.url);
    EXPECT_EQ(req->resolve, r.resolve ? std::optional<std::string>(r.resolve) : std::nullopt);
    EXPECT_EQ(req->headers, (std::vector<std::string>{
                                "Authorization: Basic bGFya3NwdXI6czNjcmV0",  // larkspur:s3cret
                                "X-Larkspur-Directory: C%3A%5CWork%5Cmy%20app"}));
  }
}

TEST(EngineRequestText, PathSegments) {
  struct Row {
    const char* id;
    const char* segment;  // nullptr: refused
  };
  const Row rows[] = {{"..", "%2E%2E"}, {".", "%2E"},     {"...", "..."},   {"a/b", "a%2Fb"},
                      {"%", "%25"},     {"\xc3\xa9", "%C3%A9"}, {"ses_a.b", "ses_a.b"}, {"", nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    auto got = path_segment(r.id);
    if (r.segment) {
      EXPECT_EQ(got.value(), r.segment);
    } else {
      EXPECT_EQ(got.error(), "Could not configure Engine request");
    }
  }
}

TEST(EngineRequestText, RedactionOfEveryForm) {
  struct Row {
    const char* password;
    std::string text;
    const char* want;
  };
  const Row rows[] = {
      {"a b/c", "x a b/c y", "x [redacted] y"},
      {"a b/c", "GET /p?k=a%20b%2Fc", "GET /p?k=[redacted]"},
      {"a b/c", "Basic " + base64_encode("larkspur:a b/c"), "Basic [redacted]"},
      {"pw", "pwpw-pw", "[redacted][redacted]-[redacted]"},
      {"aa", "aaa", "[redacted]a"},           // left to right, no overlap
      {"red", "red", "[redacted]"},           // output is not rescanned
      {"pw", "no secret", "no secret"},
      {"", "keep", "keep"},
      // The base64 form contains the raw form's neighbourhood: longest wins.
      {"bGFya3", "bGFya3NwdXI6YkdGeWEz", "[redacted]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(redact_password(r.text, r.password), r.want);
  }
  EXPECT_EQ(base64_encode("larkspur:bGFya3"), "bGFya3NwdXI6YkdGeWEz");
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
}

TEST(EngineRequestConfig, DefaultTimingsAndCaps) {
  EngineOptions o;
  EXPECT_EQ(o.timings.request_timeout, std::chrono::seconds(20));
  EXPECT_EQ(o.timings.connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(o.timings.idle_age, std::chrono::seconds(4));
  EXPECT_EQ(o.timings.ack_timeout, std::chrono::seconds(8));
  EXPECT_EQ(o.timings.reconnect_base, std::chrono::milliseconds(250));
  EXPECT_EQ(o.timings.reconnect_doublings, 5u);
  EXPECT_EQ(o.timings.reveal_repaint_delay, std::chrono::milliseconds(33));
  EXPECT_EQ(o.caps.max_body_bytes, 256u << 20);
  EXPECT_EQ(o.caps.max_pages, 10000u);
}

// A fake engine and a client configured for it.
struct Fixture {
  explicit Fixture(EngineOptions options = {}, k7_fake_engine::Scenario sc = k7_fake_engine::demo_scenario())
      : engine(FakeEngineOptions{"pw", std::move(sc), "", 0}) {
    auto port = engine.start();
    EXPECT_TRUE(port.has_value());
    config = {engine.origin(), "pw", "/work/demo"};
    client = build_http_agent(options);
  }
  FakeEngine engine;
  EngineConfig config;
  EngineHttpClient client;
};

TEST(EngineRequest, AnswersAndFailures) {
  struct Row {
    const char* name;
    const char* method;
    const char* path;
    Fault fault;
    const char* value;  // compact JSON of the value, or nullptr
    const char* error;  // exact text, or nullptr
    bool rejected = false;
  };
  auto status = [](int s, std::string body) {
    Fault f;
    f.status = s;
    f.body = std::move(body);
    return f;
  };
  const Row rows[] = {
      {"404 with query", "GET", "/api/session?limit=100&cursor=abc", status(404, "{\"error\":{}}"), nullptr,
       "Engine HTTP 404 for GET /api/session", true},
      {"400", "POST", "/api/x", status(400, "secret-body"), nullptr, "Engine HTTP 400 for POST /api/x", true},
      {"401", "GET", "/api/x", status(401, ""), nullptr, "Engine HTTP 401 for GET /api/x", true},
      {"403", "PATCH", "/api/x", status(403, ""), nullptr, "Engine HTTP 403 for PATCH /api/x", true},
      {"409", "DELETE", "/api/x", status(409, ""), nullptr, "Engine HTTP 409 for DELETE /api/x", true},
      {"422", "POST", "/api/x", status(422, ""), nullptr, "Engine HTTP 422 for POST /api/x", true},
      {"500", "GET", "/api/x", status(500, "{}"), nullptr, "Engine HTTP 500 for GET /api/x", false},
      {"302 not followed", "GET", "/api/x", status(302, ""), nullptr, "Engine HTTP 302 for GET /api/x", false},
      {"204 empty", "DELETE", "/api/x", status(204, ""), "null", nullptr},
      {"200 empty", "GET", "/api/x", status(200, ""), nullptr, "Invalid Engine JSON response"},
      {"two values", "GET", "/api/x", status(200, "1 2"), nullptr, "Invalid Engine JSON response"},
      {"one value", "GET", "/api/x", status(200, " {\"data\":[1]}\n"), "{\"data\":[1]}", nullptr},
      {"201 value", "POST", "/api/x", status(201, "true"), "true", nullptr},
  };
  Fixture fx;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fx.engine.clear_faults();
    Fault f = r.fault;
    f.path = std::string(r.path).substr(0, std::string(r.path).find('?'));
    fx.engine.add_fault(f);
    auto got = engine_request(fx.config, r.method, r.path, std::nullopt, fx.client);
    if (r.value) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(k7_json::to_json_text(*got), r.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), (EngineRequestError{r.error, r.rejected}));
    }
  }
}

TEST(EngineRequest, BodyCapAndDroppedAnswerAreTransportFailures) {
  EngineOptions o;
  o.caps.max_body_bytes = 1u << 20;
  Fixture fx(o);
  Fault big;
  big.path = "/api/big";
  big.status = 200;
  big.oversized_bytes = (1u << 20) + 10;
  fx.engine.add_fault(big);
  auto got = engine_request(fx.config, "GET", "/api/big", std::nullopt, fx.client);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), (EngineRequestError{
                             "Engine HTTP transport failed (response body larger than 1 MiB)", false}));

  Fault drop;
  drop.path = "/api/drop";
  drop.status = 200;
  drop.drop_after_headers = true;
  fx.engine.add_fault(drop);
  got = engine_request(fx.config, "GET", "/api/drop", std::nullopt, fx.client);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("Engine HTTP transport failed (")) << got.error().message;
  EXPECT_FALSE(got.error().rejected);
}

TEST(EngineRequest, HeadersAndBodiesOnTheWire) {
  struct Row {
    const char* method;
    const char* path;
    std::optional<std::string> body;  // JSON text
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> capabilities;
  };
  const std::string big = "\"" + std::string(4000, 'b') + "\"";
  const std::optional<std::string> caps = "experimental-media-uri";
  const std::optional<std::string> json = "application/json";
  const Row rows[] = {
      {"DELETE", "/api/x", std::nullopt, std::nullopt, 0, std::nullopt},
      {"PATCH", "/api/x", std::nullopt, std::nullopt, 0, std::nullopt},
      {"POST", "/api/x", "{\"a\":1}", json, 7, std::nullopt},
      {"POST", "/api/x", big, json, big.size(), std::nullopt},  // no Expect either
      {"GET", "/api/x", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"GET", "/api/session/ses_1/message?limit=5", std::nullopt, std::nullopt, std::nullopt, caps},
      {"GET", "/api/session/ses_1/messages", std::nullopt, std::nullopt, std::nullopt, caps},
      {"GET", "/api/session/ses_1/inbox", std::nullopt, std::nullopt, std::nullopt, caps},
      {"GET", "/api/session/ses_1/inbox/x", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"GET", "/api/session/active", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"POST", "/api/session/ses_1/message", std::nullopt, std::nullopt, 0, std::nullopt},
  };
  Fixture fx;
  std::size_t n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    std::optional<k7_json::JsonValue> body;
    if (r.body) body = k7_json::parse_json(*r.body).value();
    (void)engine_request(fx.config, r.method, r.path, body, fx.client);
    auto log = fx.engine.log();
    ASSERT_EQ(log.size(), ++n);
    const auto& e = log.back();
    EXPECT_EQ(e.method, r.method);
    EXPECT_EQ(e.target, r.path);
    EXPECT_EQ(e.auth, "ok");
    EXPECT_EQ(e.directory, "/work/demo");
    EXPECT_EQ(e.content_type, r.content_type);
    EXPECT_EQ(e.content_length, r.content_length);
    EXPECT_EQ(e.capabilities, r.capabilities);
    EXPECT_EQ(e.body, r.body.value_or(""));
    EXPECT_FALSE(e.had_expect);
  }
}

TEST(EngineRequest, HostileIdsStayOneSegment) {
  Fixture fx;
  for (std::string id : {"..", ".", "a/b", "%", "\xc3\xa9", "ses_x/../../etc"}) {
    SCOPED_TRACE(id);
    auto seg = path_segment(id).value();
    (void)engine_request(fx.config, "GET", "/api/session/" + seg, std::nullopt, fx.client);
    auto log = fx.engine.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().target, "/api/session/" + seg);
  }
  EXPECT_EQ(fx.engine.log().front().target, "/api/session/%2E%2E");
}

TEST(EngineRequest, PagingTable) {
  struct Row {
    const char* name;
    PagingFault paging;
    std::size_t sessions;
    std::size_t max_pages;
    const char* error;  // nullptr: all sessions read
    std::vector<std::size_t> page_rows;
  };
  const Row rows[] = {
      {"single page, both cursors null", PagingFault::None, 2, 100, nullptr, {2}},
      {"three pages", PagingFault::None, 5, 100, nullptr, {2, 4, 5}},
      {"empty next", PagingFault::EmptyNext, 5, 100, "Invalid Engine pagination cursor", {2}},
      {"repeated next", PagingFault::Repeated, 5, 100, "Repeated Engine pagination cursor", {2, 4}},
      {"no cursor object", PagingFault::NoCursorObject, 5, 100, "Engine page missing cursor object", {2}},
      {"data not an array", PagingFault::DataNotArray, 5, 100, "Engine JSON missing array data", {}},
      {"page cap", PagingFault::Endless, 5, 4, "Engine HTTP transport failed (more than 4 pages)",
       {0, 0, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto sc = k7_fake_engine::demo_scenario();
    sc.paging = r.paging;
    sc.sessions.clear();
    for (std::size_t i = 0; i < r.sessions; ++i)
      sc.sessions.push_back(k7_json::JsonValue::object({{"id", k7_json::JsonValue::of_string("ses_" + std::to_string(i))}}));
    auto trace = std::make_shared<k7_trace_recorder::RecordingTrace>();
    EngineOptions o;
    o.trace = trace;
    o.caps.max_pages = r.max_pages;
    Fixture fx(o, sc);
    auto got = engine_paginate(fx.config, "/api/session?limit=2&directory=%2Fwork%2Fdemo",
                               "/api/session?limit=2&cursor=", fx.client);
    if (r.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), r.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_EQ(got->size(), r.sessions);
      for (std::size_t i = 0; i < r.sessions; ++i)
        EXPECT_EQ(got->at(i).get("id").as_string(), "ses_" + std::to_string(i));
    }
    std::vector<std::size_t> rows_seen;
    for (const auto& rec : trace->records()) {
      EXPECT_EQ(rec.hook, "page");
      EXPECT_EQ(rec.stage, "engine");
      EXPECT_EQ(rec.kind, "page");
      rows_seen.push_back(rec.rows);
    }
    EXPECT_EQ(rows_seen, r.page_rows);
  }
}

TEST(EngineTransport, ShutdownCancelsReadsAndLetsMutationsFinish) {
  Fixture fx;
  // Nothing reaches the engine once shut down.
  {
    auto c = build_http_agent();
    engine_client_shutdown(c);
    auto got = engine_request(fx.config, "GET", "/api/agent", std::nullopt, c);
    EXPECT_EQ(got.error(), (EngineRequestError{kCancelled, false}));
    got = engine_request(fx.config, "POST", "/api/x", std::nullopt, c);
    EXPECT_EQ(got.error(), (EngineRequestError{kCancelled, false}));
    EXPECT_EQ(fx.engine.request_count(), 0u);
  }
  // The read would be answered after a minute (past the whole-request limit,
  // which fails with another text): only the shutdown gives it its text. The
  // mutation is held long enough to be on the wire when the shutdown comes.
  Fault slow_get;
  slow_get.method = "GET";
  slow_get.path = "/api/agent";
  slow_get.delay_ms = 60000;
  fx.engine.add_fault(slow_get);
  Fault slow_post;
  slow_post.method = "POST";
  slow_post.path = "/api/x";
  slow_post.status = 200;
  slow_post.body = "{\"data\":1}";
  slow_post.delay_ms = 1000;
  fx.engine.add_fault(slow_post);

  std::expected<k7_json::JsonValue, EngineRequestError> get_result, post_result;
  std::thread get_thread([&] {
    get_result = engine_request(fx.config, "GET", "/api/agent", std::nullopt, fx.client);
  });
  std::thread post_thread([&] {
    post_result = engine_request(fx.config, "POST", "/api/x", std::nullopt, fx.client);
  });
  // Both have reached the engine before the shutdown.
  const auto end = std::chrono::steady_clock::now() + k7_engine::testing::kEventWait;
  while ((fx.engine.arrivals("GET", "/api/agent") == 0 || fx.engine.arrivals("POST", "/api/x") == 0) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(fx.engine.arrivals("GET", "/api/agent"), 1u);
  EXPECT_EQ(fx.engine.arrivals("POST", "/api/x"), 1u);
  engine_client_shutdown(fx.client);
  get_thread.join();
  post_thread.join();
  EXPECT_EQ(get_result.error(), (EngineRequestError{kCancelled, false}));
  ASSERT_TRUE(post_result.has_value()) << post_result.error().message;
  EXPECT_EQ(k7_json::to_json_text(*post_result), "{\"data\":1}");
}

// A raw HTTP server: answers the first request of each connection and keeps
// it open; a second request on the same connection is read, counted and the
// connection closed without an answer (a server dying under a reused
// connection).
class DyingKeepAliveServer {
 public:
  DyingKeepAliveServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~DyingKeepAliveServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  int port() const { return port_; }
  int posts() const { return posts_; }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      conns_.emplace_back([this, c] { serve(c); });
    }
  }
  static bool read_request(int c, std::string& buf, std::string& method) {
    char tmp[4096];
    for (;;) {
      auto end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t len = 0;
        auto cl = buf.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) len = std::stoul(buf.substr(cl + 16));
        if (buf.size() >= end + 4 + len) {
          method = buf.substr(0, buf.find(' '));
          buf.erase(0, end + 4 + len);
          return true;
        }
      }
      auto n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
  void serve(int c) {
    std::string buf, method;
    for (int n = 0; read_request(c, buf, method); ++n) {
      if (method == "POST") ++posts_;
      if (n > 0) break;  // die under the reused connection
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> posts_{0};
  std::thread thread_;
  std::vector<std::thread> conns_;
};

TEST(EngineTransport, MutationIsNeverSentTwice) {
  DyingKeepAliveServer server;
  EngineConfig config{"http://127.0.0.1:" + std::to_string(server.port()), "pw", "/p"};
  auto client = build_http_agent();
  ASSERT_TRUE(engine_request(config, "GET", "/a", std::nullopt, client).has_value());
  auto post = engine_request(config, "POST", "/b", std::nullopt, client);
  EXPECT_EQ(server.posts(), 1);
  EXPECT_TRUE(post.has_value()) << post.error().message;  // went out on a fresh connection
  engine_client_shutdown(client);
}

TEST(EngineTransport, EnvironmentProxyIsIgnored) {
  Fixture target;
  Fixture proxy;
  const std::string proxy_origin = proxy.engine.origin();
  for (const char* var : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(var, proxy_origin.c_str(), 1);
  auto got = engine_request(target.config, "GET", "/api/agent", std::nullopt, target.client);
  for (const char* var : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(var);
  EXPECT_TRUE(got.has_value());
  EXPECT_EQ(target.engine.request_count(), 1u);
  EXPECT_EQ(proxy.engine.request_count(), 0u);
}

TEST(EngineTransport, SequentialGetsShareOneConnection) {
  // An idle age no pause of a loaded machine reaches: the connection is
  // reused, never aged out between two requests.
  EngineOptions o;
  o.timings.idle_age = std::chrono::minutes(1);
  Fixture fx(o);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(engine_request(fx.config, "GET", "/api/agent", std::nullopt, fx.client).has_value());
  std::set<int> ports;
  for (const auto& e : fx.engine.log()) ports.insert(e.client_port);
  EXPECT_EQ(ports.size(), 1u);
}

TEST(EngineTransport, DeadEngineGivesTransportText) {
  EngineOptions o;
  o.timings.connect_timeout = std::chrono::milliseconds(200);
  auto client = build_http_agent(o);
  auto got = engine_request({"http://127.0.0.1:1", "pw", "/p"}, "GET", "/api/agent", std::nullopt, client);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("Engine HTTP transport failed (")) << got.error().message;
  EXPECT_FALSE(got.error().rejected);
}

// Runs a program with an argument vector; its exit status.
int run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EngineTransport, HttpsLocalhostKeepsTheNameForTheCertificate) {
  const std::string dir = ::testing::TempDir();
  const std::string tag = std::to_string(::getpid());
  const std::string cert = dir + "k7_localhost_cert" + tag + ".pem", key = dir + "k7_localhost_key" + tag + ".pem";
  ASSERT_EQ(run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-nodes", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                         "-days", "1", "-keyout", key, "-out", cert}),
            0);
  FakeEngineOptions fo{"pw", k7_fake_engine::demo_scenario(), "", 0};
  fo.tls_cert_file = cert;
  fo.tls_key_file = key;
  FakeEngine engine(fo);
  auto port = engine.start();
  ASSERT_TRUE(port.has_value()) << port.error();
  EngineOptions o;
  o.ca_file = cert;  // the throwaway certificate is its own authority
  auto client = build_http_agent(o);
  const std::string p = std::to_string(*port);
  auto by_name = engine_request({"https://localhost:" + p, "pw", "/p"}, "GET", "/api/agent", std::nullopt, client);
  EXPECT_TRUE(by_name.has_value()) << by_name.error().message;
  auto by_address =
      engine_request({"https://127.0.0.1:" + p, "pw", "/p"}, "GET", "/api/agent", std::nullopt, client);
  ASSERT_FALSE(by_address.has_value());
  EXPECT_TRUE(by_address.error().message.starts_with("Engine HTTP transport failed (")) << by_address.error().message;
  EXPECT_EQ(engine.request_count(), 1u);
  engine_client_shutdown(client);
}

}  // namespace
