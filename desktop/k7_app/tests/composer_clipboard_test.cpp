// The composer's rich clipboard and editor menu, driven through the App.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_composer_clipboard/rich_format.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "testing/scratch_dir.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

// The label by which the rig finds the draft editor; it has to match the composer's own text
// exactly.
constexpr std::string_view kClipboardEditorLabel = "Ask anything… @ mentions a file";

// Declaration order matters: d and app are references into h, so h has to be constructed before
// them. The copied list collects clipboard commands over the rig's whole life.
struct ClipboardRig {
  testing_support::Harness h;
  k7_gui::HeadlessDriver& d = h.driver;
  App& app = *h.app;
  std::string session = "ses_1";
  k7_gui::FrameOutput out;
  std::vector<std::string> copied;
  // Access nodes have to be switched on, as every lookup in the rig reads them. The viewport is
  // marked focused and the session loaded before the first frame is drawn.
  ClipboardRig() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
    app.session_loaded = true;
    show("ses_1");
  }
  // Changes the session handed to the panel and the App's opened session together, since the panel
  // is drawn from the first while the App's own logic reads the second.
  void show(std::string id) {
    session = std::move(id);
    app.opened_session = session;
  }
  // Each frame replaces out, so copy commands are gathered inside the loop; reading them after it
  // would see only the last frame's.
  void run(int frames = 4) {
    for (int i = 0; i < frames; ++i) {
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        k7_gui::fullscreen_window("composer", [&] { composer_panel(ctx, app, session, false); });
      });
      for (const auto& c : out.commands)
        if (c.kind == k7_gui::PlatformCommand::Kind::CopyText) copied.push_back(c.text);
    }
  }
  // Returns the first match or null. The pointer refers into the last frame's nodes and is invalid
  // once run is called again.
  const k7_gui::AccessNode* node(k7_gui::Role role, std::string_view label) const {
    for (const auto& n : out.nodes)
      if (n.role == role && n.label == label) return &n;
    return nullptr;
  }
  void focus_editor() {
    run();
    const k7_gui::AccessNode* editor = node(k7_gui::Role::TextInput, kClipboardEditorLabel);
    ASSERT_NE(editor, nullptr);
    // Clicks near the top left corner of the editor, 20 across and 10 down, instead of at its
    // centre.
    d.click_at({editor->rect.left + 20, editor->rect.top + 10});
    run();
    ASSERT_EQ(d.gui().focused(), draft_editor_id(session));
  }
  // Opens the editor's menu with a secondary click and picks `item`.
  void menu(std::string_view item) {
    const k7_gui::AccessNode* editor = node(k7_gui::Role::TextInput, kClipboardEditorLabel);
    ASSERT_NE(editor, nullptr);
    d.move_to({editor->rect.left + 20, editor->rect.top + 10});
    d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, true});
    d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, false});
    run();
    const k7_gui::AccessNode* entry = node(k7_gui::Role::Button, item);
    ASSERT_NE(entry, nullptr) << item;
    // Picks the entry by its node id, so the result does not depend on where the menu was placed.
    d.push(k7_gui::ActivateEvent{entry->id.value});
    run();
  }
  // A chip that is not drawn, or that reports no toggle state, counts as not included.
  bool chip_included(std::string_view name) const {
    const k7_gui::AccessNode* chip = node(k7_gui::Role::Button, name);
    return chip && chip->toggled.value_or(false);
  }
};

Attachment file(std::string path, std::string name, bool directory = false) {
  return Attachment{std::move(path), std::move(name), std::nullopt, directory};
}

// Copies two attachments without any draft text, so the plain clipboard text is just their paths,
// one to a line. The copy must leave the source session and its selection as they were.
TEST(ComposerClipboard, SelectAllAndCopyInOneSessionPasteInAnother) {
  ClipboardRig r;
  const std::vector<Attachment> two = {file("/proj/a.txt", "a.txt"), file("/proj/src", "src", true)};
  r.app.attachments["ses_1"] = two;
  r.focus_editor();
  EXPECT_FALSE(r.chip_included("a.txt"));
  r.menu("Seleziona tutto");
  EXPECT_TRUE(r.chip_included("a.txt"));
  EXPECT_TRUE(r.chip_included("src"));
  r.menu("Copia");
  EXPECT_EQ(r.d.clipboard(), "/proj/a.txt\n/proj/src");
  EXPECT_EQ(r.app.draft_clipboard.last_copied, (Draft{"", two}));
  EXPECT_TRUE(r.chip_included("a.txt"));

  // Another session that already holds one of the two: pasting adds the other.
  r.app.attachments["ses_2"] = {file("/proj/a.txt", "a.txt")};
  r.show("ses_2");
  r.focus_editor();
  r.menu("Incolla");
  // ses_2 held a.txt before the paste and ends with a.txt and src: the duplicate is skipped and
  // the order kept.
  EXPECT_EQ(r.app.attachments["ses_2"], two);
  // The copied draft had no text, so pasting must not create a draft entry, not even an empty one.
  EXPECT_EQ(r.app.drafts.count("ses_2"), 0u);
  EXPECT_EQ(r.app.attachments["ses_1"], two);
}

TEST(ComposerClipboard, CutOfTheWholeDraftTakesTheChipsAndAFailedOneTakesNothing) {
  for (const bool fails : {false, true}) {
    ClipboardRig r;
    r.app.drafts["ses_1"] = "move it";
    r.app.attachments["ses_1"] = {file("/proj/a.txt", "a.txt")};
    r.focus_editor();
    // Set after the editor has focus and before the cut, so only the clipboard write fails.
    if (fails) r.d.system_clipboard().fail_with("no clipboard owner");
    r.d.key(k7_gui::Key::A, {.ctrl = true});
    r.d.key(k7_gui::Key::X, {.ctrl = true});
    r.run();
    if (fails) {
      EXPECT_EQ(r.app.drafts["ses_1"], "move it");
      EXPECT_EQ(r.app.attachments["ses_1"].size(), 1u);
      EXPECT_EQ(r.app.attach_error, "Cannot copy attachments: no clipboard owner");
    } else {
      // A successful cut removes the map entries altogether, unlike "Clear draft", which leaves an
      // empty text.
      EXPECT_EQ(r.app.drafts.count("ses_1"), 0u);
      EXPECT_EQ(r.app.attachments.count("ses_1"), 0u);
      EXPECT_EQ(k7_composer_clipboard::decode_rich_draft(*r.d.system_clipboard().html()),
                (Draft{"move it", {file("/proj/a.txt", "a.txt")}}));
    }
  }
}

TEST(ComposerClipboard, AForeignRichPasteAttachesOnlyWhatCanBeAttached) {
  k7_testing::ScratchDir dir("k7-composer-paste");
  k7_testing::write_bytes(dir / "notes.md", "x");
  const std::string d = dir.path().string();
  // The foreign draft gives notes.md a misleading name and lists gone.txt, which was never
  // written. The results show the name taken from the path and the missing file reported, while
  // the text still arrives.
  const Draft foreign{"see these", {file(d + "/notes.md", "renamed.png"), file(d + "/gone.txt", "gone.txt")}};
  ClipboardRig r;
  r.focus_editor();
  const std::string plain = k7_composer::draft_plain_text(foreign);
  ASSERT_TRUE(r.d.system_clipboard().set_html(
      k7_composer_clipboard::rich_draft_html(plain, k7_composer::draft_json(foreign)), plain));
  // The event carries only plain text; the attachment list lies in the HTML placed on the
  // clipboard just above.
  r.d.push(k7_gui::PasteEvent{plain});
  r.run();
  EXPECT_EQ(r.app.drafts["ses_1"], "see these");
  EXPECT_EQ(r.app.attachments["ses_1"], (std::vector<Attachment>{file(d + "/notes.md", "notes.md")}));
  EXPECT_EQ(r.app.attach_error, "Cannot read gone.txt");
}

TEST(ComposerRestart, TypedTextComesBackOnceTheWriterSavedIt) {
  const std::filesystem::path dir = testing_support::scratch_dir();
  const std::filesystem::path state = dir / "st.json", snapshot = dir / "after-kill.json";
  // UTF-8 with two-byte and four-byte characters, so the saved file has to preserve more than
  // ASCII.
  const std::string typed = "na\xC3\xAFve \xF0\x9F\x98\x80 caf\xC3\xA9";
  {
    ClipboardRig r;
    r.h.load_state(state);
    r.app.attachments["ses_1"] = {file("/proj/a.txt", "a.txt")};
    r.focus_editor();
    r.d.push(k7_gui::TextEvent{typed});
    r.d.key(k7_gui::Key::Enter, {.shift = true});
    r.run();
    ASSERT_EQ(r.app.drafts["ses_1"], typed + "\n");
    // Moves the harness clock, not real time, before end_of_frame gets its chance to save.
    r.h.clock->advance(std::chrono::milliseconds(400));
    k7_gui::GuiContext& ctx = r.d.gui();
    end_of_frame(r.app, ctx);
    // The file appears asynchronously, so this polls in real time: at most 500 waits of 10 ms,
    // about 5 seconds, before the check below fails.
    for (int i = 0; i < 500 && !std::filesystem::exists(state); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(state));
    // What a killed program leaves behind: the file as the writer saved it,
    // before any shutdown store.
    std::filesystem::copy_file(state, snapshot);
  }
  // A fresh harness reads the snapshot, not the original file, so nothing the first rig writes
  // while being destroyed can affect the result.
  testing_support::Harness again;
  again.load_state(snapshot);
  EXPECT_EQ(again.app->drafts["ses_1"], typed + "\n");
  // The client state keeps draft text only: attachments live in memory.
  EXPECT_EQ(again.app->attachments.count("ses_1"), 0u);
}

}  // namespace
}  // namespace k7_app
