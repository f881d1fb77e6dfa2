// The composer's @-mentions in a headless frame: the list above the card,
// its keys before the editor and the send keys, the debounced search on the
// command channel, the choice, and the editor's colours.
#include "desktop/k7_app/composer_mentions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "imgui.h"
#include "timeline/text_filters/text_filters.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using k7_gui::Key;
using k7_gui::KeyEvent;
using k7_gui::Modifiers;
using k7_gui::Role;

// The demo project's top level: Docs/, src/main.rs, A.md, b.txt, My Notes.txt.
fs::path make_project() {
  // The folders come first because std::ofstream creates no missing parents: without root / "src",
  // src/main.rs would silently not be written. Each temporary stream closes at the end of its
  // statement, so the files are complete before the app lists them.
  const fs::path root = testing_support::scratch_dir() / "project";
  fs::create_directories(root / "Docs");
  fs::create_directories(root / "src");
  for (const char* f : {"src/main.rs", "A.md", "b.txt", "My Notes.txt"}) std::ofstream(root / f) << "x";
  return root;
}

// A test types or presses through the driver, run() draws the frames, and rows(), label(), draft()
// and cursor() read the result. Searches are seen with finds() and replied to with answer(), while
// time is moved by h.clock->advance(). Member order matters: root must be on disk before h takes
// its path, and d and app refer into h.
struct MentionRig {
  fs::path root = make_project();
  testing_support::Harness h{root.string()};
  k7_gui::HeadlessDriver& d = h.driver;
  App& app = *h.app;
  k7_gui::FrameOutput out;
  SendKeys keys;
  // Made from the same session id that composer_panel is given, so that the focus and cursor
  // checks look at the editor really drawn.
  const k7_gui::Id editor = draft_editor_id("ses_1");

  MentionRig() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
    app.opened_session = "ses_1";
    app.session_loaded = true;
    // Asked for before the first frames, because typed text goes to the focused widget and the
    // tests type straight after construction.
    app.focus_draft_requested = true;
    run();
  }
  // Engine updates are pumped before the panel is drawn, so an answer already sent can show in
  // this very frame. Both out and keys are overwritten each time.
  void frame() {
    out = d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      app.pump_engine_updates(ctx);
      k7_gui::fullscreen_window("composer", [&] {
        // The composer sits mid-screen, as under a timeline: the list opens
        // above it, the attach menu below.
        ImGui::Dummy({1, 260});
        keys = composer_panel(ctx, app, "ses_1", false);
      });
    });
  }
  // Frames until the input is taken; the send keys of any of them are kept.
  SendKeys run(int frames = 4) {
    SendKeys any;
    for (int i = 0; i < frames; ++i) {
      frame();
      // A send reported in the first frame and gone in the second still comes back true; reading
      // keys after the loop would show just the last frame.
      any.send |= keys.send, any.steer |= keys.steer, any.send_now |= keys.send_now;
    }
    return any;
  }
  SendKeys type(std::string_view text) {
    d.push(k7_gui::TextEvent{std::string(text)});
    return run();
  }
  SendKeys press(Key k, Modifiers m = {}) {
    d.key(k, m);
    return run();
  }
  // The contains() test keeps a mere read from adding an empty draft, which operator[] would do
  // for a session without one.
  std::string draft() { return app.drafts.contains("ses_1") ? app.drafts["ses_1"] : std::string(); }
  // Counted in characters, not bytes. The state is dereferenced unchecked, so the editor must have
  // been drawn before.
  std::size_t cursor() { return k7_gui::text_editor_state(d.gui(), editor)->core.cursor(); }
  // The mention rows shown, in order, with the highlighted one marked "*".
  std::vector<std::string> rows() {
    // Buttons such as Attach are left out by the label prefix. An empty result means a closed list
    // or an open one without rows; label() tells them apart by the text shown.
    std::vector<std::string> got;
    for (const auto& n : out.nodes)
      if (n.role == Role::Button && n.label.starts_with("Mention ")) got.push_back(n.label + (n.toggled == true ? "*" : ""));
    return got;
  }
  bool label(std::string_view text) {
    for (const auto& n : out.nodes)
      if (n.role == Role::Label && (n.value == text || n.label == text)) return true;
    return false;
  }
  void click(std::string_view button) {
    const k7_gui::AccessNode* n = nullptr;
    for (const auto& node : out.nodes)
      if (node.role == Role::Button && node.label == button) n = &node;
    // The loop has no break, so the last button with that label is the one clicked. When none
    // matches, only this helper returns and the test carries on.
    ASSERT_NE(n, nullptr) << button;
    d.click_at({(n->rect.left + n->rect.right) * 0.5f, (n->rect.top + n->rect.bottom) * 0.5f});
    run();
  }
  std::vector<k7_engine::command::FindFiles> finds() {
    std::vector<k7_engine::command::FindFiles> got;
    // Taking the commands empties the fake worker's queue, other kinds of command included, so
    // each call sees just what was sent since the one before.
    for (auto& c : h.worker.take_commands())
      if (auto* f = std::get_if<k7_engine::command::FindFiles>(&c)) got.push_back(*f);
    return got;
  }
  // Answers a find as the engine worker does.
  void answer(std::string query, std::vector<k7_engine::FindEntry> rows) {
    // The update names the folder and the query it belongs to, the same pair that the find command
    // carried.
    h.worker.send(k7_engine::EngineUpdate::FindResults{root.string(), std::move(query), std::move(rows)});
    run();
  }
};

TEST(ComposerMentions, BareAtListsTheProjectRootFoldersFirst) {
  MentionRig r;
  ASSERT_EQ(r.d.gui().focused(), r.editor);
  r.type("@");
  // Only the top level is listed, so src/main.rs is absent. Folders come first with a slash at the
  // end, and letter case does not count in the order: by plain byte order "My Notes.txt" would
  // stand before "b.txt".
  EXPECT_EQ(r.rows(), (std::vector<std::string>{"Mention Docs/*", "Mention src/", "Mention A.md", "Mention b.txt",
                                                "Mention My Notes.txt"}));
  EXPECT_TRUE(r.label(kMentionHint));
  EXPECT_TRUE(r.finds().empty()) << "the bare @ lists the folder, it asks the engine nothing";
  // A word that does not begin with "@" opens nothing.
  r.press(Key::Backspace);
  // The Backspace emptied the draft, so "a@b" is one word with its "@" in the middle.
  r.type("a@b");
  EXPECT_TRUE(r.rows().empty());
}

TEST(ComposerMentions, SearchWaits90msSendsOnceAndTheChoiceWritesTheToken) {
  MentionRig r;
  // The text arrives as a single event, so the search starts from the whole query "src/ma" and not
  // from "s", "sr" and so on.
  r.type("see @src/ma");
  EXPECT_TRUE(r.finds().empty());
  EXPECT_TRUE(r.label("Searching project…"));
  r.h.clock->advance(89ms);
  r.run();
  EXPECT_TRUE(r.finds().empty()) << "89 ms after the query was first seen";
  // 89 + 1 makes exactly 90 ms since the frame that first saw the query, so the limit itself is
  // enough to send.
  r.h.clock->advance(1ms);
  r.run();
  const auto sent = r.finds();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].directory, r.root.string());
  EXPECT_EQ(sent[0].query, "src/ma");
  // Far longer than the 90 ms wait, with no answer given yet: the wait must not start over for a
  // query already sent.
  r.h.clock->advance(1s);
  r.run();
  EXPECT_TRUE(r.finds().empty()) << "in flight: not again";

  r.answer("src/ma", {{"src/main.rs", false}, {"../outside.rs", false}, {"", false}});
  EXPECT_EQ(r.rows(), std::vector<std::string>{"Mention src/main.rs*"}) << "escaping and empty paths left out";
  // The one row left is highlighted without any arrow key, so Enter takes it at once.
  const SendKeys k = r.press(Key::Enter);
  EXPECT_FALSE(k.send) << "Enter chose the row; it sent nothing";
  EXPECT_EQ(r.draft(), "see @src/main.rs ");
  // "see " is 4 characters, "@src/main.rs" 12 and the added space 1, which puts the cursor at 17,
  // after the space.
  EXPECT_EQ(r.cursor(), 17u);
  EXPECT_TRUE(r.rows().empty()) << "no token at the cursor any more";
  EXPECT_EQ(r.d.gui().focused(), r.editor);
}

TEST(ComposerMentions, EmptyAndFailedAnswersSayNothingMatches) {
  // An error and an empty list end in the same words for the user. Each pass has a rig of its own,
  // so no answer carries over.
  for (const bool failed : {false, true}) {
    MentionRig r;
    r.type("@zz");
    r.h.clock->advance(90ms);
    r.run();
    ASSERT_EQ(r.finds().size(), 1u);
    // The command has gone out but has no answer, so "no matches" would be too early here.
    EXPECT_TRUE(r.label("Searching project…"));
    if (failed)
      r.h.worker.send(k7_engine::EngineUpdate::FindResults{r.root.string(), "zz", std::unexpected(std::string("x"))});
    else
      r.h.worker.send(k7_engine::EngineUpdate::FindResults{r.root.string(), "zz", std::vector<k7_engine::FindEntry>{}});
    r.run();
    EXPECT_TRUE(r.label("No matching files or folders")) << failed;
    EXPECT_FALSE(r.label("Searching project…")) << failed;
    // Enter with the list open but empty is the composer's send key.
    EXPECT_TRUE(r.press(Key::Enter).send) << failed;
  }
}

// The keys the list takes, with a non-empty list of the five root entries
// ("@" typed, Docs highlighted).
TEST(ComposerMentions, KeysTakenByTheList) {
  // Each case starts from a new rig whose draft is "@". A default SendKeys means that the list
  // kept the key from the composer. The fourth KeyEvent value marks an auto-repeated press.
  struct Row {
    const char* what;
    std::vector<KeyEvent> presses;  // in one frame
    std::string draft;              // after the frame
    std::vector<std::string> rows;  // shown after it (empty: closed)
    SendKeys sent;
  } rows[] = {
      {"Enter chooses the folder, with a space", {{Key::Enter, true, {}}}, "@Docs/ ", {}, {}},
      {"Tab chooses the folder, no space", {{Key::Tab, true, {}}}, "@Docs/", {}, {}},
      {"Shift+Enter chooses", {{Key::Enter, true, {.shift = true}}}, "@Docs/ ", {}, {}},
      {"Alt+Enter chooses instead of steering", {{Key::Enter, true, {.alt = true}}}, "@Docs/ ", {}, {}},
      {"a held Enter chooses", {{Key::Enter, true, {}, true}}, "@Docs/ ", {}, {}},
      {"Ctrl+Shift+Enter is the send-now key",
       {{Key::Enter, true, {.ctrl = true, .shift = true}}},
       "@",
       {"Mention Docs/*", "Mention src/", "Mention A.md", "Mention b.txt", "Mention My Notes.txt"},
       {.send_now = true}},
      {"ArrowDown moves the highlight",
       {{Key::Down, true, {}}},
       "@",
       {"Mention Docs/", "Mention src/*", "Mention A.md", "Mention b.txt", "Mention My Notes.txt"},
       {}},
      {"ArrowUp on the first goes to the last",
       {{Key::Up, true, {}}},
       "@",
       {"Mention Docs/", "Mention src/", "Mention A.md", "Mention b.txt", "Mention My Notes.txt*"},
       {}},
      {"both arrows: ArrowDown's result",
       {{Key::Up, true, {}}, {Key::Down, true, {}}},
       "@",
       {"Mention Docs/", "Mention src/*", "Mention A.md", "Mention b.txt", "Mention My Notes.txt"},
       {}},
      {"an auto-repeated ArrowDown counts",
       {{Key::Down, true, {}, true}},
       "@",
       {"Mention Docs/", "Mention src/*", "Mention A.md", "Mention b.txt", "Mention My Notes.txt"},
       {}},
      {"Ctrl+ArrowDown does not move it",
       {{Key::Down, true, {.ctrl = true}}},
       "@",
       {"Mention Docs/*", "Mention src/", "Mention A.md", "Mention b.txt", "Mention My Notes.txt"},
       {}},
      {"ArrowDown and Enter in one frame choose the row highlighted before",
       {{Key::Down, true, {}}, {Key::Enter, true, {}}},
       "@Docs/ ",
       {},
       {}},
      {"Escape closes the list", {{Key::Escape, true, {}}}, "@", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MentionRig r;
    r.type("@");
    ASSERT_EQ(r.rows().size(), 5u);
    for (const KeyEvent& k : row.presses) r.d.push(k);
    // Exactly one frame, so that presses listed together are handled together. Pressing ArrowDown
    // and Enter over several frames could choose src/ instead of Docs/.
    r.frame();
    // Copied now because run() below overwrites r.keys.
    SendKeys sent = r.keys;
    // Released after the frame that took the presses, with the same modifiers, so that no key
    // stays down during the frames that follow.
    for (const KeyEvent& k : row.presses) r.d.push(KeyEvent{k.key, false, k.mods});
    const SendKeys later = r.run();
    // A send key that showed up late would count as well, so the cases expecting none cover every
    // frame drawn after the presses.
    sent.send |= later.send, sent.steer |= later.steer, sent.send_now |= later.send_now;
    EXPECT_EQ(r.draft(), row.draft);
    EXPECT_EQ(r.rows(), row.rows);
    EXPECT_EQ(sent, row.sent);
  }
}

TEST(ComposerMentions, EscapeClosesUntilTheTokenChangesThenEndsTheEdit) {
  MentionRig r;
  // The third value is the draft that returns when the edit ends, as the last check shows.
  r.app.message_edit = MessageEdit{"ses_1", "msg_1", "my old draft", {}};
  r.type("@");
  ASSERT_FALSE(r.rows().empty());
  r.press(Key::Escape);
  EXPECT_TRUE(r.rows().empty());
  EXPECT_TRUE(r.app.message_edit.has_value()) << "the first Escape only closed the list";
  // The draft is now "@s". The token still starts at position 0, so the Escape that closed it
  // holds even though its query grew.
  r.type("s");
  EXPECT_TRUE(r.rows().empty()) << "the same token stays closed";
  // This makes "@s @", whose second token starts at position 3 and is bare, so the five root
  // entries show again.
  r.type(" @");
  EXPECT_EQ(r.rows().size(), 5u) << "a new token elsewhere opens it again";
  // The first of these two closes the reopened list; with no list left to take the key, the next
  // one reaches the edit.
  r.press(Key::Escape);
  r.press(Key::Escape);
  EXPECT_FALSE(r.app.message_edit.has_value()) << "the second Escape ends the edit";
  EXPECT_EQ(r.draft(), "my old draft");
}

// A chosen path with a space in it is not written into the draft. The token is removed and the
// file becomes an attachment, but the token may go only after the attachment worked, or the user
// would lose both.
TEST(ComposerMentions, APathWithSpacesIsAttachedOnlyWhenTheAttachmentSucceeds) {
  MentionRig r;
  r.type("note @My");
  r.h.clock->advance(90ms);
  r.run();
  ASSERT_EQ(r.finds().size(), 1u);
  r.answer("My", {{"My Notes.txt", false}});
  ASSERT_EQ(r.rows(), std::vector<std::string>{"Mention My Notes.txt*"});

  // Gone before the choice: the attachment is refused, the token stays.
  fs::rename(r.root / "My Notes.txt", r.root / "away.txt");
  // The row still comes from the earlier answer, so the missing file is noticed only when the
  // choice tries to attach it.
  r.press(Key::Enter);
  EXPECT_EQ(r.draft(), "note @My");
  EXPECT_EQ(r.app.attach_error, "Cannot read My Notes.txt");
  // Either no entry or an empty list will do; contains() is asked first so that operator[] does
  // not create the entry.
  EXPECT_FALSE(r.app.attachments.contains("ses_1") && !r.app.attachments["ses_1"].empty());

  fs::rename(r.root / "away.txt", r.root / "My Notes.txt");
  // The refused choice left the token and the row in place, so Enter chooses again with no new
  // search.
  r.press(Key::Enter);
  EXPECT_EQ(r.draft(), "note ");
  // "@My" is gone and no space is added, which leaves the cursor at 5, where the token began.
  EXPECT_EQ(r.cursor(), 5u);
  ASSERT_EQ(r.app.attachments["ses_1"].size(), 1u);
  EXPECT_EQ(r.app.attachments["ses_1"][0].name, "My Notes.txt");
  EXPECT_FALSE(r.app.attach_error);
}

TEST(ComposerMentions, ClickingARowChoosesIt) {
  MentionRig r;
  r.type("x @");
  const k7_gui::AccessNode* row = nullptr;
  for (const auto& n : r.out.nodes)
    if (n.role == Role::Button && n.label == "Mention A.md") row = &n;
  // This is the third row, while Docs/ has the highlight: a click that merely chose the
  // highlighted row would write "@Docs/ " and fail below.
  ASSERT_NE(row, nullptr);
  r.d.click_at({row->rect.left + 40, (row->rect.top + row->rect.bottom) * 0.5f});
  r.run();
  EXPECT_EQ(r.draft(), "x @A.md ");
  // The click lands outside the editor, yet focus must end there so that typing can go on after
  // the mention.
  EXPECT_EQ(r.d.gui().focused(), r.editor);
}

// The menu entry appends "@" as a word of its own. "see" gets a space first, while "see " and a
// text ending in a newline already have their separator and get no second one.
TEST(ComposerMentions, AttachMenuMentionsAProjectFile) {
  struct Row {
    std::optional<std::string> draft;  // none: no entry
    std::string want;
  } rows[] = {{std::nullopt, "@"}, {"see", "see @"}, {"see ", "see @"}, {"two\nlines\n", "two\nlines\n@"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    MentionRig r;
    // Set after the rig has drawn its first frames, so the run() below lets the editor take up the
    // new text before the menu is used.
    if (row.draft) r.app.drafts["ses_1"] = *row.draft;
    r.run();
    r.click("Attach");
    r.click("Mention a project file");
    EXPECT_EQ(r.draft(), row.want);
    EXPECT_EQ(r.d.gui().focused(), r.editor);
    // The cursor counts characters and size() counts bytes, hence the conversion; "see @" gives 5.
    EXPECT_EQ(r.cursor(), text_filters::byte_to_char(row.want, row.want.size()));
    EXPECT_EQ(r.rows().size(), 5u) << "the list of the project root opens";
  }
}

TEST(ComposerMentions, TheLayoutJobColoursSpansByKindAndTheme) {
  // Spans are byte ranges without their end: 4 to 9 is "@A.md", with the comma at 9 outside, and
  // 15 to 20 is "@src/".
  const std::string text = "see @A.md, and @src/ ok";
  const std::vector<k7_composer::MentionSpan> spans{{4, 9, k7_composer::MentionKind::file},
                                                    {15, 20, k7_composer::MentionKind::folder}};
  struct Row {
    bool dark;
    k7_gui::Color file_bg, file_fg, folder_bg, folder_fg;
  } rows[] = {
      {false, k7_gui::Color::from_rgb(0xE2, 0xE9, 0xF6), k7_gui::Color::from_rgb(0x34, 0x54, 0xA5),
       k7_gui::Color::from_rgb(0xF2, 0xE8, 0xD5), k7_gui::Color::from_rgb(0x75, 0x53, 0x1C)},
      {true, k7_gui::Color::from_rgb(0x26, 0x36, 0x66), k7_gui::Color::from_rgb(0xB2, 0xC8, 0xFF),
       k7_gui::Color::from_rgb(0x5C, 0x44, 0x1E), k7_gui::Color::from_rgb(0xFA, 0xD0, 0x96)},
  };
  for (const Row& row : rows) {
    const k7_text_job::TextJob job = draft_layout_job(text, 300.0f, spans, row.dark);
    // Two spans inside the text cut it into five sections, plain at 0, 2 and 4 and mentions at 1
    // and 3. The sections must join up without gaps to give the pieces below.
    ASSERT_EQ(job.sections.size(), 5u);
    std::vector<std::string> pieces;
    for (const k7_text_job::TextSection s : job.sections) pieces.push_back(text.substr(s.byte_start, s.byte_end - s.byte_start));
    EXPECT_EQ(pieces, (std::vector<std::string>{"see ", "@A.md", ", and ", "@src/", " ok"}));
    EXPECT_EQ(job.sections[0].format.color, k7_gui::Color::placeholder()) << "the editor's colour";
    EXPECT_EQ(job.sections[0].format.size, 13.0f);
    EXPECT_EQ(job.sections[1].format.background, row.file_bg);
    EXPECT_EQ(job.sections[1].format.color, row.file_fg);
    EXPECT_EQ(job.sections[3].format.background, row.folder_bg);
    EXPECT_EQ(job.sections[3].format.color, row.folder_fg);
    EXPECT_EQ(job.wrap.max_width, 300.0f);
  }
}

// The layout key must stay equal while nothing visible changes and must differ once a token's kind
// does, since a stale key would keep the old colours.
TEST(ComposerMentions, TheEditorLaysOutAgainOnlyWhenAKindChanged) {
  MentionRig r;
  // A.md is on disk and new.md is not, so the second token has no file behind it when the first
  // key is read.
  r.type("@A.md @new.md");
  const std::uint64_t key = draft_layout_key(r.app);
  r.h.clock->advance(1s);
  r.run();
  EXPECT_EQ(draft_layout_key(r.app), key) << "a second on, nothing changed";
  std::ofstream(r.root / "new.md") << "x";
  // Nothing is typed here: a second on the clock and some frames are enough for the kinds to be
  // looked up on disk again.
  r.h.clock->advance(1s);
  r.run();
  EXPECT_NE(draft_layout_key(r.app), key) << "the new file gets its colour";
  EXPECT_EQ(k7_composer::mention_token_kind(r.app.mention_kinds, r.root.string(), "new.md"),
            k7_composer::MentionKind::file);
}

}  // namespace
}  // namespace k7_app
