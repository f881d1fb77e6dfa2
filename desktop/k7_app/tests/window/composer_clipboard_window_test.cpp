// A rich copy of a draft read back by another program (xclip) from the X
// server's clipboard: both flavours of one copy (label "window"; run with
// xvfb-run).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/system_clipboard.hpp"
#include "platform/process.hpp"

namespace k7_app {
namespace {

std::string xclip_read(std::vector<std::string> target) {
  std::vector<std::string> argv = {"xclip", "-selection", "clipboard"};
  argv.insert(argv.end(), target.begin(), target.end());
  argv.push_back("-o");
  auto done = platform::run_and_capture(argv, 64 << 20);
  if (!done) {
    ADD_FAILURE() << done.error();
    return {};
  }
  EXPECT_EQ(done->exit_code, 0);
  return done->output;
}

TEST(ComposerClipboardWindow, AnotherProgramReadsBothFlavoursOfOneCopy) {
  // The server may still be resetting after an earlier test's last client.
  auto board = k7_gui::open_x11_clipboard();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !board && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    board = k7_gui::open_x11_clipboard();
  }
  ASSERT_TRUE(board) << board.error();
  k7_composer_clipboard::DraftClipboard clip;
  clip.system = std::move(*board);
  const std::string text = "fix <this> & that \xF0\x9F\x98\x80";
  const std::vector<k7_composer::Attachment> attachments = {{"/proj/a file.txt", "a file.txt", std::nullopt, false},
                                                            {"/proj/src", "src", std::nullopt, true}};
  k7_gui::HeadlessDriver d;
  k7_composer_clipboard::RichCopy copy;
  d.frame([&](k7_gui::GuiContext& ctx) {
    ctx.copy_text(text);  // the editor copied the whole text
    copy = k7_composer_clipboard::copy_rich_draft(clip, ctx, text, attachments, false, false);
  });
  ASSERT_FALSE(copy.error) << *copy.error;
  ASSERT_TRUE(copy.copied);
  EXPECT_EQ(xclip_read({}), text + "\n/proj/a file.txt\n/proj/src");
  const std::string html = xclip_read({"-t", "text/html"});
  EXPECT_TRUE(html.starts_with("<pre>fix &lt;this&gt; &amp; that \xF0\x9F\x98\x80\n/proj/a file.txt\n/proj/src</pre>"))
      << html;
  EXPECT_EQ(k7_composer_clipboard::decode_rich_draft(html), (k7_composer::Draft{text, attachments}));
}

}  // namespace
}  // namespace k7_app
