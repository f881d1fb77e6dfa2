/*
 * Draws a page of sample widgets, light on the left half and dark on the right, and can render it
 * to an image. build_form fills a process-wide Page once with fixed drawings and cells; draw_page
 * runs them under the matching palette and stores the responses. render_widget_gallery captures
 * the page at rest, then drives pointer or keyboard for one cell at a time, finds it by its stored
 * response, and copies its area into the picture. g_filter tells draw_page what to draw.
 * run_gallery stacks the result under the kit's palette page and writes the files.
 */
#include "timeline/ui/widgets/widget_gallery.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/gallery.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/text_field.hpp"

namespace widgets {

namespace {

using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Response;
using k7_gui::Vec2;

// How a cell gets its state.
enum class Input : std::uint8_t { None, Hover, Press, Focus, Open, Tooltip };

// One live widget on the page. rect and target differ where a state shows more than the widget
// itself, as with a tooltip or an open menu.
struct Cell {
  Rect rect;         // what is copied from the state's frame (page points)
  Rect target;       // where the widget is placed
  Input input = Input::None;
  std::function<Response(k7_gui::Region&, Rect)> draw;
  // draw_page refreshes this on each draw; render_widget_gallery reads its rect to aim the pointer
  // and its ID to recognise keyboard focus. A cell that is filtered out keeps the response of an
  // earlier frame.
  Response last;     // response of the latest frame
};

struct Page {
  std::vector<Cell> cells;
  // Both halves share this list and an entry is called for each half drawn, so it must return
  // without drawing when the flag is not that of its own half. Entries run before the cells and so
  // lie beneath them.
  std::vector<std::function<void(k7_gui::GuiContext&, bool dark)>> statics;  // captions, icons, frames
};

const char* const kStateNames[] = {"rest", "hover", "pressed", "selected", "disabled", "focus"};
// The values index kStateNames and the state columns, so the two lists must keep one order.
enum State { Rest, Hover, Pressed, Selected, Disabled, Focus };
// Selected and Disabled get no input: the cell's own draw code sets them, so they already appear
// in the picture at rest.
Input input_of(int s) { return s == Hover ? Input::Hover : s == Pressed ? Input::Press : s == Focus ? Input::Focus : Input::None; }

void caption(k7_gui::GuiContext& ctx, Vec2 pos, std::string_view s, float size = 11.0f) {
  // Weight 500 and the default size of 11 must agree with caption_column_width, which measures
  // with these values to reserve the column.
  const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(s, size, 500.0f, palette_text_muted()));
  k7_gui::paint_galley(ctx, nullptr, pos, *g, {.fallback = palette_text_muted()});
}

// The captions left of the rows; the widest of them sets the caption
// column's width.
const char* const kKindCaptions[] = {"Plain", "Quiet", "Soft", "Primary"};
const char* const kIconCaptions[] = {"Icon Quiet", "Icon Soft", "Icon Primary", "Round, badge"};
const char* const kRowCaptions[] = {"Tooltip", "Nav rows", "Spinners", "Icons", "Tones", "Overlays", "Choice menu"};
// These index kRowCaptions, so a new caption goes in at the same place in both.
enum RowCaption { kTooltip, kNavRows, kSpinners, kIcons, kTones, kOverlays, kChoiceMenu };

float caption_column_width(k7_gui::GuiContext& ctx) {
  float widest = 0;
  auto measure = [&](std::string_view s) {
    widest = std::max(widest, k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(s, 11.0f, 500.0f,
                                                                                              palette_text_muted()))
                                  ->size.x);
  };
  for (const char* s : kKindCaptions) measure(s);
  for (const char* s : kIconCaptions) measure(s);
  for (const char* s : kRowCaptions) measure(s);
  // Rounded up to a whole point, so the space reserved is never less than the widest caption.
  return std::ceil(widest);
}

// Runs `fn` with the region narrowed to `r` and the cursor at its corner.
Response at(k7_gui::Region& region, Rect r, const std::function<Response(k7_gui::Region&)>& fn) {
  // ImGui's cursor is set to the cell, while the narrowed region is a copy, so the caller's region
  // stays as it was for the next cell.
  ImGui::SetCursorScreenPos({r.left, r.top});
  k7_gui::Region inner = region;
  inner.available = {r.width(), r.height()};
  return fn(inner);
}

// Everything on one half of the page; the row captions take `caption_w`.
void build_form(Page& page, float x0, bool dark, float caption_w) {
  // Keeps the ImGui IDs of the two halves apart, since both show mostly the same widgets with the
  // same labels.
  const std::string tag = dark ? "dark" : "light";
  float y = 12;
  // This and the later page callbacks capture by value: they run in frames long after build_form
  // has returned, and a captured y must be the height at that point, not its final value.
  page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
    if (d != dark) return;
    const auto g = k7_gui::layout_text_galley(
        ctx, k7_text_job::styled_text_job(std::string_view(dark ? "Widgets, dark" : "Widgets, light"), 15, 600, palette_text()));
    k7_gui::paint_galley(ctx, nullptr, {x0 + 16, 10}, *g, {.fallback = palette_text()});
  });
  y += 26;
  // State captions. The state columns start right of the caption column
  // and share what is left of the half (the widest cell, a Primary button
  // with its focus ring, ends inside it).
  const float col0 = x0 + 16 + caption_w + 8;
  // Six columns have five steps between them, and 92 points are kept for the last. For x0 = 0, a
  // half of 640 and captions of 80, col0 is 104 and the step is floor(444 / 5) = 88; in a wider
  // half the step stops at 92.
  const float colw = std::min(92.0f, std::floor((x0 + kWidgetGallerySize.x / 2 - 92 - col0) / 5));
  page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
    if (d != dark) return;
    for (int s = 0; s < 6; ++s) caption(ctx, {col0 + s * colw, y}, kStateNames[s]);
  });
  y += 16;

  // Buttons: kind x state.
  const char* const* kinds = kKindCaptions;
  for (int k = 0; k < 4; ++k) {
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d == dark) caption(ctx, {x0 + 16, y + 8}, kinds[k]);
    });
    for (int s = 0; s < 6; ++s) {
      const Rect r{col0 + s * colw, y, col0 + s * colw + 86, y + 28};
      // Here the copied area is the widget's own cell, so r serves as both rect and target.
      page.cells.push_back({r, r, input_of(s), [=](k7_gui::Region& region, Rect t) {
                              return at(region, t, [&](k7_gui::Region& in) {
                                ButtonSpec desc;
                                desc.label = kinds[k];
                                // The row number is cast straight to the kind, so kKindCaptions
                                // must follow the order of ButtonKind.
                                desc.kind = static_cast<ButtonKind>(k);
                                desc.icon = k == 3 ? std::optional(icon::Icon::Plus) : std::nullopt;
                                desc.selected = s == Selected;
                                // The six buttons of a row share one label, so kind and state go
                                // into the ID, as in lightb02 for the pressed Plain button. With
                                // equal IDs, ImGui could not tell which of them is hovered or
                                // held.
                                ImGui::PushID(fmt::format("{}b{}{}", tag, k, s).c_str());
                                if (s == Disabled) ImGui::BeginDisabled();
                                // Taken inside the ID and disabled scopes opened above; the cell's
                                // size is then put back so that the button is laid out for its
                                // cell.
                                k7_gui::Region reg = k7_gui::current_region(*in.ctx);
                                reg.available = in.available;
                                const Response out = button(reg, desc);
                                if (s == Disabled) ImGui::EndDisabled();
                                ImGui::PopID();
                                return out;
                              });
                            }});
    }
    y += 34;
  }
  // Icon buttons: Quiet, Soft, Primary, round with a badge.
  for (int k = 0; k < 4; ++k) {
    const char* const* names = kIconCaptions;
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d == dark) caption(ctx, {x0 + 16, y + 8}, names[k]);
    });
    for (int s = 0; s < 6; ++s) {
      const Rect r{col0 + s * colw, y, col0 + s * colw + 40, y + 28};
      page.cells.push_back({r, r, input_of(s), [=](k7_gui::Region& region, Rect t) {
                              return at(region, t, [&](k7_gui::Region& in) {
                                IconButtonSpec desc;
                                // Name and state make this label different for each of a half's 24
                                // icon buttons, so the half's tag is enough as ID scope here.
                                desc.label = fmt::format("{} {}", names[k], kStateNames[s]);
                                desc.kind = k == 0 ? ButtonKind::Quiet : k == 1 ? ButtonKind::Soft : k == 2 ? ButtonKind::Primary : ButtonKind::Quiet;
                                desc.icon = k == 3 ? icon::Icon::ArrowDown : icon::Icon::Settings;
                                desc.round = k == 3;
                                // Row 3 shows 5 in the rest column and 120 in the other five,
                                // which covers a one-digit and a three-digit badge; the other rows
                                // pass 0.
                                desc.badge = k == 3 ? (s == Rest ? 5 : 120) : 0;
                                desc.selected = s == Selected;
                                // Turned off so that a hover capture holds just the button; the
                                // tooltip has its own cell below.
                                desc.tooltip = false;
                                ImGui::PushID(tag.c_str());
                                if (s == Disabled) ImGui::BeginDisabled();
                                k7_gui::Region reg = k7_gui::current_region(*in.ctx);
                                const Response out = icon_button(reg, desc);
                                if (s == Disabled) ImGui::EndDisabled();
                                ImGui::PopID();
                                return out;
                              });
                            }});
    }
    y += 34;
  }
  // Tooltip of an icon button after its delay.
  {
    const Rect target{col0, y, col0 + 28, y + 28};
    const Rect r{col0, y, col0 + 300, y + 94};  // room for the tooltip and its shadow
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d == dark) caption(ctx, {x0 + 16, y + 8}, kRowCaptions[kTooltip]);
    });
    // The pointer aims at the 28-point button, but 300 x 94 is copied. The advance of 98 below
    // leaves 4 points under that area, which is the margin render_widget_gallery adds around what
    // it copies.
    page.cells.push_back({r, target, Input::Tooltip, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              IconButtonSpec desc;
                              desc.label = dark ? "Show in File Explorer" : "Toggle sidebar";
                              desc.icon = dark ? icon::Icon::FolderOpen : icon::Icon::Sidebar;
                              k7_gui::Region reg = k7_gui::current_region(*in.ctx);
                              return icon_button(reg, desc);
                            });
                          }});
    y += 98;
  }
  // Navigation rows.
  {
    struct Nav {
      const char* label;
      bool selected, busy, attention, disabled;
      Input input;
    };
    // busy and attention are separate flags. The busy sample sets both, so the page shows a row
    // where they meet, and the next one sets attention alone.
    const Nav navs[] = {{"New session", false, false, false, false, Input::None},
                        {"Hovered row", false, false, false, false, Input::Hover},
                        {"Selected session with a title long enough to be cut", true, false, false, false, Input::None},
                        {"Busy session", false, true, true, false, Input::None},
                        {"Wants attention", false, false, true, false, Input::None},
                        {"Disabled row", false, false, false, true, Input::None},
                        {"Focused row", false, false, false, false, Input::Focus}};
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d == dark) caption(ctx, {x0 + 16, y + 8}, kRowCaptions[kNavRows]);
    });
    // ny and ty run down two columns from the same y. Both have seven entries of 30 points, so
    // ending the block at ny + 6 clears the tabs too; with more tabs than rows, the larger of the
    // two would have to decide.
    float ny = y;
    for (const Nav& n : navs) {
      const Rect r{col0, ny, col0 + 260, ny + 28};
      page.cells.push_back({r, r, n.input, [=](k7_gui::Region& region, Rect t) {
                              return at(region, t, [&](k7_gui::Region& in) {
                                NavRowSpec desc;
                                desc.label = n.label;
                                desc.icon = n.busy || n.attention ? std::nullopt : std::optional(icon::Icon::Chat);
                                desc.selected = n.selected;
                                desc.busy = n.busy;
                                desc.attention = n.attention;
                                ImGui::PushID(tag.c_str());
                                if (n.disabled) ImGui::BeginDisabled();
                                k7_gui::Region reg = k7_gui::current_region(*in.ctx);
                                reg.available = in.available;
                                const Response out = nav_row(reg, desc);
                                if (n.disabled) ImGui::EndDisabled();
                                ImGui::PopID();
                                return out;
                              });
                            }});
      ny += 30;
    }
    // Tabs beside them.
    struct Tab {
      const char* title;
      bool selected, busy, attention;
      Input input;
    };
    const Tab tabs[] = {{"Parser", false, false, false, Input::None},
                        {"Hovered tab", false, false, false, Input::Hover},
                        {"Selected", true, false, false, Input::None},
                        {"Busy", false, true, false, Input::None},
                        {"Attention", false, false, true, Input::None},
                        {"A title far too long for one tab", true, false, false, Input::None},
                        {"Focused tab", false, false, false, Input::Focus}};
    float ty = y;
    // The rows are 260 wide, which leaves a gap of 30 before the tabs.
    const float tx = col0 + 290;
    for (const Tab& tb : tabs) {
      const Rect r{tx, ty, tx + 226, ty + 28};
      page.cells.push_back({r, r, tb.input, [=](k7_gui::Region& region, Rect t) {
                              return at(region, t, [&](k7_gui::Region& in) {
                                ImGui::PushID(tag.c_str());
                                const Response out = tab_item(in, tb.title, tb.selected, tb.busy, tb.attention).response;
                                ImGui::PopID();
                                return out;
                              });
                            }});
      ty += 30;
    }
    y = ny + 6;
  }
  // Switch rows, chevrons, avatar, caption, separator, rows, fields.
  {
    struct Sw {
      const char* title;
      const char* description;
      bool value;
      Input input;
    };
    const Sw sws[] = {{"Sound", "", false, Input::None},
                      {"Notifications", "Show a notice when a reply ends", true, Input::None},
                      {"Hovered switch", "", true, Input::Hover},
                      {"Focused switch", "", false, Input::Focus}};
    float sy = y;
    for (const Sw& s : sws) {
      // A row with a description takes 52 points in place of 36. With their gaps, the four samples
      // use 40 + 56 + 40 + 40 = 176.
      const float h = s.description[0] ? 52 : 36;
      const Rect r{x0 + 16, sy, x0 + 316, sy + h};
      page.cells.push_back({r, r, s.input, [=](k7_gui::Region& region, Rect t) {
                              return at(region, t, [&](k7_gui::Region& in) {
                                // A fresh copy for each frame: switching it changes nothing
                                // lasting, so the sample is given its fixed value again in the
                                // next frame.
                                bool v = s.value;
                                ImGui::PushID(tag.c_str());
                                const Response out = switch_row(in, s.title, s.description, v);
                                ImGui::PopID();
                                return out;
                              });
                            }});
      sy += h + 4;
    }
    // Right column: chevrons, avatars, caption, separator, rows.
    const float rx = x0 + 340;
    float ry = y;
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d != dark) return;
      caption(ctx, {rx, ry}, "Chevrons");
      caption(ctx, {rx + 120, ry}, "Letter avatars");
    });
    ry += 18;
    for (int open = 0; open < 2; ++open) {
      for (int hover = 0; hover < 2; ++hover) {
        // open * 2 + hover numbers the four cells 0 to 3 (closed, closed and hovered, open, open
        // and hovered), placed at steps of 26.
        const Rect r{rx + (open * 2 + hover) * 26.0f, ry, rx + (open * 2 + hover) * 26.0f + 16, ry + 22};
        page.cells.push_back({r, r, hover ? Input::Hover : Input::None, [=](k7_gui::Region& region, Rect t) {
                                return at(region, t, [&](k7_gui::Region& in) {
                                  ImGui::PushID(fmt::format("{}d{}{}", tag, open, hover).c_str());
                                  const Response out = disclosure_toggle(in, open);
                                  ImGui::PopID();
                                  return out;
                                });
                              }});
      }
    }
    // The names cover a multi-byte first letter, digits only, punctuation only and a plain ASCII
    // word.
    const char* names[] = {"\xC3\xA9lan", "42", "!!!", "\xC3\x9F" "ig", "Quillmarsh"};
    for (int i = 0; i < 5; ++i) {
      const Rect r{rx + 120 + i * 30.0f, ry, rx + 120 + i * 30.0f + 24, ry + 24};
      page.cells.push_back({r, r, Input::None, [=](k7_gui::Region& region, Rect t) {
                              return at(region, t, [&](k7_gui::Region& in) {
                                ImGui::PushID(fmt::format("{}a{}", tag, i).c_str());
                                const Response out = initial_avatar(in, names[i], 24);
                                ImGui::PopID();
                                return out;
                              });
                            }});
    }
    ry += 32;
    const Rect cap{rx, ry, rx + 280, ry + 16};
    page.cells.push_back({cap, cap, Input::None, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) { return section_label(in, "SECTION CAPTION"); });
                          }});
    ry += 20;
    const Rect sep{rx, ry, rx + 280, ry + 1};
    page.cells.push_back({sep, sep, Input::None, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              // The separator's cell hands back an empty response. That is enough
                              // because it has Input::None, and render_widget_gallery skips such
                              // cells before it reads last.
                              separator_line(in);
                              return Response{};
                            });
                          }});
    ry += 6;
    const Rect row{rx, ry, rx + 280, ry + 22};
    page.cells.push_back({row, row, Input::None, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              return presentation_row(in, std::string("src/parser/tokenizer.rs \u2014 a presentation row cut at its width"), 280);
                            });
                          }});
    ry += 24;
    const Rect title{rx, ry, rx + 280, ry + 20};
    page.cells.push_back({title, title, Input::Hover, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              return tool_title_text(in, "Hovered tool title", 13, 530, palette_text_muted());
                            });
                          }});
    ry += 24;
    const Rect field{rx, ry, rx + 280, ry + 36};
    page.cells.push_back({field, field, Input::None, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              // Static because text_field keeps only the address and the text has
                              // to last between frames. Both halves edit this one string.
                              static std::string empty;
                              ImGui::PushID(tag.c_str());
                              const Response out = text_field(empty, "Session name").show(in);
                              ImGui::PopID();
                              return out;
                            });
                          }});
    ry += 40;
    const Rect search{rx, ry, rx + 280, ry + 46};
    page.cells.push_back({search, search, Input::None, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              // One query for each half, so that text typed in one does not appear
                              // in the other.
                              static std::string q_light = "gpt", q_dark = "claude \U0001F600";
                              ImGui::PushID(tag.c_str());
                              const Response out = subtle_outline_frame(in, dark ? q_dark : q_light, "Search models");
                              ImGui::PopID();
                              return out;
                            });
                          }});
    // The taller column decides. The switches end 176 below the start; the right column has moved
    // down 164 and its search field adds 50, so the block takes 214 + 6 = 220 points.
    y = std::max(sy, ry + 50) + 6;
  }
  // Spinners at fixed times and shimmer text.
  {
    const float sy = y;
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d != dark) return;
      caption(ctx, {x0 + 16, sy + 4}, kRowCaptions[kSpinners]);
      const k7_gui::Painter painter = k7_gui::Painter::current();
      // Given as plain numbers rather than read from the clock, so that the arcs are the same in
      // each run.
      const double times[] = {0.25, 0.6, 1.2, 2.0, 3.0};
      for (int i = 0; i < 5; ++i) {
        const Rect r{col0 + i * 30.0f, sy, col0 + i * 30.0f + 20, sy + 20};
        painter.polyline(spinner_arc(r, times[i]), k7_gui::Stroke{3.0f, palette_text_muted(), k7_gui::StrokeKind::Middle});
      }
      for (int i = 0; i < 3; ++i) {
        const float t = 0.3f + 0.45f * i;
        const auto g = k7_gui::layout_text_galley(ctx, weighted_text_job("Thinking about it", t, false));
        k7_gui::paint_galley(ctx, nullptr, {col0 + 170 + i * 120.0f, sy + 2}, *g, {.fallback = palette_text()});
      }
    });
    // The 12 x 12 spinner widget itself, after the drawn arcs.
    const Rect sp{col0 + 152, sy + 4, col0 + 164, sy + 16};
    page.cells.push_back({sp, sp, Input::None, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              ImGui::PushID(tag.c_str());
                              const Response out = spinner(in);
                              ImGui::PopID();
                              return out;
                            });
                          }});
    y += 30;
  }
  // Icons: all 39 at 14, 16 and 20.
  {
    const float iy = y;
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d != dark) return;
      caption(ctx, {x0 + 16, iy + 4}, kRowCaptions[kIcons]);
      const k7_gui::Painter painter = k7_gui::Painter::current();
      const float sizes[] = {14, 16, 20};
      for (int s = 0; s < 3; ++s)
        for (std::size_t i = 0; i < icon::icon_count; ++i) {
          // Twenty icons fit in a row, so 39 need two rows per size, and s * 2 picks the first of
          // them. Icon 25 at size 16 lands in column 5 of row 3, at col0 + 130 and iy + 72. More
          // than 40 icons would run into the rows of the next size.
          const float cx = col0 + (i % 20) * 26.0f, cy = iy + (s * 2 + i / 20) * 24.0f;
          icon::paint_icon(static_cast<icon::Icon>(i), painter, {cx, cy, cx + 22, cy + 22}, sizes[s], palette_text_body());
        }
    });
    // Three sizes with two rows each give six rows of 24.
    y += 6 * 24 + 8;
  }
  // Frames with their shadows, tones and overlays.
  {
    const float fy = y;
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d != dark) return;
      // Paired with names by index. The frames are 86 wide at steps of 102 and 56 high with the
      // tones starting 86 below their top, so 16 points sideways and 30 downwards are left for the
      // shadows.
      const FramePreset frames[] = {popover_frame(), floating_panel_frame(), list_frame(), card_frame(), modal_frame(), menu_frame()};
      const char* names[] = {"popover", "floating panel", "list", "card", "modal", "menu"};
      for (int i = 0; i < 6; ++i) {
        const Rect r{x0 + 20 + i * 102.0f, fy, x0 + 20 + i * 102.0f + 86, fy + 56};
        paint_frame(r, frames[i]);
        caption(ctx, {r.left + 8, r.top + 8}, names[i]);
      }
      const float ty = fy + 86;
      caption(ctx, {x0 + 16, ty + 4}, kRowCaptions[kTones]);
      const k7_gui::Painter painter = k7_gui::Painter::current();
      const char* tones[] = {"Danger", "Warning", "Info", "Success"};
      for (int i = 0; i < 4; ++i) {
        // The index is cast to Tone, so tones has to list its names in the order of that enum.
        const ToneColors c = tone_colors(static_cast<Tone>(i));
        const Rect r{col0 + i * 110.0f, ty, col0 + i * 110.0f + 100, ty + 24};
        painter.rect_filled(r, 6, c.fill);
        painter.rect_stroke(r, 6, {1, c.border, k7_gui::StrokeKind::Inside});
        const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(std::string_view(tones[i]), 12, 500, c.text));
        k7_gui::paint_galley(ctx, nullptr, {r.left + 8, r.top + 5}, *g, {.fallback = c.text});
      }
      const float oy = ty + 30;
      caption(ctx, {x0 + 16, oy + 4}, kRowCaptions[kOverlays]);
      painter.rect_filled({col0, oy, col0 + 100, oy + 24}, 6, overlay_faint_color());
      painter.rect_filled({col0 + 110, oy, col0 + 210, oy + 24}, 6, overlay_strong_color());
      caption(ctx, {col0 + 8, oy + 5}, "faint");
      caption(ctx, {col0 + 118, oy + 5}, "strong");
    });
    // Counted by hand from the drawings above: the overlay row starts at 86 + 30 = 116 and is 24
    // high, so 10 points remain.
    y += 150;
  }
  // An open choice menu.
  {
    const Rect target{col0, y, col0 + 160, y + 28};
    // The menu may open above or below its trigger: the capture covers both.
    const Rect r{col0 - 10, y - 150, col0 + 300, std::min(y + 200, kWidgetGallerySize.y - 8)};
    page.statics.push_back([=](k7_gui::GuiContext& ctx, bool d) {
      if (d == dark) caption(ctx, {x0 + 16, y + 8}, kRowCaptions[kChoiceMenu]);
    });
    page.cells.push_back({r, target, Input::Open, [=](k7_gui::Region& region, Rect t) {
                            return at(region, t, [&](k7_gui::Region& in) {
                              static const std::vector<ChoiceOption> options = {
                                  {"system", "Segui il sistema"}, {"light", "Chiaro"}, {"dark", "Scuro"}};
                              static std::string current = "light";
                              ImGui::PushID(tag.c_str());
                              const Response out = choice_menu(in, "Chiaro", 160, options, [&](k7_gui::Region& body) {
                                dropdown_menu(body, "APPEARANCE");
                                // The choice goes into a copy, so picking an option has no lasting
                                // effect and light stays the current one in both halves.
                                std::string c = current;
                                choice_options(body, options, c);
                              });
                              ImGui::PopID();
                              return out;
                            });
                          }});
  }
}

// Built once, with the captions measured in the fonts of the first context.
Page& page(k7_gui::GuiContext& ctx) {
  // Shared by all contexts of the process: a later one with other fonts keeps the first one's
  // caption width, and Cell::last holds whatever was drawn last in any of them.
  static Page p = [&] {
    Page pg;
    const float caption_w = caption_column_width(ctx);
    build_form(pg, 0, false, caption_w);
    build_form(pg, kWidgetGallerySize.x / 2, true, caption_w);
    return pg;
  }();
  return p;
}

// What a state frame draws: every cell (-1), or one cell alone; which forms.
struct DrawFilter {
  // An index into Page::cells. With -1 the fixed drawings appear as well; they are left out when
  // one cell is drawn alone.
  int only_cell = -1;
  int only_form = -1;
  // A request for a single frame: draw_page drops the focus and then clears the flag itself.
  bool drop_focus = false;
};
// Carries orders from render_widget_gallery to the draw_page calls inside its frames.
// draw_widget_gallery obeys it as well, which is why it is reset before the finished result is
// returned.
DrawFilter g_filter;

void draw_page(k7_gui::GuiContext& ctx) {
  Page& pg = page(ctx);
  // Runs at the start of a frame, before the widgets are drawn; the empty ID stands for no focus.
  if (g_filter.drop_focus) {
    ctx.take_focus({});
    g_filter.drop_focus = false;
  }
  // Each half overwrites the palette slot, so the palette found here is kept and put back after
  // the window is done.
  const Palette saved = palette_slot();
  k7_gui::fullscreen_window("Widget gallery", [&] {
    k7_gui::Region region = k7_gui::current_region(ctx);
    const float half = kWidgetGallerySize.x / 2;
    for (int form = 0; form < 2; ++form) {
      const bool dark = form == 1;
      if (g_filter.only_form >= 0 && g_filter.only_form != form) continue;
      // Set before anything of this half is drawn, because captions, frames and cells look their
      // colours up while drawing.
      palette_slot() = palette_for_theme(0, dark);
      const Rect area{form * half, 0, (form + 1) * half, kWidgetGallerySize.y};
      // Filled even when a single cell is drawn, so that the margin copied around that cell has
      // the right background.
      k7_gui::Painter::current().rect_filled(area, 0, palette_surface());
      if (g_filter.only_cell < 0)
        for (auto& s : pg.statics) s(ctx, dark);
      for (std::size_t i = 0; i < pg.cells.size(); ++i) {
        Cell& c = pg.cells[i];
        // A cell's half follows from where its target starts. render_widget_gallery uses the same
        // test to choose the form, so the two must stay alike.
        if ((c.target.left >= half) != dark) continue;
        if (g_filter.only_cell >= 0 && static_cast<std::size_t>(g_filter.only_cell) != i) continue;
        c.last = c.draw(region, c.target);
      }
    }
  });
  palette_slot() = saved;
}

Vec2 centre(Rect r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

void copy_rect(const k7_gui::Image& from, k7_gui::Image& to, Rect r) {
  // Fractions are rounded outwards so that no partly covered pixel is lost: 10.4 to 50.2 copies
  // columns 10 to 50. The limits come from the destination alone, so the source must be at least
  // as large; here both are captures from one driver.
  const int x0 = std::max(0, static_cast<int>(std::floor(r.left))), y0 = std::max(0, static_cast<int>(std::floor(r.top)));
  const int x1 = std::min(to.width, static_cast<int>(std::ceil(r.right))), y1 = std::min(to.height, static_cast<int>(std::ceil(r.bottom)));
  // Each image gets its own row offset because it is computed from its own width. A negative width
  // becomes 0 before the cast, which would otherwise turn it into a huge size.
  for (int y = y0; y < y1; ++y)
    std::memcpy(&to.rgba[(static_cast<std::size_t>(y) * to.width + x0) * 4],
                &from.rgba[(static_cast<std::size_t>(y) * from.width + x0) * 4], static_cast<std::size_t>(std::max(0, x1 - x0)) * 4);
}

// Rectangles that only share an edge do not count as overlapping.
bool overlaps(Rect a, Rect b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; }

// Adds to `nodes` the nodes of `shown` (a state frame's list) that it lacks
// and that lie in `area`, with the windows they hang in, and keeps the list
// in pre-order (parents before children, siblings in report order).
void add_shown_nodes(std::vector<k7_gui::AccessNode>& nodes, const std::vector<k7_gui::AccessNode>& shown, Rect area) {
  // Holds pointers into shown, which must not change while this function runs.
  std::unordered_map<k7_gui::Id, const k7_gui::AccessNode*, k7_gui::IdHash> by_id;
  for (const auto& n : shown) by_id[n.id] = &n;
  std::unordered_set<k7_gui::Id, k7_gui::IdHash> have;
  for (const auto& n : nodes) have.insert(n.id);
  std::vector<k7_gui::AccessNode> added;
  // Puts a node's missing ancestors in before the node itself, even if they lie outside the area,
  // so a parent found in shown is there when its child arrives. The recursion stops at a node the
  // list already has or at one whose parent shown does not hold.
  std::function<void(const k7_gui::AccessNode&)> add = [&](const k7_gui::AccessNode& n) {
    if (have.contains(n.id)) return;
    if (auto p = by_id.find(n.parent); p != by_id.end()) add(*p->second);
    have.insert(n.id);
    added.push_back(n);
  };
  for (const auto& n : shown)
    if (!have.contains(n.id) && overlaps(n.rect, area)) add(n);
  // With nothing new, the list keeps its order and the regrouping is skipped.
  if (added.empty()) return;
  nodes.insert(nodes.end(), added.begin(), added.end());
  // Pre-order again: children grouped under their parents.
  std::unordered_map<k7_gui::Id, std::vector<std::size_t>, k7_gui::IdHash> children;
  std::vector<std::size_t> roots;
  // Going by index keeps siblings in report order, with the added ones after those already there.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // A node with an unknown parent, or with itself as parent, becomes a root. Filed as a child it
    // would not be reached by visit and would drop out of the list.
    if (have.contains(nodes[i].parent) && nodes[i].parent != nodes[i].id) children[nodes[i].parent].push_back(i);
    else roots.push_back(i);
  }
  std::vector<k7_gui::AccessNode> ordered;
  ordered.reserve(nodes.size());
  // Say the list is root, A, A1, B and a new A2 under A was appended last: visit writes root, A,
  // A1, A2, B.
  std::function<void(std::size_t)> visit = [&](std::size_t i) {
    ordered.push_back(nodes[i]);
    if (auto it = children.find(nodes[i].id); it != children.end())
      for (std::size_t c : it->second) visit(c);
  };
  for (std::size_t r : roots) visit(r);
  nodes = std::move(ordered);
}

}  // namespace

void draw_widget_gallery(k7_gui::GuiContext& ctx) { draw_page(ctx); }

// Returns the picture with its nodes, or the driver's error text if the pixels cannot be read.
// install_fonts must not be null, and it runs before the first frame because the captions may be
// measured then.
std::expected<WidgetGalleryResult, std::string> render_widget_gallery(void (*install_fonts)(k7_gui::GuiContext&)) {
  k7_gui::HeadlessDriver d({.size = kWidgetGallerySize, .nodes = true});
  install_fonts(d.gui());
  install_default_palette(d.gui());
  d.gui().viewport().focused = true;
  d.gui().style().animation_time = 0.0f;  // still spinners and switches: the page is the same every run
  d.gui().set_nodes_enabled(true);
  // The pointer's resting place, at the bottom edge near the middle. It has to stay clear of the
  // widgets: the rest picture counts on nothing being hovered, and the click that closes the menu
  // is made here.
  const Vec2 away{kWidgetGallerySize.x / 2 - 3, kWidgetGallerySize.y - 3};
  auto layout = [](k7_gui::GuiContext& ctx) { draw_page(ctx); };
  // Runs n equal frames and returns the output of the last. Hover and focus in an immediate-mode
  // GUI build on what earlier frames laid out, so a single frame after an event may not show its
  // effect.
  auto settle = [&](int n) {
    k7_gui::FrameOutput out;
    for (int i = 0; i < n; ++i) out = d.frame(layout);
    return out;
  };
  d.move_to(away);
  // These frames also fill Cell::last for all cells, which the loop below needs before it starts
  // drawing cells alone.
  const k7_gui::FrameOutput rest = settle(3);
  WidgetGalleryResult result;
  result.nodes = rest.nodes;
  auto base = d.pixels(Color::from_rgb(0, 0, 0));
  if (!base) return std::unexpected(base.error());
  result.image = std::move(*base);

  Page& pg = page(d.gui());
  for (std::size_t i = 0; i < pg.cells.size(); ++i) {
    Cell& c = pg.cells[i];
    // The picture at rest already shows these cells as they should be.
    if (c.input == Input::None) continue;
    const int form = c.target.left >= kWidgetGallerySize.x / 2 ? 1 : 0;
    // Pointer states need only their cell; focus needs the form's whole Tab order.
    // The open menu's capture reaches over the static drawings above it.
    const bool whole_form = c.input == Input::Focus || c.input == Input::Open;
    g_filter = {whole_form ? -1 : static_cast<int>(i), form, false};
    // The pointer goes to the widget itself (a button may be narrower than its cell).
    const Vec2 point = c.last.rect.width() > 0 ? centre(c.last.rect) : centre(c.target);
    k7_gui::FrameOutput shown;
    switch (c.input) {
      case Input::Hover: d.move_to(point); shown = settle(3); break;
      case Input::Tooltip:
        d.move_to(point);
        settle(2);
        // The two frames before this give the hover its start time. The step of 0.4 s is longer
        // than the delay of 0.35 s, so the frames after it show the text.
        d.advance(0.4);
        shown = settle(2);
        break;
      case Input::Press:
        d.move_to(point);
        // The button stays down while the picture is taken and is released only after the pointer
        // has left.
        d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
        shown = settle(3);
        break;
      case Input::Open:
        // Four frames let the menu open; then the pointer leaves, so that no hover look mixes into
        // the picture.
        d.click_at(point);
        settle(4);
        d.move_to(away);
        shown = settle(2);
        break;
      case Input::Focus: {
        const k7_gui::Id want = c.last.id;
        int tabs = 0;
        // Tabs through the form until the wanted widget has the focus. The first frame applies the
        // new filter, so the other half's widgets are not drawn while tabbing. The limit of 400
        // ends the loop for a widget that Tab does not reach.
        for (k7_gui::Id now = settle(1).focused; now != want && tabs < 400; ++tabs) {
          d.key(k7_gui::Key::Tab);
          now = d.frames_until_idle(layout).back().focused;  // each Tab fully applied before the next
        }
        shown = settle(2);
        break;
      }
      case Input::None: break;
    }
    auto shot = d.pixels(Color::from_rgb(0, 0, 0));
    if (!shot) return std::unexpected(shot.error());
    // With a margin: focus rings lie outside their widget.
    const Rect copied{c.rect.left - 4, c.rect.top - 4, c.rect.right + 4, c.rect.bottom + 4};
    // Only this area is taken from the shot, because a filtered frame lacks the other half and,
    // for pointer states, also the other cells and the captions.
    copy_rect(*shot, result.image, copied);
    // What the state shows that the page at rest does not (the open menu's
    // options) joins the node list.
    add_shown_nodes(result.nodes, shown.nodes, copied);
    // Back to rest: pointer away, button up, popups closed, focus dropped.
    d.move_to(away);
    // Released with the pointer already away, so that the press does not end as a click on the
    // widget.
    if (c.input == Input::Press) d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
    if (c.input == Input::Open) d.click_at(away);
    settle(2);
    // draw_page acts on the flag, so a frame has to follow before the next cell assigns a new
    // g_filter and overwrites the request.
    g_filter.drop_focus = true;
    settle(1);
  }
  g_filter = {};
  return result;
}

// Returns 0 on success and 1 after writing a message to err. The picture is written before the
// node list, so a failure with the node file leaves the PNG in place.
int run_gallery(const std::string& png_path, const std::optional<std::string>& nodes_path, std::ostream& err,
                void (*install_fonts)(k7_gui::GuiContext&)) {
  // The palette page of the kit, cut below its content.
  k7_gui::Image top;
  {
    // The enclosing block ends this driver before render_widget_gallery creates its own.
    k7_gui::HeadlessDriver d({.size = kGallerySize});
    install_fonts(d.gui());
    install_default_palette(d.gui());
    float bottom = 0;
    // bottom keeps the value of the second frame, which gives the layout one frame to settle.
    for (int i = 0; i < 2; ++i) d.frame([&](k7_gui::GuiContext& ctx) { bottom = draw_kit_gallery(ctx); });
    auto image = d.pixels(palette_surface());
    if (!image) {
      err << "Error: " << image.error() << "\n";
      return 1;
    }
    top = std::move(*image);
    // If the content ends at 812.3, the height becomes 813 plus the gap, but no more than was
    // rendered and no less than one row.
    top.height = std::clamp(static_cast<int>(std::ceil(bottom)) + kGalleryGap, 1, top.height);
    // Rows are stored from the top with four bytes per pixel, so shortening the vector cuts rows
    // off the bottom. Its length has to match the new height, which the copying below relies on.
    top.rgba.resize(static_cast<std::size_t>(top.width) * top.height * 4);
  }
  auto widgets_page = render_widget_gallery(install_fonts);
  if (!widgets_page) {
    err << "Error: " << widgets_page.error() << "\n";
    return 1;
  }
  k7_gui::Image page;
  // The wider page sets the width; beside the narrower one the zeroed pixels stay fully
  // transparent.
  page.width = std::max(top.width, widgets_page->image.width);
  page.height = top.height + widgets_page->image.height;
  page.rgba.assign(static_cast<std::size_t>(page.width) * page.height * 4, 0);
  // Copies row by row because a source may be narrower than the page. The sizes chosen above make
  // sure that both images fit.
  auto blit = [&](const k7_gui::Image& img, int y0) {
    for (int y = 0; y < img.height; ++y)
      std::memcpy(&page.rgba[(static_cast<std::size_t>(y0 + y) * page.width) * 4],
                  &img.rgba[static_cast<std::size_t>(y) * img.width * 4], static_cast<std::size_t>(img.width) * 4);
  };
  blit(top, 0);
  blit(widgets_page->image, top.height);
  if (auto ok = k7_gui::write_png(page, png_path); !ok) {
    err << "Error: " << ok.error() << "\n";
    return 1;
  }
  if (nodes_path) {
    // In the PNG's coordinates: the widget page lies below the palette page,
    // and the root window is the whole picture.
    std::vector<k7_gui::AccessNode> nodes = std::move(widgets_page->nodes);
    const auto dy = static_cast<float>(top.height);
    // For a palette page 800 high, a node from 12 to 40 moves to 812 to 840. The root is not
    // shifted but set to the full picture.
    for (auto& n : nodes) {
      if (n.id == k7_gui::GuiContext::root_id()) {
        n.rect = {0, 0, static_cast<float>(page.width), static_cast<float>(page.height)};
        continue;
      }
      n.rect.top += dy;
      n.rect.bottom += dy;
    }
    // Binary mode keeps line ends as they are on Windows too.
    std::ofstream out(*nodes_path, std::ios::binary);
    out << k7_gui::nodes_to_json(nodes);
    // One test covers a failed open too, because writing to a stream that did not open leaves it
    // in a failed state.
    if (!out) {
      err << "Error: cannot write " << *nodes_path << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace widgets
