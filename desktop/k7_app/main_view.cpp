#include "desktop/k7_app/main_view.hpp"

#include <algorithm>
#include <cmath>

namespace k7_app {

namespace {

// A size within [lo, hi] (hi below lo counts as lo), a NaN as lo.
float clamp_size(float v, float lo, float hi) {
  if (std::isnan(v)) return lo;
  return std::max(lo, std::min(v, std::max(hi, lo)));
}

// Cuts `desc` from `rest` along its side and records it.
void place(PanelPlan& plan, k7_gui::Rect& rest, const PanelDesc& desc, const PanelInputs& in) {
  float size = clamp_size(desc.default_size, desc.min_size, desc.max_size);
  if (desc.resizable && in.dragged) {
    if (const auto d = in.dragged(desc.id)) size = clamp_size(*d, desc.min_size, desc.max_size);
  }
  // Never more than what is left, never below one point (tiny windows).
  const float room = desc.side == PanelSide::Right ? rest.width() : rest.height();
  size = std::max(std::min(size, room), 1.0f);
  k7_gui::Rect r = rest;
  switch (desc.side) {
    case PanelSide::Top:
      r.bottom = r.top + size;
      rest.top = std::min(r.bottom, rest.bottom);
      break;
    case PanelSide::Right:
      r.left = r.right - size;
      rest.right = std::max(r.left, rest.left);
      break;
    case PanelSide::Bottom:
      r.top = r.bottom - size;
      rest.bottom = std::max(r.top, rest.top);
      break;
  }
  plan.panels.push_back({desc, size, r});
}

}  // namespace

const PlacedPanel* PanelPlan::find(PanelKind kind) const {
  for (const PlacedPanel& p : panels)
    if (p.desc.kind == kind) return &p;
  return nullptr;
}

bool files_panel_decision(FilesVisibility visibility, bool narrow, bool benchmark, float available_width) {
  if (narrow || benchmark) return false;
  switch (visibility) {
    case FilesVisibility::Hidden: return false;
    case FilesVisibility::Shown: return true;
    case FilesVisibility::Automatic: return available_width >= kAutoFilesFrom;
  }
  return false;
}

PanelPlan plan_main_panels(const PanelInputs& in) {
  PanelPlan plan;
  k7_gui::Rect rest = in.area;
  rest.right = std::max(rest.right, rest.left);
  rest.bottom = std::max(rest.bottom, rest.top);
  plan.files_shown = files_panel_decision(in.files, in.narrow, in.benchmark, rest.width());

  place(plan, rest,
        {PanelKind::Header, "k7-header", "header", PanelSide::Top, 48, 48, 48, false, true, {8, 8, 10, 10}, {}},
        in);
  if (in.banners) {
    const float content = std::isnan(in.banners_height) ? 20.0f : std::max(in.banners_height, 20.0f);
    place(plan, rest,
          {PanelKind::Banners, "k7-banners", "banners", PanelSide::Top, content + 8, 20, 1e30f, false, false,
           {12, 12, 4, 4}, {}},
          in);
  }
  if (in.benchmark) {
    plan.centre = rest;
    return plan;
  }

  const Margins card_inner{0, 0, 0, 8};
  auto files = [&] {
    place(plan, rest,
          {PanelKind::Files, "k7-files", "files", PanelSide::Right, 280, 200, 520, true, false, card_inner,
           {8, 8, 8, 8}},
          in);
  };
  auto viewer = [&] {
    const float w = rest.width();
    const float m = std::max(w - 420.0f, 280.0f);
    const float v = in.narrow ? 360.0f : 600.0f;
    place(plan, rest,
          {PanelKind::Viewer, "k7-file-viewer", "viewer", PanelSide::Right, std::min(v, m), 280, m, true, false,
           card_inner, {8, 0, 8, 8}},
          in);
  };
  if (plan.files_shown && in.file_open) {
    if (rest.width() >= kFilesWithViewerFrom) files();
    viewer();
  } else if (plan.files_shown) {
    files();
  } else if (in.file_open) {
    viewer();
  }
  plan.right_shown = plan.find(PanelKind::Files) != nullptr || plan.find(PanelKind::Viewer) != nullptr;

  const bool chat_pinned = in.team_chat_open && in.team_chat_pinned;
  if (chat_pinned) {
    const float c = std::max(rest.width() - 420.0f, 300.0f);
    const float r = plan.right_shown ? 0.0f : 8.0f;
    place(plan, rest,
          {PanelKind::TeamChat, "k7-team-chat", "team_chat", PanelSide::Right, std::min(c, 340.0f), 280, c, true,
           false, card_inner, {8, r, 8, 8}},
          in);
  }
  if (in.terminal_open) {
    const float t = std::max(rest.height() - 200.0f, 120.0f);
    const float s = plan.right_shown || chat_pinned ? 0.0f : 8.0f;
    place(plan, rest,
          {PanelKind::Terminal, "k7-terminal", "terminal", PanelSide::Bottom, std::min(t, 280.0f), 120, t, true,
           false, {8, 8, 0, 8}, {8, s, 8, 8}},
          in);
  }
  plan.centre = rest;
  return plan;
}

}  // namespace k7_app
