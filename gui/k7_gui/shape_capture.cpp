/*
 * Sorts the vertices of the root area's draw lists into those made by painter calls and the rest.
 * While the pass runs, owns decides whether a list counts and claim notes the ranges painted; when
 * the root window ends, the lists are walked once and the leftover vertices go to the journal as
 * meshes. Root, lookups and claims hold for one pass, so begin_pass must come first and clears
 * them all.
 */
#include "gui/k7_gui/shape_capture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/k7_gui/color.hpp"
#include "imgui_internal.h"

namespace k7_gui {

constinit thread_local ShapeCapture* ShapeCapture::current_ = nullptr;

Rect list_clip(const ImDrawList* list) {
  if (list->_ClipRectStack.empty()) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {-inf, -inf, inf, inf};
  }
  const ImVec4& c = list->_ClipRectStack.back();
  return {c.x, c.y, c.z, c.w};
}

void ShapeCapture::begin_pass(ShapeJournal& journal) {
  journal_ = &journal;
  journal.begin_pass();
  root_ = nullptr;
  owned_.clear();
  claims_.clear();
  current_ = this;
}

void ShapeCapture::window_begun() {
  if (root_ == nullptr) root_ = ImGui::GetCurrentWindow();
}

// Collecting has to wait for this point, when the root's lists are complete. Ends of other
// windows, nested children included, are ignored.
void ShapeCapture::window_ended(ImGuiWindow* window) {
  if (window == nullptr || window != root_) return;
  collect_unclaimed(root_);
  current_ = nullptr;
}

bool ShapeCapture::owns(ImDrawList* list) {
  if (root_ == nullptr || list == nullptr) return false;
  for (const auto& [l, owned] : owned_)
    if (l == list) return owned;
  // The list's window: most often the current one, else looked up.
  const ImGuiContext& g = *GImGui;
  const ImGuiWindow* owner = nullptr;
  if (g.CurrentWindow && g.CurrentWindow->DrawList == list) {
    owner = g.CurrentWindow;
  } else {
    for (const ImGuiWindow* w : g.Windows)
      if (w->DrawList == list) owner = w;
  }
  const bool owned = owner != nullptr && owner->RootWindow == root_;
  // A negative answer is kept too, so a popup's list is searched for once, not for each shape. A
  // list that no window has, such as the foreground list, is not owned.
  owned_.emplace_back(list, owned);
  return owned;
}

// An empty range leaves no trace. Ranges 0-4 and 4-10 merge into 0-10; a following 12-20 starts a
// second run, and vertices 10 and 11 stay unclaimed.
void ShapeCapture::claim(ImDrawList* list, int begin, int end) {
  if (end <= begin) return;
  Claims* c = nullptr;
  for (Claims& k : claims_)
    if (k.list == list) c = &k;
  if (c == nullptr) c = &claims_.emplace_back(Claims{list, {}});
  // Consecutive painter calls give touching ranges: one run.
  if (!c->runs.empty() && c->runs.back().second == begin) c->runs.back().second = end;
  else c->runs.emplace_back(begin, end);
}

void ShapeCapture::collect_unclaimed(ImGuiWindow* window) {
  // The order ImGui renders them in: a window's list, then its children's.
  collect_list(window->DrawList);
  for (ImGuiWindow* child : window->DC.ChildWindows)
    if (child->Active && !child->Hidden && child->RootWindow == root_) collect_unclaimed(child);
}

void ShapeCapture::collect_list(ImDrawList* list) {
  const int n = list->VtxBuffer.Size;
  if (n == 0) return;
  const std::vector<std::pair<int, int>>* runs = nullptr;
  for (const Claims& k : claims_)
    if (k.list == list) runs = &k.runs;
  // One run over the whole list means that nothing is left to collect, which spares the scan.
  if (runs && runs->size() == 1 && runs->front().first == 0 && runs->front().second >= n) return;

  // 1: not painted by us and not yet counted; 0: painted by us (or counted).
  vertex_state_.assign(static_cast<std::size_t>(n), 1);
  if (runs)
    for (auto [a, b] : *runs)
      std::fill(vertex_state_.begin() + std::clamp(a, 0, n), vertex_state_.begin() + std::clamp(b, 0, n), 0);

  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
    JournalShape mesh;  // most commands are wholly painted: no entry
    mesh.kind = ShapeKind::Mesh;
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    const unsigned end = cmd.IdxOffset + cmd.ElemCount;
    for (unsigned i = cmd.IdxOffset; i < end && i < static_cast<unsigned>(list->IdxBuffer.Size); ++i) {
      // Indices count from the command's VtxOffset: index 3 with offset 60000 is vertex 60003.
      const unsigned v = static_cast<unsigned>(list->IdxBuffer[static_cast<int>(i)]) + cmd.VtxOffset;
      if (v >= static_cast<unsigned>(n) || vertex_state_[v] == 0) continue;
      // Clearing the mark counts a shared vertex once: a quad has 6 indices but adds 4 vertices.
      // One used by two commands goes to the first.
      vertex_state_[v] = 0;
      const ImDrawVert& vert = list->VtxBuffer[static_cast<int>(v)];
      if (mesh.vertex_count++ == 0) {
        const ImU32 c = vert.col;
        // ImGui's vertex colours have straight alpha, so they are converted to the premultiplied
        // Color.
        mesh.first_vertex_color = from_straight(static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT),
                                                static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
                                                static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT),
                                                static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT));
      }
      x0 = std::min(x0, vert.pos.x);
      y0 = std::min(y0, vert.pos.y);
      x1 = std::max(x1, vert.pos.x);
      y1 = std::max(y1, vert.pos.y);
    }
    if (mesh.vertex_count == 0) continue;
    mesh.visual = {x0, y0, x1, y1};
    mesh.clip = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
    const auto raw = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
    // A texture the registry does not know keeps its raw ImGui handle as its id.
    mesh.texture = registry_id(cmd.TextureId).value_or(raw);
    journal_->add(std::move(mesh));
  }
}

}  // namespace k7_gui
