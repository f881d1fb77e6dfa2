// The fake's own checks: scenarios, the command line, the key file, the
// log, several clients and the page images.
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "testing/k7_fake_leafsmith/fake_leafsmith.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_fake_leafsmith {
namespace {

// Checks both the parsed fields and the exact wording of each refusal, so rewording a message in
// parse_scenario means changing the table here too.
TEST(FakeLeafsmithScenario, ParsesOrRefuses) {
  // The two raw string literals are joined into one JSON text with two faults; the first has no
  // text and the second no method.
  auto s = parse_scenario(R"({"listen_after_ms":600,"faults":[{"method":"ui.render","occurrence":2,"action":"quit"},)"
                          R"({"action":"error-text","text":"no"}]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->listen_after_ms, 600);
  ASSERT_EQ(s->faults.size(), 2u);
  EXPECT_EQ(s->faults[0].method, "ui.render");
  EXPECT_EQ(s->faults[0].occurrence, 2);
  EXPECT_EQ(s->faults[0].action, Fault::Action::Quit);
  EXPECT_EQ(s->faults[1].text, "no");
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"[]", "a scenario is a JSON object"},
      {R"({"faults":[{"action":"explode"}]})", "unknown fault action explode"},
      {R"({"faults":[{"colour":1}]})", "fault member colour: unknown, or of the wrong type"},
      {R"({"listen_after_ms":-1})", "listen_after_ms: a number of milliseconds up to 600000"},
      {R"({"speed":1})", "scenario member speed: unknown, or of the wrong type"},
  };
  for (const auto& b : bad) {
    auto r = parse_scenario(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.error);
  }
}

// Each row gives arguments and an environment value, then either the expected options or the
// expected exit code. The rows pin that --control sets the port as --port does, that the
// environment value serves as the profile when no option names one, that 7987 is the default port,
// and that lacking any profile is an error.
TEST(FakeLeafsmithArgs, Table) {
  const struct {
    std::vector<std::string> args;
    const char* env;
    int code;  // -1: parsed
    std::uint16_t port;
    std::string profile;
  } rows[] = {
      {{"--port", "0", "--profile", "/p"}, nullptr, -1, 0, "/p"},
      {{"--control", "4000"}, "/env", -1, 4000, "/env"},
      {{}, "/env", -1, 7987, "/env"},
      {{}, nullptr, 2, 0, ""},
      {{"--port", "70000", "--profile", "/p"}, nullptr, 2, 0, ""},
      {{"--port"}, "/env", 2, 0, ""},
      {{"--bogus", "1"}, "/env", 2, 0, ""},
      {{"--help"}, nullptr, 0, 0, ""},
  };
  for (const auto& r : rows) {
    std::ostringstream out, err;
    auto o = parse_program_args(r.args, out, err, r.env);
    if (r.code < 0) {
      ASSERT_TRUE(o) << err.str();
      EXPECT_EQ(o->port, r.port);
      EXPECT_EQ(o->profile, r.profile);
    } else {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), r.code);
      // Help is a success and goes to the output stream, while refusals with code 2 must explain
      // themselves on the error stream.
      EXPECT_FALSE((r.code == 0 ? out : err).str().empty());
    }
  }
}

// Runs one server through a whole session. The steps build on each other: the key file gives the
// key, authentication opens the way for the document, and the document for its page image, so the
// request order matters.
TEST(FakeLeafsmith, KeyFileLogAndPages) {
  k7_testing::ScratchDir dir("k7-fake-leafsmith");
  FakeOptions o;
  o.port = 0;
  o.profile = dir / "profile";
  o.log = dir / "log.jsonl";
  // Counting bytes replace randomness, which makes the key predictable: sixteen bytes 00 to 0f
  // become the 32 hex digits expected below.
  o.random = [](std::span<std::byte> out) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::byte(i);
    return {};
  };
  auto fake = FakeLeafsmith::start(o);
  ASSERT_TRUE(fake) << fake.error();
  // Port 0 lets the system choose, so the file name has to be built from the port the server
  // reports.
  const auto key_file = o.profile / ("control-key.local-" + std::to_string((*fake)->port()));
  EXPECT_EQ(k7_testing::read_bytes(key_file), "000102030405060708090a0b0c0d0e0f\n");
  struct stat st{};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // The key file must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Two clients at once; requests before "auth" are refused.
  auto a = platform::tcp_connect_loopback((*fake)->port(), std::chrono::seconds(2));
  auto b = platform::tcp_connect_loopback((*fake)->port(), std::chrono::seconds(2));
  ASSERT_TRUE(a && b);
  // Sends one request line and returns the reply without its newline. Reading a byte at a time
  // leaves anything after the newline in the socket for the next call; on a read error or a closed
  // connection it returns what came so far, which then fails the comparison.
  auto ask = [](platform::Socket& s, const std::string& line) {
    EXPECT_TRUE(platform::socket_write_all(s, line + "\n"));
    std::string got;
    char c;
    while (true) {
      auto n = platform::socket_read_some(s, std::span<char>(&c, 1));
      if (!n || *n == 0 || c == '\n') break;
      got += c;
    }
    return got;
  };
  EXPECT_EQ(ask(*a, R"({"id":1,"method":"ui.inspect","params":{}})"), R"({"id":1,"ok":false,"error":"not authenticated"})");
  EXPECT_EQ(ask(*a, R"({"id":2,"method":"auth","params":{"key":"000102030405060708090a0b0c0d0e0f"}})"),
            R"({"id":2,"ok":true,"result":null})");
  // The second client is refused after the first was accepted, and the first goes on working
  // below, so authentication is held per connection.
  EXPECT_EQ(ask(*b, R"({"id":1,"method":"auth","params":{"key":"nope"}})"),
            R"({"id":1,"ok":false,"error":"invalid control key"})");
  // Form feeds separate the pages, giving three: "one", "two" and "three".
  k7_testing::write_bytes(dir / "d.docx", "one\ftwo\fthree");
  const std::string path = (dir / "d.docx").string();
  EXPECT_EQ(ask(*a, R"({"id":3,"method":"engine.execute","params":{"command":"file.open","params":{"path":")" + path +
                        R"("}}})"),
            R"({"id":3,"ok":true,"result":{"id":1}})");
  // Only the start of the reply is compared because the revision value is not fixed by this test.
  const std::string inspected = ask(*a, R"({"id":4,"method":"document.inspect","params":{"text":false,"doc":1}})");
  EXPECT_TRUE(inspected.starts_with(R"({"id":4,"ok":true,"result":{"pages":3,"revision":)")) << inspected;
  const std::string png = (dir / "p.png").string();
  EXPECT_EQ(ask(*a, R"({"id":5,"method":"ui.render","params":{"path":")" + png + R"(","page":2,"scale":2.0,"doc":1}})"),
            R"({"id":5,"ok":true,"result":null})");
  const std::string bytes = k7_testing::read_bytes(png);
  EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n"));
  // The file must match a direct rendering byte for byte, so render_page_png has to give the same
  // output for the same input. Scale 2.0 corresponds to 1240 x 1754 pixels here.
  EXPECT_EQ(bytes, render_page_png("two", 2, 1240, 1754));
  EXPECT_NE(bytes, render_page_png("TWO", 2, 1240, 1754));  // the image follows the text
  EXPECT_EQ(ask(*a, R"({"id":6,"method":"ui.render","params":{"path":"x","page":4,"doc":1}})"),
            R"({"id":6,"ok":false,"error":"no such page"})");

  // The log: never the key.
  const std::string log = k7_testing::read_bytes(dir / "log.jsonl");
  EXPECT_EQ(log.find("0001020304"), std::string::npos);
  EXPECT_NE(log.find(R"x("method":"auth","params":{"key":"(hidden)"},"authenticated":false)x"), std::string::npos);
  // Refused requests are listed as well: the early ui.inspect, the wrong key and the missing page.
  // The order across both clients is certain because ask waits for each reply before the next
  // request goes out.
  EXPECT_EQ((*fake)->methods(), (std::vector<std::string>{"ui.inspect", "auth", "auth", "engine.execute",
                                                          "document.inspect", "ui.render", "ui.render"}));
}

}  // namespace
}  // namespace k7_fake_leafsmith
