#include "gui/k7_gui/modal.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "gui/k7_gui/access.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {

namespace {

// What the modal layer remembers between frames: the modals shown in the
// last rendered pass and in the current one (in drawing order), and the
// ImGui windows that belong to some modal.
struct ModalLayers {
  std::uint64_t serial = 0;
  std::vector<Id> previous, current;
  std::unordered_set<ImGuiID> modal_windows;
};

// A modal's measured content height (for a height of 0).
struct ModalHeight {
  float height = 0.0f;
};

ModalLayers& layers(GuiContext& ctx) {
  ModalLayers& l = ctx.memory().get_or_insert_with<ModalLayers>(Id::from("k7-modal-layers"), [] { return ModalLayers{}; });
  if (l.serial != ctx.pass_serial()) {
    // The list is rebuilt in every pass; the first pass of a frame keeps the
    // previous frame's last pass (the rendered one) as "previous".
    if (ctx.pass_index() == 1) l.previous = std::move(l.current);
    l.current.clear();
    l.serial = ctx.pass_serial();
  }
  return l;
}

float sane(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

constexpr float kMaxModalSide = 16384.0f;

bool is_plain_root(const ImGuiWindow* w) {
  return (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) == 0;
}

// Whether the backdrop lies below a window it must cover: a plain window in
// use (not another modal's), or a window of a modal drawn earlier in this
// frame (a later modal lies above it).
bool needs_raise(const ModalLayers& l, const ImGuiWindow* backdrop, const std::vector<ImGuiID>& earlier) {
  const ImGuiContext& g = *GImGui;
  int at = -1;
  for (int i = 0; i < g.Windows.Size; ++i)
    if (g.Windows[i] == backdrop) at = i;
  if (at < 0) return false;
  for (int i = at + 1; i < g.Windows.Size; ++i) {
    const ImGuiWindow* w = g.Windows[i];
    if (!is_plain_root(w) || !(w->Active || w->WasActive)) continue;
    if (std::find(earlier.begin(), earlier.end(), w->ID) != earlier.end()) return true;
    if (!l.modal_windows.contains(w->ID)) return true;
  }
  return false;
}

void raise(ImGuiWindow* backdrop, ImGuiWindow* dialog) {
  ImGui::BringWindowToDisplayFront(backdrop);
  ImGui::BringWindowToDisplayFront(dialog);
  // Menus opened from the dialog stay above it.
  ImGuiContext& g = *GImGui;
  for (const ImGuiPopupData& p : g.OpenPopupStack)
    if (p.Window) ImGui::BringWindowToDisplayFront(p.Window);
}

bool escape_pressed(GuiContext& ctx) {
  bool pressed = false;
  for (FrameEvent& fe : ctx.events()) {
    if (fe.consumed) continue;
    const auto* k = std::get_if<KeyEvent>(&fe.event);
    if (!k || k->key != Key::Escape || !k->down || k->mods != Modifiers{}) continue;
    pressed = true;
    fe.consumed = true;
  }
  return pressed;
}

constexpr ImGuiWindowFlags kBareWindow = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

}  // namespace

std::optional<Id> topmost_modal(GuiContext& ctx) {
  const ModalLayers& l = layers(ctx);
  if (!l.previous.empty()) return l.previous.back();
  if (!l.current.empty()) return l.current.back();
  return std::nullopt;
}

bool is_topmost_modal(GuiContext& ctx, std::string_view id) { return topmost_modal(ctx) == Id::from(id); }

bool popup_open(GuiContext& ctx) {
  ctx.ensure_main_thread();
  return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

ModalResult show_modal(GuiContext& ctx, const ModalSpec& look, const std::function<void()>& body) {
  ModalLayers& l = layers(ctx);
  const Id id = Id::from(look.id);
  ModalResult result;

  // Decided before this modal joins the list: in its first frame the modals
  // shown so far decide.
  const bool topmost = topmost_modal(ctx) == id || (l.previous.empty() && l.current.empty());
  const bool popup = popup_open(ctx);
  std::vector<ImGuiID> earlier;
  for (Id shown : l.current) earlier.push_back(ImHashStr(("##backdrop-" + std::to_string(shown.value)).c_str()));

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const Vec2 screen{std::max(vp->Size.x, 1.0f), std::max(vp->Size.y, 1.0f)};

  // The backdrop.
  const std::string backdrop_name = "##backdrop-" + std::to_string(id.value);
  ImGui::SetNextWindowPos(vp->Pos, ImGuiCond_Always);
  ImGui::SetNextWindowSize({screen.x, screen.y}, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(backdrop_name.c_str(), nullptr, kBareWindow | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGuiWindow* backdrop = ImGui::GetCurrentWindow();
  ImGui::GetWindowDrawList()->AddRectFilled(vp->Pos, {vp->Pos.x + screen.x, vp->Pos.y + screen.y},
                                            to_imgui(look.backdrop));
  if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !popup)
    result.backdrop_clicked = true;
  ImGui::End();

  // The dialog.
  const Id height_id = id.with("height");
  float height = sane(look.size.y, 0.0f);
  const bool measured = !(height > 0.0f);
  if (measured) {
    const ModalHeight* known = ctx.memory().get_ptr<ModalHeight>(height_id);
    height = known ? known->height : 1.0f;
  }
  // A dialog may be larger than a small screen (its minimum size holds);
  // sizes past the largest render target are not sizes.
  const Vec2 size{std::clamp(sane(look.size.x, 1.0f), 1.0f, kMaxModalSide), std::clamp(height, 1.0f, kMaxModalSide)};
  const Vec2 pos{vp->Pos.x + std::floor((screen.x - size.x) * 0.5f), vp->Pos.y + std::floor((screen.y - size.y) * 0.5f)};
  const std::string dialog_name = std::string(look.title) + "##" + std::to_string(id.value);
  ImGui::SetNextWindowPos({pos.x, pos.y}, ImGuiCond_Always);
  ImGui::SetNextWindowSize({size.x, size.y}, ImGuiCond_Always);
  ImGui::Begin(dialog_name.c_str(), nullptr, kBareWindow | ImGuiWindowFlags_NoScrollWithMouse);
  ImGuiWindow* dialog = ImGui::GetCurrentWindow();
  ImGui::PopStyleVar(2);
  if (builds_node(ctx)) ctx.window_node_for_current_window();
  l.modal_windows.insert(backdrop->ID);
  l.modal_windows.insert(dialog->ID);
  if (dialog->Appearing || needs_raise(l, backdrop, earlier)) raise(backdrop, dialog);

  const float top = ImGui::GetCursorScreenPos().y;
  body();
  if (measured) {
    const float content = std::max(dialog->DC.CursorMaxPos.y - top, 1.0f);
    ModalHeight& known = ctx.memory().get_or_insert_with<ModalHeight>(height_id, [] { return ModalHeight{}; });
    if (std::abs(known.height - content) > 0.5f) {
      known.height = content;
      ctx.request_discard("modal measured");
    }
  }
  ImGui::End();
  result.rect = {pos.x, pos.y, pos.x + size.x, pos.y + size.y};

  result.escape = topmost && !popup && escape_pressed(ctx);
  l.current.push_back(id);
  return result;
}

bool fixed_area(GuiContext& ctx, std::string_view id, Rect rect, const std::function<void()>& body) {
  ctx.ensure_main_thread();
  const std::string name = "##" + std::string(id);
  const float w = std::max(sane(rect.width(), 1.0f), 1.0f);
  const float h = std::max(sane(rect.height(), 1.0f), 1.0f);
  ImGui::SetNextWindowPos({sane(rect.left, 0.0f), sane(rect.top, 0.0f)}, ImGuiCond_Always);
  ImGui::SetNextWindowSize({w, h}, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(name.c_str(), nullptr, kBareWindow | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  // In front of what was drawn before it; modals raise themselves above it.
  if (ImGui::GetCurrentWindow()->Appearing) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  body();
  ImGui::End();
  return hovered;
}

bool anchored_area(GuiContext& ctx, std::string_view id, Vec2 anchor, Vec2 pivot, const std::function<void()>& body) {
  ctx.ensure_main_thread();
  const std::string name(id);
  ImGui::SetNextWindowPos({anchor.x, anchor.y}, ImGuiCond_Always, {pivot.x, pivot.y});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  bool hovered = false;
  if (ImGui::Begin(name.c_str(), nullptr, kBareWindow | ImGuiWindowFlags_AlwaysAutoResize)) {
    body();
    hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                     ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  return hovered;
}

}  // namespace k7_gui
