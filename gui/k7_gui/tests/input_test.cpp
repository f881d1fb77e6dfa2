// The input queue: what each frame applies when several events arrive
// within one frame, and that ImGui's state-based input sees every press once.
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

// Gives each event a short text, so a frame's events compare as a list of strings and a mismatch
// prints readably. The visitor has no catch-all, so an InputEvent alternative added without an
// overload here stops the build.
std::string describe(const InputEvent& e) {
  struct V {
    std::string operator()(const KeyEvent& k) const {
      // Ctrl is the one modifier shown; two key events that differ only in shift read the same. A
      // trailing "v" means down, "^" means up.
      return std::string(k.mods.ctrl ? "ctrl+" : "") + "key" + std::to_string(int(k.key)) + (k.down ? "v" : "^");
    }
    std::string operator()(const TextEvent& t) const { return "text:" + t.text; }
    std::string operator()(const PointerMoveEvent& m) const {
      // The cast drops fractions and is undefined for NaN or values outside int's range, so rows
      // described this way need small finite coordinates.
      return "move" + std::to_string(int(m.x)) + "," + std::to_string(int(m.y));
    }
    std::string operator()(const PointerGoneEvent&) const { return "gone"; }
    std::string operator()(const PointerButtonEvent& b) const { return b.down ? "press" : "release"; }
    std::string operator()(const WheelEvent&) const { return "wheel"; }
    std::string operator()(const CopyEvent&) const { return "copy"; }
    std::string operator()(const CutEvent&) const { return "cut"; }
    std::string operator()(const PasteEvent& p) const { return "paste:" + p.text; }
    std::string operator()(const ActivateEvent& a) const { return "activate" + std::to_string(a.id); }
    std::string operator()(const FocusEvent& f) const { return "focus" + std::to_string(f.id); }
    std::string operator()(const WindowFocusEvent&) const { return "winfocus"; }
    std::string operator()(const FileDropEvent& d) const { return "drop:" + d.path; }
    std::string operator()(const FileHoverEvent& h) const { return h.hovering ? "hover" : "unhover"; }
    std::string operator()(const CompositionEvent& c) const { return "compose:" + c.text; }
  };
  return std::visit(V{}, e);
}

// Built from the enum's own number, as describe() does, so the expected texts follow if Key is
// reordered.
const std::string kA = "key" + std::to_string(int(Key::A));
const std::string kB = "key" + std::to_string(int(Key::B));
const std::string kV = "key" + std::to_string(int(Key::V));

TEST(InputQueue, EachFrameAppliesWhatImGuiCanSeeAndImGuiSeesEveryPressOnce) {
  const Modifiers ctrl{.ctrl = true};
  struct Row {
    const char* name;
    std::vector<InputEvent> arriving;
    // One inner list for each frame that applied something. Frames without events are not
    // recorded, so an idle frame between two others does not show up here.
    std::vector<std::vector<std::string>> frames;
    // Totals over all frames of a row, as ImGui's own queries report them.
    int clicks, releases, a_presses, v_presses;
  };
  // Events that would cancel out in ImGui's state need separate frames: a press and a release of A
  // take two. Moves in a row merge, so of 7,8 and 9,9 only the last is applied. Fast typing packs
  // eight events into three frames, because the release of A can share a frame with the press of
  // B. Key::Count is dropped and the byte 0xFF becomes U+FFFD. The literals around it are split
  // since a hex escape would otherwise take the "b" as another digit.
  const std::vector<Row> rows = {
      {"key press and release",
       {KeyEvent{Key::A, true, {}}, KeyEvent{Key::A, false, {}}},
       {{kA + "v"}, {kA + "^"}},
       0, 0, 1, 0},
      {"click",
       {PointerMoveEvent{5, 5}, PointerButtonEvent{PointerButton::Primary, true},
        PointerButtonEvent{PointerButton::Primary, false}},
       {{"move5,5", "press"}, {"release"}},
       1, 1, 0, 0},
      {"move after a press",
       {PointerButtonEvent{PointerButton::Primary, true}, PointerMoveEvent{7, 8}, PointerMoveEvent{9, 9}},
       {{"press"}, {"move9,9"}},
       1, 0, 0, 0},
      {"wheel step and a click",
       {WheelEvent{0, 1}, PointerButtonEvent{PointerButton::Primary, true},
        PointerButtonEvent{PointerButton::Primary, false}, WheelEvent{0, -1}},
       {{"wheel"}, {"press"}, {"release"}, {"wheel"}},
       1, 1, 0, 0},
      {"fast typing",
       {KeyEvent{Key::A, true, {}}, TextEvent{"a"}, KeyEvent{Key::A, false, {}}, KeyEvent{Key::B, true, {}},
        TextEvent{"b"}, KeyEvent{Key::B, false, {}}, TextEvent{"c"}, TextEvent{"d"}},
       {{kA + "v", "text:a"}, {kA + "^", kB + "v", "text:b"}, {kB + "^", "text:c", "text:d"}},
       0, 0, 1, 0},
      {"ctrl+v with its text",
       {KeyEvent{Key::V, true, ctrl}, KeyEvent{Key::V, false, ctrl}},
       {{"ctrl+" + kV + "v", "paste:clip text"}, {"ctrl+" + kV + "^"}},
       0, 0, 0, 1},
      {"activate",
       {ActivateEvent{42}, FocusEvent{43}},
       {{"activate42", "focus43"}},
       0, 0, 0, 0},
      {"unknown key and invalid text",
       {KeyEvent{Key::Count, true, {}}, TextEvent{"a\xff" "b"}},
       {{"text:a\xEF\xBF\xBD" "b"}},
       0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessDriver d({.size = {100, 100}});
    // No row pushes a PasteEvent; the text in "paste:clip text" comes from here when Ctrl+V goes
    // down.
    d.set_clipboard("clip text");
    d.frame([](GuiContext&) {});  // settle ImGui's first frame
    for (const InputEvent& e : row.arriving) d.push(e);
    int clicks = 0, releases = 0, a = 0, v = 0;
    std::vector<std::vector<std::string>> frames;
    // A bound against a queue that never empties; the longest row, the wheel step and click, needs
    // four frames with events.
    for (int i = 0; i < 10; ++i) {
      FrameOutput out = d.frame([&](GuiContext& ctx) {
        std::vector<std::string> seen;
        for (const FrameEvent& e : ctx.events()) seen.push_back(describe(e.event));
        if (!seen.empty()) frames.push_back(seen);
        clicks += ImGui::IsMouseClicked(0);
        releases += ImGui::IsMouseReleased(0);
        // With repeat off, a key held over several frames counts once.
        a += ImGui::IsKeyPressed(int(Key::A), false);
        v += ImGui::IsKeyPressed(int(Key::V), false);
      });
      // Stops only after a frame that applied nothing and left nothing waiting, so a stray extra
      // event would still be recorded and counted.
      if (!out.input_waiting && out.input_events == 0) break;
      d.advance(0.016);
    }
    EXPECT_EQ(frames, row.frames);
    EXPECT_EQ(clicks, row.clicks);
    EXPECT_EQ(releases, row.releases);
    EXPECT_EQ(a, row.a_presses);
    EXPECT_EQ(v, row.v_presses);
  }
}

TEST(InputQueue, ClipboardShortcuts) {
  const Modifiers none, ctrl{.ctrl = true}, shift{.shift = true}, ctrl_shift{.ctrl = true, .shift = true};
  struct Row {
    Key key;
    Modifiers mods;
    std::optional<ClipboardAction> action;
  };
  // Both shortcut families are covered, the letters and Insert/Delete. Modifiers must match
  // exactly: Ctrl+V pastes, while Ctrl+Shift+V gives no action.
  const Row rows[] = {
      {Key::C, ctrl, ClipboardAction::Copy},     {Key::X, ctrl, ClipboardAction::Cut},
      {Key::V, ctrl, ClipboardAction::Paste},    {Key::Insert, ctrl, ClipboardAction::Copy},
      {Key::Delete, shift, ClipboardAction::Cut}, {Key::Insert, shift, ClipboardAction::Paste},
      {Key::C, none, std::nullopt},              {Key::V, ctrl_shift, std::nullopt},
      {Key::Delete, ctrl, std::nullopt},         {Key::Insert, none, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(clipboard_shortcut(r.key, r.mods), r.action) << int(r.key);
}

TEST(InputQueue, BigPasteIsOneEventAndCopiedTextLeavesThroughTheOutput) {
  HeadlessDriver d({.size = {100, 100}});
  // 10 << 20 is 10,485,760 bytes, enough to show that a long paste is not split into several
  // events.
  std::string big(10 << 20, 'x');
  d.set_clipboard(big);
  d.key(Key::V, {.ctrl = true});
  std::size_t pastes = 0, size = 0;
  auto outs = d.frames_until_idle([&](GuiContext& ctx) {
    // Taken by reference, so that setting `consumed` below marks the queued event itself and not a
    // copy.
    for (FrameEvent& e : ctx.events())
      if (auto* p = std::get_if<PasteEvent>(&e.event)) {
        ++pastes;
        size = p->text.size();
        e.consumed = true;
      }
    // Copies only once the paste has arrived, and only in a frame's first pass. A second paste
    // would make `pastes` 2 and stop the copying.
    if (ctx.pass_index() == 1 && pastes == 1 && size) ctx.copy_text("copied");
  });
  EXPECT_EQ(pastes, 1u);
  EXPECT_EQ(size, big.size());
  // The first frame both receives the paste and hands out the copy; the driver's clipboard then
  // holds the copied text in place of the big one.
  EXPECT_EQ(outs.front().copied_text, "copied");
  EXPECT_EQ(d.clipboard(), "copied");
}

}  // namespace
}  // namespace k7_gui

namespace k7_gui {
namespace {

// Hostile input never trips an ImGui assertion (they abort the test) and
// leaves ImGui's state finite.
TEST(InputQueue, HostileInputKeepsImGuiSane) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  HeadlessDriver d({.size = {300, 200}, .nodes = true});
  // InputText gets this size as its limit, terminator included, so the field holds at most 15
  // bytes of text.
  char text[16] = "";
  auto layout = [&](GuiContext& ctx) {
    ImGui::Begin("w");
    ImGui::InputText("t", text, sizeof text);
    ImGui::Button("b");
    ImGui::End();
    // Asks for another pass in passes 1 and 2, so the hostile events also meet frames that are
    // laid out again.
    if (ctx.pass_index() < 3) ctx.request_discard("again");
  };
  d.frame(layout);
  // Non-finite and huge coordinates, releases without a press, key values outside the enum, bytes
  // that are not valid UTF-8, a text far longer than the field, and ids that belong to no widget.
  const std::vector<InputEvent> hostile = {
      PointerMoveEvent{nan, 5},  PointerMoveEvent{inf, -inf}, PointerMoveEvent{1e30f, -1e30f},
      WheelEvent{nan, 1},        WheelEvent{0, 1e30f},        PointerButtonEvent{PointerButton::Middle, false},
      PointerButtonEvent{PointerButton::Primary, false}, KeyEvent{Key::Count, true, {}},
      KeyEvent{static_cast<Key>(9999), true, {}}, TextEvent{std::string("\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80", 9)},
      TextEvent{std::string(1 << 16, 'z')}, ActivateEvent{0}, FocusEvent{~0ull}, WindowFocusEvent{false}};
  for (const InputEvent& e : hostile) d.push(e);
  d.frames_until_idle(layout, 64);
  // Queued again before the viewport is spoiled, so the same events are also applied under a NaN
  // width and a negative height.
  for (const InputEvent& e : hostile) d.push(e);
  d.gui().viewport().size = {nan, -3};
  d.frames_until_idle(layout, 64);
  // ImGui::GetIO() reads whichever context is current, so the driver's own is selected first.
  ImGui::SetCurrentContext(d.gui().imgui());
  EXPECT_TRUE(std::isfinite(ImGui::GetIO().MouseWheel));
  // ImGui uses -FLT_MAX as its mark for "no mouse position", so that value passes along with
  // finite ones.
  EXPECT_TRUE(ImGui::GetIO().MousePos.x == -FLT_MAX || std::isfinite(ImGui::GetIO().MousePos.x));
}

}  // namespace
}  // namespace k7_gui
