// The X11 clipboard against the X server and another client (xclip), under
// Xvfb (label "window").
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/system_clipboard.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace k7_gui {
namespace {

// An X server resets itself when its last client leaves and refuses
// connections meanwhile; a program with a window always has a client. The
// tests keep one connection open (opened once, retried while the server
// finishes a reset left by an earlier test) so the boards they open and
// close one after another never meet a reset.
void keep_server_up() {
  static auto held = [] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto board = open_x11_clipboard();
    while (!board && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      board = open_x11_clipboard();
    }
    return board;
  }();
  ASSERT_TRUE(held) << held.error();
}

std::unique_ptr<SystemClipboard> open_board(X11ClipboardOptions options = {}) {
  keep_server_up();
  auto board = open_x11_clipboard(options);
  if (!board) ADD_FAILURE() << board.error();
  return board ? std::move(*board) : nullptr;
}

// What xclip reads from the clipboard for a target (none: the default text).
std::string xclip_read(const char* target = nullptr) {
  std::vector<std::string> argv = {"xclip", "-selection", "clipboard"};
  if (target) argv.insert(argv.end(), {"-t", target});
  argv.push_back("-o");
  auto done = platform::run_and_capture(argv, 64 << 20);
  if (!done) {
    ADD_FAILURE() << done.error();
    return {};
  }
  EXPECT_EQ(done->exit_code, 0) << "xclip -o " << (target ? target : "");
  return done->output;
}

// xclip offering a file's bytes under one target, in the foreground until
// the test ends or another client takes the clipboard.
class XclipOwner {
 public:
  XclipOwner(const std::string& bytes, const char* target) {
    path_ = ::testing::TempDir() + "k7-clipboard-" + std::to_string(getpid()) + "-" + target_name(target);
    std::ofstream(path_, std::ios::binary) << bytes;
    std::vector<std::string> args = {"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", path_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "xclip", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~XclipOwner() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(path_.c_str());
  }
  bool started() const { return pid_ > 0; }

 private:
  static std::string target_name(const char* t) {
    std::string s(t);
    for (char& c : s)
      if (c == '/' || c == ';' || c == '=') c = '_';
    return s;
  }
  pid_t pid_ = -1;
  std::string path_;
};

// Reads until the clipboard holds what another client offered (the client
// takes a moment to start and take the selection).
template <typename Read>
std::expected<std::string, std::string> read_when_offered(Read read, const std::string& wanted) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::expected<std::string, std::string> got;
  do {
    got = read();
    if (got && *got == wanted) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return got;
}

std::string big_text(std::size_t size) {
  std::string s;
  s.reserve(size);
  for (std::size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " naïve 😀 <b>&amp;</b>\n";
  s.resize(size);
  return s;
}

TEST(SystemClipboard, OtherProgramsReadBothFlavoursOfOneCopy) {
  auto board = open_board();
  ASSERT_TRUE(board);
  const std::string html = "<pre>caf\xC3\xA9 &lt;x&gt; \xF0\x9F\x98\x80</pre><!--marker:7b22-->";
  const std::string text = "caf\xC3\xA9 <x> \xF0\x9F\x98\x80\n/tmp/a file.txt";
  ASSERT_TRUE(board->set_html(html, text));
  EXPECT_EQ(xclip_read("text/html"), html);
  EXPECT_EQ(xclip_read(), text);
  EXPECT_EQ(xclip_read("UTF8_STRING"), text);
  EXPECT_EQ(xclip_read("text/plain;charset=utf-8"), text);
  std::string targets = xclip_read("TARGETS");
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "text/html"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " missing from " << targets;
  // The owner reads its own copy without asking the server.
  EXPECT_EQ(board->html(), html);
  EXPECT_EQ(board->text(), text);
}

TEST(SystemClipboard, LargePayloadsGoOutAndComeBackInChunks) {
  const std::string html = big_text(3 << 20), text = big_text((3 << 20) + 7);
  auto owner = open_board({.chunk_bytes = 64 << 10});
  auto reader = open_board({.chunk_bytes = 64 << 10});
  ASSERT_TRUE(owner && reader);
  ASSERT_TRUE(owner->set_html(html, text));
  // Another program, and a second connection of ours, read them whole.
  EXPECT_TRUE(xclip_read("text/html") == html);
  auto back = reader->html();
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == html) << back->size() << " bytes read back";
  auto plain = reader->text();
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(*plain == text);
}

TEST(SystemClipboard, ReadsWhatAnotherProgramOffersAndSaysWhenNothingIsThere) {
  auto board = open_board();
  ASSERT_TRUE(board);
  {
    XclipOwner html_owner("<p>from elsewhere \xE2\x80\x94 ok</p>", "text/html");
    ASSERT_TRUE(html_owner.started());
    auto html = read_when_offered([&] { return board->html(); }, "<p>from elsewhere \xE2\x80\x94 ok</p>");
    ASSERT_TRUE(html) << html.error();
    EXPECT_EQ(*html, "<p>from elsewhere \xE2\x80\x94 ok</p>");
  }
  {
    XclipOwner text_owner("plain only", "UTF8_STRING");
    ASSERT_TRUE(text_owner.started());
    auto text = read_when_offered([&] { return board->text(); }, "plain only");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "plain only");
  }
  // The last owner has gone: nobody holds the clipboard.
  auto text = board->text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the clipboard holds no text");
  auto html = board->html();
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error(), "the clipboard holds no HTML");
}

TEST(SystemClipboard, AnOwnerThatLosesTheClipboardReadsTheNewOwners) {
  auto first = open_board(), second = open_board();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->set_html("<i>1</i>", "1"));
  ASSERT_TRUE(second->set_html("<i>2</i>", "2"));
  auto html = read_when_offered([&] { return first->html(); }, "<i>2</i>");
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(*html, "<i>2</i>");
  EXPECT_EQ(xclip_read(), "2");
}

TEST(SystemClipboard, NoDisplayIsAClearError) {
  auto board = open_x11_clipboard({.display = ":999999"});
  ASSERT_FALSE(board);
  EXPECT_EQ(board.error(), "cannot open the X display :999999 for the clipboard");
}

}  // namespace
}  // namespace k7_gui
