// A draft editor with its owner's clipboard routines around it, as an owner
// runs them each frame: the menu's request and rich paste, the remembered
// selection, the editor, the deferred select all with the context menu, the
// rich copy of a copy or cut, the chips with the "everything selected" rule.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"
#include "desktop/k7_composer_clipboard/draft_selection.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_composer_clipboard::testing {

inline Attachment attachment(std::string path, std::string name, bool directory = false) {
  return Attachment{std::move(path), std::move(name), std::nullopt, directory};
}

struct DraftRig {
  k7_gui::HeadlessDriver d{{.size = {480, 320}, .nodes = true}};
  std::string text;
  std::vector<Attachment> attachments;
  DraftClipboard clip;
  bool agent = false;
  k7_gui::Id id = k7_gui::text_editor_id("k7-draftses_a");
  // What the last frame gave.
  std::vector<Attachment> pasted;
  std::optional<std::string> error;
  std::optional<RichCopy> copy;
  bool all = false;
  std::vector<k7_gui::Response> chips;
  k7_gui::TextEditorOutput out;
  std::function<void(k7_gui::GuiContext&)> before_editor;  // a test's look at the input

  DraftRig() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
  }

  void layout(k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeLight, 0);
    k7_gui::fullscreen_window("draft", [&] {
      RichPaste p = handle_draft_clipboard(clip, ctx, id, agent);
      for (Attachment& a : p.attachments) {
        pasted.push_back(a);
        if (std::ranges::find(attachments, a.path, &Attachment::path) == attachments.end())
          attachments.push_back(std::move(a));
      }
      if (p.error) error = p.error;
      const std::string before = text;
      const std::vector<Attachment> before_attachments = attachments;
      remember_menu_selection(ctx, id, before);
      if (before_editor) before_editor(ctx);
      bool copy_asked = false, cut_asked = false;
      if (ctx.focused() == id)
        for (const k7_gui::FrameEvent& fe : ctx.events()) {
          copy_asked |= std::holds_alternative<k7_gui::CopyEvent>(fe.event);
          cut_asked |= std::holds_alternative<k7_gui::CutEvent>(fe.event);
        }
      k7_gui::TextEditorStyle style;
      style.desired_rows = 3;
      out = k7_gui::text_editor(ctx, id, text, style);
      k7_gui::Region region = k7_gui::current_region(ctx);
      apply_deferred_select_all(region, out.response, text);
      if (copy_asked || cut_asked) {
        copy = copy_rich_draft(clip, ctx, before, before_attachments, agent, before.empty());
        if (copy->error) {
          error = copy->error;
          if (cut_asked) text = before;
        } else if (copy->copied && cut_asked) {
          attachments.clear();
        }
      }
      all = all_text_selected(ctx, id, text);
      chips.clear();
      for (std::size_t i = 0; i < attachments.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        widgets::ButtonSpec look;
        look.label = attachments[i].name;
        k7_gui::Region r = k7_gui::current_region(ctx);
        chips.push_back(attachment_chip(r, look, all));
        ImGui::PopID();
      }
    });
  }

  std::vector<k7_gui::FrameOutput> run() {
    pasted.clear();
    copy.reset();
    auto step = [this](k7_gui::GuiContext& ctx) { layout(ctx); };
    std::vector<k7_gui::FrameOutput> outs = d.frames_until_idle(step);
    // A menu choice is carried out in the frame after the click.
    outs.push_back(d.frame(step));
    return outs;
  }
  // The editor shows `start` and has the keyboard.
  void focus(std::string start = {}) {
    text = std::move(start);
    run();
    d.click_at({200, 12});
    run();
    ASSERT_EQ(d.gui().focused(), id);
  }
  k7_gui::LineEditCore& core() { return k7_gui::text_editor_state(d.gui(), id)->core; }
  void select(std::size_t anchor, std::size_t cursor) { core().select_range(anchor, cursor); }
  void key(k7_gui::Key k, k7_gui::Modifiers mods = {}) { d.key(k, mods); }
  // The copies the frames reported.
  static std::vector<std::string> copies(const std::vector<k7_gui::FrameOutput>& outs) {
    std::vector<std::string> got;
    for (const auto& o : outs)
      for (const auto& c : o.commands)
        if (c.kind == k7_gui::PlatformCommand::Kind::CopyText) got.push_back(c.text);
    return got;
  }
  // A secondary click over the editor (press in one frame, release in the next).
  std::vector<k7_gui::FrameOutput> right_click(k7_gui::Vec2 at = {200, 12}) {
    d.move_to(at);
    d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, true});
    d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, false});
    return run();
  }
  // Clicks the node with this role and label in the last frame's output.
  bool click_node(const std::vector<k7_gui::FrameOutput>& outs, std::string_view label) {
    for (const auto& n : outs.back().nodes)
      if (n.role == k7_gui::Role::Button && n.label == label) {
        d.push(k7_gui::ActivateEvent{n.id.value});
        return true;
      }
    return false;
  }
};

}  // namespace k7_composer_clipboard::testing
