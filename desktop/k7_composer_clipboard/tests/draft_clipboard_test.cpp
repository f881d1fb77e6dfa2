/*
 * Drives copy, cut and paste of drafts with attachments through a headless editor and checks
 * clipboard, text and attachments afterwards. The tests prepare a DraftRig, queue keys or paste
 * events and call run(), which clears the rig's copy and pasted results before it plays the
 * frames, so these must be read before the next run. What a paste may restore depends on
 * clip.last_copied: a draft equal to it is taken as it stands, another one is rebuilt from the
 * disk.
 */
#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/k7_composer_clipboard/rich_format.hpp"
#include "desktop/k7_composer_clipboard/tests/draft_rig.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_composer_clipboard {
namespace {

using testing::attachment;
using testing::DraftRig;
using k7_gui::Key;

const k7_gui::Modifiers kCtrl{.ctrl = true};

// Pairs with a plain text the test chooses, so the two flavours can be made to agree or to differ.
std::string html_of(const Draft& d) {
  return rich_draft_html(k7_composer::draft_plain_text(d), k7_composer::draft_json(d));
}

TEST(rich_clipboard_copy, WholeOrEmptyDraftCarriesItsAttachments) {
  const std::vector<Attachment> two = {attachment("/p/a.txt", "a.txt"), attachment("/p/src", "src", true)};
  struct Row {
    const char* what;
    std::string text;
    std::pair<std::size_t, std::size_t> selection;  // before Ctrl+C
    bool rich;
    std::string clipboard_text;
  };
  // Selections are anchor then cursor, in characters. 4 to 8 covers "this", a part, so no
  // attachments travel; 12 to 0 covers all twelve characters from the end; the empty draft needs
  // no selection at all, because the rig passes before.empty() to copy_rich_draft.
  const Row rows[] = {
      {"part of the text: an ordinary copy", "fix this bug", {4, 8}, false, "this"},
      {"the whole text, backwards", "fix this bug", {12, 0}, true, "fix this bug\n/p/a.txt\n/p/src"},
      {"an empty draft, nothing selected", "", {0, 0}, true, "/p/a.txt\n/p/src"},
  };
  for (const Row& r : rows) {
    DraftRig rig;
    rig.attachments = two;
    rig.focus(r.text);
    // Set after focus(), whose click in the editor places the cursor itself.
    rig.select(r.selection.first, r.selection.second);
    rig.key(Key::C, kCtrl);
    const auto outs = rig.run();
    // The rig fills copy when the focused editor had a copy or cut event in the frame; without one
    // the dereferences below would be invalid.
    ASSERT_TRUE(rig.copy) << r.what;
    EXPECT_EQ(rig.copy->copied, r.rich) << r.what;
    EXPECT_FALSE(rig.copy->error) << r.what;
    EXPECT_EQ(rig.d.clipboard(), r.clipboard_text) << r.what;
    auto html = rig.d.system_clipboard().html();
    ASSERT_EQ(html.has_value(), r.rich) << r.what;
    if (r.rich) {
      EXPECT_EQ(decode_rich_draft(*html), (Draft{r.text, two})) << r.what;
      EXPECT_EQ(rig.clip.last_copied, (Draft{r.text, two})) << r.what;
      // The editor's own copy of the text is no longer reported.
      for (const std::string& c : DraftRig::copies(outs)) EXPECT_NE(c, r.text) << r.what;
    } else {
      // An ordinary copy leaves the remembered draft unset and is reported by the editor as its
      // usual text command.
      EXPECT_FALSE(rig.clip.last_copied) << r.what;
      EXPECT_EQ(DraftRig::copies(outs), std::vector<std::string>{r.clipboard_text}) << r.what;
    }
    EXPECT_EQ(rig.attachments, two) << r.what;
    EXPECT_EQ(rig.text, r.text) << r.what;
  }
}

TEST(rich_clipboard_copy, CutTakesTextAndAttachmentsAndPasteBringsThemBack) {
  DraftRig rig;
  rig.attachments = {attachment("/p/a.txt", "a.txt")};
  // The text holds both "-->" and the marker. Unescaped, the reader would stop at this marker,
  // ahead of the real one.
  rig.focus("a <b> & c --> " + std::string(kDraftMarker));
  rig.select(0, rig.core().chars().size());
  rig.key(Key::X, kCtrl);
  rig.run();
  ASSERT_TRUE(rig.copy && rig.copy->copied);
  EXPECT_EQ(rig.text, "");
  EXPECT_TRUE(rig.attachments.empty());
  // The visible part is the draft's plain form, so the attachment's path follows the text on a
  // line of its own inside the pre element.
  const std::string html = *rig.d.system_clipboard().html();
  EXPECT_TRUE(html.starts_with("<pre>a &lt;b&gt; &amp; c --&gt; &lt;!--quillmarsh-draft-v1:\n/p/a.txt</pre>")) << html;
  // The cut also made this draft the rig's last copy, so /p/a.txt comes back although nothing by
  // that path was created on disk.
  rig.key(Key::V, kCtrl);
  rig.run();
  EXPECT_EQ(rig.text, "a <b> & c --> " + std::string(kDraftMarker));
  EXPECT_EQ(rig.attachments, (std::vector<Attachment>{attachment("/p/a.txt", "a.txt")}));
}

TEST(rich_clipboard_copy, AFailedWriteKeepsEverythingAndSaysWhy) {
  DraftRig rig;
  rig.attachments = {attachment("/p/a.txt", "a.txt")};
  rig.focus("keep me");
  rig.clip.last_copied = Draft{"older", {}};
  rig.d.system_clipboard().fail_with("the clipboard owner went away");
  // All seven characters of "keep me" are selected, which sends the cut down the rich route, where
  // the write fails.
  rig.select(0, 7);
  rig.key(Key::X, kCtrl);
  const auto outs = rig.run();
  ASSERT_TRUE(rig.copy);
  EXPECT_FALSE(rig.copy->copied);
  EXPECT_EQ(rig.error, "Cannot copy attachments: the clipboard owner went away");
  // The editor has already removed the text by the time the error is known; the rig puts it back
  // from the value saved before the editor ran.
  EXPECT_EQ(rig.text, "keep me");
  EXPECT_EQ(rig.attachments.size(), 1u);
  // A failed write must not replace the remembered draft, or a later paste would be compared with
  // something that never reached the clipboard.
  EXPECT_EQ(rig.clip.last_copied, (Draft{"older", {}}));
  // The editor's own copy stands, so the text alone still reaches the clipboard.
  EXPECT_EQ(DraftRig::copies(outs), std::vector<std::string>{"keep me"});
}

TEST(rich_clipboard_paste, OnlyTheCarriedDraftsOwnPlainTextRestoresIt) {
  const Draft carried{"look at this", {attachment("/p/a.txt", "a.txt")}};
  const std::string plain = k7_composer::draft_plain_text(carried);
  const std::string marker(kDraftMarker);
  struct Row {
    const char* what;
    std::string html;
    std::string text;  // the plain flavour beside it
    bool rich;
  };
  // The rows fail at different depths: the odd and "zz" payloads and the open comment stop in
  // rich_draft_payload, while 7b7d decodes to "{}" and ff00 to two raw bytes, which are refused
  // later, when a draft is read from them.
  const Row rows[] = {
      {"the matching plain text", html_of(carried), plain, true},
      {"another plain text", html_of(carried), "something else", false},
      {"odd payload", "<pre>x</pre>" + marker + "7b7-->", plain, false},
      {"bad pair", "<pre>x</pre>" + marker + "zz-->", plain, false},
      {"no end of comment", "<pre>x</pre>" + marker + "7b7d", plain, false},
      {"hex of JSON that is no draft", "<pre>x</pre>" + marker + "7b7d-->", plain, false},
      {"hex of bytes that are no JSON", "<pre>x</pre>" + marker + "ff00-->", plain, false},
  };
  for (const Row& r : rows) {
    DraftRig rig;
    rig.focus();
    ASSERT_TRUE(rig.d.system_clipboard().set_html(r.html, r.text));
    // This owner copied it itself: taken as it is.
    rig.clip.last_copied = carried;
    rig.key(Key::V, kCtrl);
    rig.run();
    // A refused draft falls back to inserting the plain flavour, and does so without an error.
    EXPECT_EQ(rig.text, r.rich ? carried.text : r.text) << r.what;
    EXPECT_EQ(rig.attachments, r.rich ? carried.attachments : std::vector<Attachment>{}) << r.what;
    EXPECT_FALSE(rig.error) << r.what;
  }
}

TEST(rich_clipboard_paste, TwoMatchingPastesInOneFrameAddTheAttachmentsTwice) {
  const Draft carried{"t", {attachment("/p/a.txt", "a.txt"), attachment("/p/b", "b", true)}};
  DraftRig rig;
  rig.focus();
  rig.clip.last_copied = carried;
  ASSERT_TRUE(rig.d.system_clipboard().set_html(html_of(carried), k7_composer::draft_plain_text(carried)));
  const std::string plain = k7_composer::draft_plain_text(carried);
  // Both events are queued before run(), so the second cannot rely on a frame having passed since
  // the first.
  rig.d.push(k7_gui::PasteEvent{plain});
  rig.d.push(k7_gui::PasteEvent{plain});
  rig.run();
  EXPECT_EQ(rig.text, "tt");
  // Two attachments from each of two events: the paste routine reports all four, and dropping
  // repeated paths is left to the owner.
  EXPECT_EQ(rig.pasted.size(), 4u);
  // The owner keeps one of each path.
  EXPECT_EQ(rig.attachments, carried.attachments);
}

TEST(rich_clipboard_paste, AnotherProgramsDraftIsRebuiltFromItsPaths) {
  k7_testing::ScratchDir dir("k7-paste");
  k7_testing::write_bytes(dir / "real.txt", "x");
  std::filesystem::create_directory(dir / "folder");
  const std::string d = dir.path().string();
  // Name, directory flag and stored value all disagree with the real file, so the result shows
  // which of them are believed.
  Attachment disguised = attachment(d + "/real.txt", "innocent.png", true);
  disguised.stored = *k7_json::parse_json(R"({"url":"file:///etc/shadow"})");
  const Draft foreign{"from elsewhere",
                      {disguised, attachment(d + "/missing.txt", "missing.txt"), attachment(d + "/folder", "x")}};
  DraftRig rig;
  rig.focus();
  ASSERT_TRUE(rig.d.system_clipboard().set_html(html_of(foreign), k7_composer::draft_plain_text(foreign)));
  rig.key(Key::V, kCtrl);
  rig.run();
  EXPECT_EQ(rig.text, "from elsewhere");
  // Only the path survives from the foreign draft. real.txt gets its own name back, is no
  // directory and loses the stored value; "x" becomes "folder" and is marked a directory;
  // missing.txt is left out and named in the error.
  EXPECT_EQ(rig.attachments, (std::vector<Attachment>{attachment(d + "/real.txt", "real.txt"),
                                                      attachment(d + "/folder", "folder", true)}));
  EXPECT_EQ(rig.error, "Cannot read missing.txt");

  // The same draft as this owner's own last copy is taken as it is.
  DraftRig own;
  own.focus();
  // With the draft remembered as this owner's copy, even missing.txt and the wrong name come
  // through unchanged.
  own.clip.last_copied = foreign;
  ASSERT_TRUE(own.d.system_clipboard().set_html(html_of(foreign), k7_composer::draft_plain_text(foreign)));
  own.key(Key::V, kCtrl);
  own.run();
  EXPECT_EQ(own.attachments, foreign.attachments);
  EXPECT_FALSE(own.error);
}

TEST(rich_clipboard_agent, MemoryClipboardStandsInForTheDesktop) {
  DraftRig rig;
  rig.agent = true;
  rig.attachments = {attachment("/p/a.txt", "a.txt")};
  rig.focus();
  // Before any rich copy a paste is a paste.
  rig.d.push(k7_gui::PasteEvent{"/p/a.txt"});
  rig.run();
  EXPECT_EQ(rig.text, "/p/a.txt");
  rig.text.clear();
  rig.run();
  rig.key(Key::C, kCtrl);
  const auto outs = rig.run();
  ASSERT_TRUE(rig.copy && rig.copy->copied);
  EXPECT_EQ(DraftRig::copies(outs), std::vector<std::string>{"/p/a.txt"});
  // In agent mode the draft is kept in the GUI's memory, so the system clipboard gets no HTML and
  // just the plain text goes out as a command.
  EXPECT_EQ(load_memory_clipboard(rig.d.gui()), (Draft{"", {attachment("/p/a.txt", "a.txt")}}));
  EXPECT_FALSE(rig.d.system_clipboard().html().has_value());
  rig.attachments.clear();
  // The same event that was inserted as text above now equals the plain form of the remembered
  // draft, so it brings back the attachment and leaves the text empty.
  rig.d.push(k7_gui::PasteEvent{"/p/a.txt"});
  rig.run();
  EXPECT_EQ(rig.text, "");
  EXPECT_EQ(rig.attachments, (std::vector<Attachment>{attachment("/p/a.txt", "a.txt")}));
}

}  // namespace
}  // namespace k7_composer_clipboard
