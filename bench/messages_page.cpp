/*
 * Writes the page as text appended to one string, with no JSON tree behind it, so each function
 * has to leave its own brackets, commas and quotes balanced. The page loop picks a user or an
 * assistant message; an assistant message draws its parts, and a tool part in turn draws its
 * input. One Gen is passed by reference through all of them, and each draw advances it. Adding or
 * removing a draw therefore changes the data that follows it.
 */
#include "bench/messages_page.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace k7_bench {
namespace {

// Only raw engine output: std::mt19937 is specified bit for bit; the
// std distributions are not, so they are not used.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  // The result lies in 0 to n - 1, and n must not be zero. The cast is needed because the engine's
  // result type may be wider than 32 bits.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }

  // `len` leaves the prefix out: "msg_" with the default 26 gives 30 characters. The 62 matches
  // the alphabet's length, so the terminating zero is not picked.
  std::string id(std::string_view prefix, std::size_t len = 26) {
    static constexpr char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string s(prefix);
    for (std::size_t i = 0; i < len; ++i) s.push_back(kAlnum[below(62)]);
    return s;
  }

  // A JSON string literal (with quotes) of roughly `approx` bytes of prose,
  // markdown and code, escaped as the engine sends it.
  std::string text(std::size_t approx) {
    static const char* const kWords[] = {
        "the", "function", "returns", "a", "value", "when", "called", "with", "this", "file",
        "should", "handle", "errors", "gracefully", "and", "then", "update", "state", "for", "each",
        "request", "response", "session", "message", "parser", "buffer", "thread", "layout", "widget", "token",
        "café", "naïve", "résumé", "Größe", "déjà", "Ελληνικά", "русский", "日本語", "中文", "한국어",
    };
    // These entries are already escaped, since text() copies them as they are: the first one puts
    // a backslash and an n into the JSON, not a newline. The surrogate pair stays in one entry so
    // that its halves cannot be separated.
    static const char* const kEscaped[] = {
        "\\n", "\\n\\n", "\\t", "\\\"quoted\\\"", "C:\\\\work\\\\proj\\\\main.cpp", "\\u001b[31m", "\\r\\n",
        "\\ud83d\\ude00", "\\u00e9", "😀", "🚀", "→", "✓", "•", "/usr/bin/env", "`code`", "**bold**",
        "- item\\n", "## Heading\\n", "```cpp\\nint main() { return 0; }\\n```\\n",
    };
    std::string s = "\"";
    // The size includes the opening quote and is checked before each piece, so the last word or
    // escape may run past `approx`. An `approx` of 0 or 1 gives an empty literal.
    while (s.size() < approx) {
      if (chance(12)) {
        s += kEscaped[below(sizeof kEscaped / sizeof *kEscaped)];
      } else {
        s += kWords[below(sizeof kWords / sizeof *kWords)];
      }
      s += chance(8) ? ". " : " ";
    }
    s += "\"";
    return s;
  }

  std::string number_small() { return std::to_string(below(100000)); }
  // Zeros pad the fraction to six digits: 12 and 345 give 12.000345, where plain joining would
  // give 12.345.
  std::string decimal() {
    const std::uint32_t a = below(1000), b = below(1000000);
    std::string f = std::to_string(b);
    return std::to_string(a) + "." + std::string(6 - f.size(), '0') + f;
  }

 private:
  std::mt19937 rng_;
};

void tool_input(Gen& g, std::string& out, const std::string& tool) {
  if (tool == "bash") {
    out += R"({"command":)" + g.text(40) + R"(,"description":)" + g.text(30) + R"(,"timeout":)" +
           g.number_small() + "}";
  } else if (tool == "edit") {
    out += R"({"filePath":"/home/user/proj/src/)" + g.id("file_", 8) + R"(.cpp","oldString":)" + g.text(300) +
           R"(,"newString":)" + g.text(320) + R"(,"replaceAll":)" + (g.chance(20) ? "true" : "false") + "}";
  } else if (tool == "read") {
    out += R"({"filePath":"/home/user/proj/README.md","offset":)" + g.number_small() + R"(,"limit":2000})";
  } else {
    out += R"({"pattern":"TODO|FIXME","path":"/home/user/proj","include":["*.cpp","*.hpp"],"depth":)" +
           std::to_string(g.below(10)) + "}";
  }
}

void tool_part(Gen& g, std::string& out) {
  static const char* const kTools[] = {"bash", "edit", "read", "grep"};
  const std::string tool = kTools[g.below(4)];
  // Rolls 0-79 are completed, 80-89 error, 90-94 running and 95-99 streaming.
  const std::uint32_t roll = g.below(100);
  const char* status = roll < 80 ? "completed" : roll < 90 ? "error" : roll < 95 ? "running" : "streaming";
  out += R"({"type":"tool","id":")" + g.id("call_", 24) + R"(","name":")" + tool + R"(","state":{"status":")" +
         status + R"(","input":)";
  // A streaming call has a JSON string as its input, the other states an object. The string_view
  // makes this compare characters, not pointers.
  if (std::string_view(status) == "streaming") {
    out += g.text(60);
  } else {
    tool_input(g, out, tool);
  }
  if (std::string_view(status) == "completed") {
    out += R"(,"content":[{"type":"text","text":)" + g.text(200 + g.below(2500)) + "}]";
    out += R"(,"metadata":{"exit":0,"truncated":false,"duration":)" + g.decimal() + R"(,"title":)" + g.text(30) +
           "}";
  } else if (std::string_view(status) == "error") {
    out += R"(,"error":{"message":)" + g.text(80) + R"(,"type":"ToolError","status":500})";
  } else {
    out += R"(,"metadata":null)";
  }
  out += "}}";
}

void assistant_message(Gen& g, std::string& out, const std::string& session, std::uint64_t created) {
  out += R"({"id":")" + g.id("msg_") + R"(","sessionID":")" + session + R"(","type":"assistant","time":{"created":)" +
         std::to_string(created) + R"(,"completed":)" + std::to_string(created + 1000 + g.below(60000)) + "}";
  out += R"(,"model":{"id":"claude-sonnet-4","providerID":"anthropic","variant":"default"})";
  out += R"(,"tokens":{"input":)" + g.number_small() + R"(,"output":)" + g.number_small() + R"(,"reasoning":)" +
         g.number_small() + R"(,"cache":{"read":)" + g.number_small() + R"(,"write":)" + g.number_small() + "}}";
  out += R"(,"cost":)" + (g.chance(10) ? std::string("0") : "0." + std::to_string(g.below(1000000)));
  out += R"(,"content":[)";
  const std::uint32_t parts = 1 + g.below(6);
  for (std::uint32_t i = 0; i < parts; ++i) {
    if (i) out += ",";
    // Kinds 0-3 give text, 4-5 reasoning and 6-9 a tool call: 40, 20 and 40 percent. The reasoning
    // ends at created + 500, before the message's own end, which is at least created + 1000.
    const std::uint32_t kind = g.below(10);
    if (kind < 4) {
      out += R"({"type":"text","text":)" + g.text(100 + g.below(3000)) + "}";
    } else if (kind < 6) {
      out += R"({"type":"reasoning","text":)" + g.text(100 + g.below(1500)) + R"(,"time":{"start":)" +
             std::to_string(created) + R"(,"completed":)" + std::to_string(created + 500) + "}}";
    } else {
      tool_part(g, out);
    }
  }
  out += "]}";
}

void user_message(Gen& g, std::string& out, const std::string& session, std::uint64_t created) {
  out += R"({"id":")" + g.id("msg_") + R"(","sessionID":")" + session + R"(","type":"user","time":{"created":)" +
         std::to_string(created) + R"(},"text":)" + g.text(40 + g.below(600));
  if (g.chance(30)) {
    out += R"(,"files":[{"uri":"file:///home/user/proj/src/main.cpp","mime":"text/x-c++","name":"main.cpp"},)"
           R"({"mime":"image/png","name":"shot.png","data":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="}])";
  }
  out += "}";
}

}  // namespace

std::string make_messages_page(std::size_t approx_bytes, unsigned seed) {
  Gen g(seed);
  const std::string session = g.id("ses_");
  std::uint64_t created = 1700000000000ull;
  std::string out;
  out.reserve(approx_bytes + 16384);
  out += R"({"data":[)";
  bool first = true;
  // The size is checked between messages, so the last one is whole and carries the page past
  // `approx_bytes`. The opening text is 9 bytes, so a request of 9 or less gives an empty data
  // array.
  while (out.size() < approx_bytes) {
    if (!first) out += ",";
    first = false;
    created += 1000 + g.below(100000);
    if (g.chance(25))
      user_message(g, out, session, created);
    else
      assistant_message(g, out, session, created);
  }
  out += R"(],"cursor":{"previous":null,"next":")" + g.id("cur_", 16) + R"("}})";
  return out;
}

}  // namespace k7_bench
