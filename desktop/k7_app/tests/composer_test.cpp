/*
 * Feeds keys, text and clicks to the prompt composer through a headless GUI driver and checks what
 * reaches App. The key table calls take_send_keys directly inside a single frame, while the
 * Composer tests draw the whole panel through ComposerRig. Input pushed between runs is handled by
 * the next run, and click positions come from the nodes of the last drawn frame, so a run has to
 * come before a lookup.
 */
#include "desktop/k7_app/composer.hpp"

#include <gtest/gtest.h>

#include "desktop/k7_app/tests/app_fixture.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using k7_gui::Key;
using k7_gui::KeyEvent;
using k7_gui::Modifiers;

TEST(ComposerKeys, ExactModifiersAndOnePressPerHold) {
  struct Row {
    const char* what;
    std::vector<KeyEvent> keys;
    bool focused;
    SendKeys want;
    bool left_for_editor;  // some Enter press stays unconsumed
  } rows[] = {
      {"enter", {{Key::Enter, true, {}}}, true, {.send = true}, false},
      {"alt+enter", {{Key::Enter, true, {.alt = true}}}, true, {.steer = true}, false},
      {"ctrl+shift+enter", {{Key::Enter, true, {.ctrl = true, .shift = true}}}, true, {.send_now = true}, false},
      {"shift+enter reaches the editor", {{Key::Enter, true, {.shift = true}}}, true, {}, true},
      {"ctrl+enter alone is not taken", {{Key::Enter, true, {.ctrl = true}}}, true, {}, true},
      {"alt+shift+enter is none of them", {{Key::Enter, true, {.shift = true, .alt = true}}}, true, {}, true},
      {"a held enter: repeats taken, counted once",
       {{Key::Enter, true, {}, true}, {Key::Enter, true, {}, true}}, true, {}, false},
      {"unfocused: nothing taken", {{Key::Enter, true, {}}}, false, {}, true},
  };
  for (const Row& r : rows) {
    // A fresh driver for each row, so a key held down in one row cannot count as a repeat in the
    // next.
    k7_gui::HeadlessDriver d;
    for (const KeyEvent& k : r.keys) d.push(k);
    SendKeys got;
    bool left = false;
    d.frame([&](k7_gui::GuiContext& ctx) {
      got = take_send_keys(ctx, r.focused);
      // Looked at in the same frame and after take_send_keys, since the consumed flags it sets are
      // what an editor drawn later would see.
      for (const auto& fe : ctx.events())
        if (auto* k = std::get_if<KeyEvent>(&fe.event); k && k->key == Key::Enter && !fe.consumed) left = true;
    });
    EXPECT_EQ(got, r.want) << r.what;
    EXPECT_EQ(left, r.left_for_editor) << r.what;
  }
}

struct ComposerRig {
  testing_support::Harness h;
  // Refers into h, so h has to stay declared before it.
  k7_gui::HeadlessDriver& d = h.driver;
  k7_gui::FrameOutput out;
  ComposerRig() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
    h.app->opened_session = "ses_1";
    h.app->session_loaded = true;
  }
  // Only the last frame's output is kept in out; nodes from earlier frames are gone.
  void run(int frames = 4) {
    for (int i = 0; i < frames; ++i)
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        k7_gui::fullscreen_window("composer", [&] { composer_panel(ctx, *h.app, "ses_1", false); });
      });
  }
  // Returns the first match or null. The pointer goes into out.nodes, so the next run invalidates
  // it and the node must be looked up again.
  const k7_gui::AccessNode* node(k7_gui::Role role, std::string_view label) {
    for (const auto& n : out.nodes)
      if (n.role == role && n.label == label) return &n;
    return nullptr;
  }
};

TEST(Composer, TheDraftKeepsEveryCharacterAndOnlyShiftEnterBreaksTheLine) {
  ComposerRig r;
  r.run();
  const k7_gui::AccessNode* editor = r.node(k7_gui::Role::TextInput, "Ask anything… @ mentions a file");
  ASSERT_NE(editor, nullptr);
  r.d.click_at({editor->rect.left + 20, editor->rect.top + 10});
  r.run();
  // UTF-8 with two-byte and four-byte characters, so a draft cut or counted by single bytes would
  // not compare equal.
  const std::string typed = "na\xC3\xAFve \xF0\x9F\x98\x80 caf\xC3\xA9";
  r.d.push(k7_gui::TextEvent{typed});
  r.d.key(Key::Enter, {.shift = true});
  // Plain Enter is taken as a send key and must leave no second newline in the draft.
  r.d.key(Key::Enter);
  r.run();
  EXPECT_EQ(r.h.app->drafts["ses_1"], typed + "\n");
  editor = r.node(k7_gui::Role::TextInput, "Ask anything… @ mentions a file");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->value, typed + "\n");
  // Ctrl+A and typing replaces the whole draft.
  r.d.key(Key::A, {.ctrl = true});
  r.d.push(k7_gui::TextEvent{"x"});
  r.run();
  EXPECT_EQ(r.h.app->drafts["ses_1"], "x");
}

TEST(Composer, CancelAndEscapeEndAnEditWithTheSavedDraft) {
  for (const bool by_escape : {false, true}) {
    ComposerRig r;
    App& app = *r.h.app;
    app.drafts["ses_1"] = "edited text";
    // The third value is the draft set aside when the edit began; both ways out must put it back
    // over "edited text".
    app.message_edit = MessageEdit{"ses_1", "msg_1", "my old draft", {}};
    app.focus_draft_requested = true;
    r.run();
    EXPECT_EQ(r.d.gui().focused(), draft_editor_id("ses_1")) << "the focus request";
    if (by_escape) {
      r.d.key(Key::Escape);
    } else {
      const k7_gui::AccessNode* cancel = r.node(k7_gui::Role::Button, "Cancel");
      ASSERT_NE(cancel, nullptr);
      r.d.click_at({cancel->rect.left + 4, cancel->rect.top + 4});
    }
    r.run();
    EXPECT_FALSE(app.message_edit.has_value()) << by_escape;
    EXPECT_EQ(app.drafts["ses_1"], "my old draft") << by_escape;
  }
}

}  // namespace
}  // namespace k7_app
