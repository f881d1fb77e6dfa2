// k7_fake_aws: a stand-in for the AWS command-line interface, installed as
// "aws" in a folder the test puts first. It appends its arguments to
// K7_FAKE_AWS_LOG (one line, separated by spaces), then acts as
// K7_FAKE_AWS_MODE says:
//   lines       a line, a blank line, a line of spaces and a link on
//               standard output; a line and a link on standard error;
//               exit K7_FAKE_AWS_EXIT (default 0)
//   hang        prints "waiting" and sleeps until killed
//   bad-utf8    a line with an invalid byte, then "after", exit 0
//   grandchild  starts a child that keeps both pipes and sleeps 30 s,
//               prints "browser opened", exits 0
//   many        K7_FAKE_AWS_COUNT lines "line N", exit 0
//   long        K7_FAKE_AWS_COUNT bytes without a line feed, then "\nend"
//   ten         "old 0", "old 1", "line 2".."line 7", "visit
//               https://mid.example", "https://start.example", exit 0
//   (unset)     nothing, exit K7_FAKE_AWS_EXIT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <algorithm>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long number(const char* name, long fallback) {
  const std::string v = env(name);
  return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string log = env("K7_FAKE_AWS_LOG"); !log.empty()) {
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
      std::fputc('\n', f);
      std::fclose(f);
    }
  }
  const std::string mode = env("K7_FAKE_AWS_MODE");
  const int code = static_cast<int>(number("K7_FAKE_AWS_EXIT", 0));
  if (mode == "lines") {
    std::fputs("Attempting to open your default browser.\n\n   \t \r\nhttps://device.sso.example/?code=ABCD\n", stdout);
    std::fflush(stdout);
    std::fputs("  If the browser does not open, visit:  \r\nhttps://device.sso.example/start\n", stderr);
    return code;
  }
  if (mode == "hang") {
    std::puts("waiting");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode == "bad-utf8") {
    std::fputs("bad \xFF byte\nafter\n", stdout);
    return 0;
  }
  if (mode == "grandchild") {
    if (::fork() == 0) {
      ::sleep(30);
      ::_exit(0);
    }
    std::puts("browser opened");
    return 0;
  }
  if (mode == "many") {
    const long n = number("K7_FAKE_AWS_COUNT", 1000);
    for (long i = 0; i < n; ++i) std::printf("line %ld\n", i);
    return 0;
  }
  if (mode == "ten") {
    std::puts("old 0");
    std::puts("old 1");
    for (int i = 2; i < 8; ++i) std::printf("line %d\n", i);
    std::puts("visit https://mid.example");
    std::puts("https://start.example");
    return 0;
  }
  if (mode == "long") {
    const long n = number("K7_FAKE_AWS_COUNT", 1 << 20);
    std::string chunk(65536, 'x');
    for (long done = 0; done < n; done += static_cast<long>(chunk.size()))
      std::fwrite(chunk.data(), 1, static_cast<std::size_t>(std::min<long>(n - done, static_cast<long>(chunk.size()))), stdout);
    std::fputs("\nend\n", stdout);
    return 0;
  }
  return code;
}
