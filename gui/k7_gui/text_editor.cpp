#include "gui/k7_gui/text_editor.hpp"

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_system.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {

struct TextEditorState::Paragraph {
  // Into the text, "\n" excluded. A hard line longer than a segment is cut
  // into several, each laid out alone (its first row starts a row).
  std::size_t char_begin = 0, char_end = 0;
  std::uint64_t hash = 0;                     // of its characters (paragraph_hash)
  float top = 0;                              // from the text's top
  float height = 0;                           // laid out, or estimated until then
  std::shared_ptr<const Galley> galley;       // null until the paragraph is needed
};

struct TextEditorState::Layout {
  std::uint64_t edits = ~std::uint64_t{0};
  float wrap = -1;
  std::uint64_t key = 0;
  // The editor's characters during the current call (the paragraphs are
  // compared by length and hash, so no copy of the text is kept).
  std::u32string_view chars;
  std::vector<Paragraph> paragraphs;
  float height = 0;
  float row_height = 0;
  bool tops_stale = false;
  std::size_t laid_chars = 0;  // characters of the galleys held
};

namespace {

using Paragraph = TextEditorState::Paragraph;
using Layout = TextEditorState::Layout;

constexpr double kBlinkHalf = 0.5;  // seconds shown, then hidden

// A hard line is laid out in segments of at most this many characters, cut
// after the last white space in the segment's final eighth when there is one,
// so a long line costs the layout of what is in view, not of the whole line.
constexpr std::size_t kSegmentChars = 4096;
// Galleys are dropped outside the view while they hold more characters
// than this (a glyph costs some 30 bytes of layout).
constexpr std::size_t kHeldChars = 1u << 17;

std::uint32_t fold(Id id) {
  return id.value <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(id.value)
                                   : static_cast<std::uint32_t>(id.value ^ (id.value >> 32));
}

std::shared_ptr<const Galley> default_layout(GuiContext& ctx, const TextEditorStyle& style, std::string_view text,
                                             float wrap) {
  TextFormat f;
  f.family = style.font.family;
  f.size = style.font.size;
  f.weight = style.weight;
  TextJob job = TextJob::single_section(std::string(text), f);
  job.wrap.max_width = wrap;
  return std::make_shared<const Galley>(layout_text(text_system(ctx), std::move(job)));
}

void update_tops(Layout& lay) {
  float top = 0;
  for (Paragraph& p : lay.paragraphs) {
    p.top = top;
    top += p.height;
  }
  lay.height = top;
  lay.tops_stale = false;
}

// A paragraph not laid out yet counts as the rows its characters would
// fill at an average advance (real heights replace it once shown).
float estimated_height(const Layout& lay, const TextEditorStyle& style, std::size_t chars) {
  const float advance = std::max(style.font.size * 0.55f, 1.0f);
  const float rows = std::max(1.0f, std::ceil(static_cast<float>(chars) * advance / std::max(lay.wrap, 1.0f)));
  return rows * lay.row_height;
}

// Lays paragraph `i` out when it is not yet. Returns 1 when it did.
std::size_t ensure_laid(GuiContext& ctx, const TextEditorStyle& style, Layout& lay, std::size_t i) {
  Paragraph& p = lay.paragraphs[i];
  if (p.galley) return 0;
  const std::string utf8 = utf8_of(lay.chars.substr(p.char_begin, p.char_end - p.char_begin));
  if (style.layouter) p.galley = style.layouter(ctx, utf8, lay.wrap);
  if (!p.galley) p.galley = default_layout(ctx, style, utf8, lay.wrap);
  lay.laid_chars += p.char_end - p.char_begin;
  const float h = std::max(p.galley->size.y, 1.0f);
  if (h != p.height) {
    p.height = h;
    lay.tops_stale = true;
  }
  return 1;
}

// A hash of the code points (four interleaved FNV-1a lanes, so the
// multiplications do not wait on each other): paragraphs of one length
// compare by it.
std::uint64_t paragraph_hash(std::u32string_view chars) {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t h[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full};
  const std::size_t n = chars.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t k = 0; k < 4; ++k) h[k] = (h[k] ^ static_cast<std::uint64_t>(chars[i + k])) * kPrime;
  for (; i < n; ++i) h[0] = (h[0] ^ static_cast<std::uint64_t>(chars[i])) * kPrime;
  std::uint64_t out = n;
  for (const std::uint64_t lane : h) out = (out ^ lane ^ (lane >> 29)) * kPrime;
  return out;
}

// Cuts the text into paragraphs again where the text, the width or the key
// changed: the paragraphs that start and end the text unchanged keep their
// galleys (a keystroke changes one paragraph); the others are laid out when
// needed (`ensure_laid`).
void sync_paragraphs(GuiContext& ctx, const TextEditorStyle& style, const LineEditCore& core, float wrap,
                     Layout& lay) {
  const std::u32string& text = core.chars();
  lay.chars = text;
  const bool all = lay.wrap != wrap || lay.key != style.layout_key;
  if (!all && lay.edits == core.edits() && !lay.paragraphs.empty()) return;

  std::vector<Paragraph> next;
  next.reserve(lay.paragraphs.size() + 1);
  const std::u32string_view view(text);
  for (std::size_t start = 0;;) {
    const std::size_t nl = view.find(U'\n', start);
    const std::size_t end = nl == std::u32string_view::npos ? view.size() : nl;
    for (std::size_t from = start;;) {
      std::size_t to = end;
      if (end - from > kSegmentChars) {
        to = from + kSegmentChars;
        for (std::size_t k = to; k > to - kSegmentChars / 8; --k) {
          if (view[k - 1] == U' ' || view[k - 1] == U'\t') {
            to = k;
            break;
          }
        }
      }
      next.push_back({from, to, paragraph_hash(view.substr(from, to - from)), 0, 0, nullptr});
      if (to == end) break;
      from = to;
    }
    if (nl == std::u32string_view::npos) break;
    start = nl + 1;
  }
  if (!all) {
    const std::vector<Paragraph>& old = lay.paragraphs;
    auto same = [](const Paragraph& a, const Paragraph& b) {
      return a.char_end - a.char_begin == b.char_end - b.char_begin && a.hash == b.hash;
    };
    std::size_t head = 0;
    while (head < old.size() && head < next.size() && same(old[head], next[head])) {
      next[head].galley = old[head].galley;
      next[head].height = old[head].height;
      ++head;
    }
    for (std::size_t tail = 1; tail <= old.size() && tail <= next.size() && next.size() - tail >= head &&
                               old.size() - tail >= head;
         ++tail) {
      const Paragraph& o = old[old.size() - tail];
      Paragraph& n = next[next.size() - tail];
      if (!same(o, n)) break;
      n.galley = o.galley;
      n.height = o.height;
    }
  }
  lay.paragraphs = std::move(next);
  lay.laid_chars = 0;
  for (const Paragraph& p : lay.paragraphs)
    if (p.galley) lay.laid_chars += p.char_end - p.char_begin;
  lay.edits = core.edits();
  lay.wrap = wrap;
  lay.key = style.layout_key;
  if (lay.row_height <= 0 || all) {
    // The row height of the style: an empty paragraph's.
    const auto empty = style.layouter ? style.layouter(ctx, "", wrap) : default_layout(ctx, style, "", wrap);
    lay.row_height = empty && !empty->rows.empty() ? empty->rows.front().rect.height() : style.font.size * 1.25f;
  }
  for (Paragraph& p : lay.paragraphs)
    if (!p.galley) p.height = estimated_height(lay, style, p.char_end - p.char_begin);
  update_tops(lay);
}

// The paragraph holding character `chr` (a "\n" belongs to the paragraph it ends).
std::size_t paragraph_of_char(const Layout& lay, std::size_t chr) {
  auto it = std::upper_bound(lay.paragraphs.begin(), lay.paragraphs.end(), chr,
                             [](std::size_t c, const Paragraph& p) { return c < p.char_begin; });
  return it == lay.paragraphs.begin() ? 0 : static_cast<std::size_t>(it - lay.paragraphs.begin() - 1);
}

std::size_t paragraph_at_y(const Layout& lay, float y) {
  auto it = std::upper_bound(lay.paragraphs.begin(), lay.paragraphs.end(), y,
                             [](float v, const Paragraph& p) { return v < p.top; });
  return it == lay.paragraphs.begin() ? 0 : static_cast<std::size_t>(it - lay.paragraphs.begin() - 1);
}

// Lays out the paragraphs that `from`..`to` (points from the text's top)
// cross, until the positions settle. Returns how many were laid out.
std::size_t ensure_span(GuiContext& ctx, const TextEditorStyle& style, Layout& lay, float from, float to) {
  std::size_t laid = 0;
  for (int round = 0; round < 8; ++round) {
    std::size_t now = 0;
    for (std::size_t i = paragraph_at_y(lay, from); i < lay.paragraphs.size(); ++i) {
      if (lay.paragraphs[i].top > to) break;
      now += ensure_laid(ctx, style, lay, i);
    }
    if (lay.tops_stale) update_tops(lay);
    laid += now;
    if (now == 0) break;
  }
  return laid;
}

std::size_t ensure_char(GuiContext& ctx, const TextEditorStyle& style, Layout& lay, std::size_t chr);

// While the galleys hold more than kHeldChars, drops those of the paragraphs
// outside `from`..`to` (points from the text's top) but the caret's; they
// keep their heights and are laid out again when they come back into view.
void drop_out_of_view(Layout& lay, float from, float to, std::size_t caret_paragraph) {
  if (lay.laid_chars <= kHeldChars) return;
  for (std::size_t i = 0; i < lay.paragraphs.size(); ++i) {
    Paragraph& p = lay.paragraphs[i];
    if (!p.galley || i == caret_paragraph || (p.top + p.height >= from && p.top <= to)) continue;
    p.galley.reset();
    lay.laid_chars -= p.char_end - p.char_begin;
  }
}

// The character nearest to `p` (relative to the text's top-left).
std::size_t char_at(const Layout& lay, Vec2 p) {
  const Paragraph& para = lay.paragraphs[paragraph_at_y(lay, p.y)];
  if (!para.galley) return para.char_begin;
  const TextCursor c = para.galley->cursor_from_pos({p.x, p.y - para.top});
  return std::min(para.char_begin + c.chr, para.char_end);
}

// The caret's rectangle relative to the text's top-left.
Rect caret_at(const Layout& lay, std::size_t chr) {
  const Paragraph& para = lay.paragraphs[paragraph_of_char(lay, chr)];
  if (!para.galley) return {0, para.top, 0, para.top + lay.row_height};
  Rect r = para.galley->cursor_rect(para.galley->cursor_at_char(std::min(chr, para.char_end) - para.char_begin));
  r.top += para.top;
  r.bottom += para.top;
  return r;
}

// Start and end of the shown row holding `chr`.
std::pair<std::size_t, std::size_t> row_bounds(const Layout& lay, std::size_t chr) {
  const Paragraph& para = lay.paragraphs[paragraph_of_char(lay, chr)];
  if (!para.galley) return {para.char_begin, para.char_end};
  const Galley& g = *para.galley;
  if (g.rows.empty()) return {para.char_begin, para.char_end};
  const Row& row = g.rows[g.row_of_cursor(g.cursor_at_char(std::min(chr, para.char_end) - para.char_begin))];
  return {para.char_begin + row.char_begin, para.char_begin + row.char_end};
}

std::size_t ensure_char(GuiContext& ctx, const TextEditorStyle& style, Layout& lay, std::size_t chr) {
  const std::size_t laid = ensure_laid(ctx, style, lay, paragraph_of_char(lay, chr));
  if (lay.tops_stale) update_tops(lay);
  return laid;
}

}  // namespace

Id text_editor_id(std::string_view text) { return Id::of_imgui(fold(Id::from(text))); }

TextEditorState* text_editor_state(GuiContext& ctx, Id id) {
  return ctx.memory().get_ptr<TextEditorState>(Id::of_imgui(fold(id)).with("text-editor"));
}

TextEditorState& text_editor_state_or_new(GuiContext& ctx, Id id, std::string_view text) {
  return ctx.memory().get_or_insert_with<TextEditorState>(Id::of_imgui(fold(id)).with("text-editor"), [&] {
    TextEditorState s;
    s.core.set_text(text);
    s.last_written = std::string(text);
    s.layout = std::make_shared<Layout>();
    return s;
  });
}

TextEditorOutput text_editor(GuiContext& ctx, Id id, std::string& buffer, const TextEditorStyle& style) {
  TextEditorOutput out;
  const std::uint32_t imgui_id = fold(id);
  TextEditorState& st = text_editor_state_or_new(ctx, id, buffer);
  if (!st.layout) st.layout = std::make_shared<Layout>();
  if (buffer != st.last_written) {  // changed outside the editor
    st.core.set_text(buffer);
    st.last_written = buffer;
  }
  LineEditCore& core = st.core;
  Layout& lay = *st.layout;

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float width = std::max(std::min(style.desired_width, avail.x), 1.0f);
  const float wrap = std::max(width - style.margin.left - style.margin.right, 1.0f);
  // The paragraphs in view (and the caret's) are laid out; the rest keep
  // their estimated heights until they come into view.
  const Rect clip_now = ctx.current_clip().value_or(Rect{0, 0, 0, 0});
  const float text_top = ImGui::GetCursorScreenPos().y + style.margin.top;
  auto lay_out_view = [&] {
    sync_paragraphs(ctx, style, core, wrap, lay);
    std::size_t laid = ensure_span(ctx, style, lay, clip_now.top - text_top, clip_now.bottom - text_top);
    laid += ensure_char(ctx, style, lay, core.cursor());
    const float view = clip_now.height();
    drop_out_of_view(lay, clip_now.top - text_top - view, clip_now.bottom - text_top + view,
                     paragraph_of_char(lay, core.cursor()));
    return laid;
  };
  out.paragraphs_laid_out += lay_out_view();
  auto size_for = [&](const Layout& l) {
    const float rows = std::max(style.desired_rows, 1.0f) * l.row_height;
    return Vec2{width, std::max(l.height, rows) + style.margin.top + style.margin.bottom};
  };
  const Vec2 size = size_for(lay);
  Response r = allocate_id(ctx, imgui_id, size, Sense::Click);
  const Vec2 origin{r.rect.left + style.margin.left, r.rect.top + style.margin.top};
  const ImGuiIO& io = ImGui::GetIO();
  const std::size_t cursor_before = core.cursor(), anchor_before = core.selection_start();

  bool changed = false;
  if (r.enabled && r.hovered) ctx.set_cursor(CursorShape::Text);
  if (r.enabled && r.has_focus) {
    const Vec2 pointer{io.MousePos.x - origin.x, io.MousePos.y - origin.y};
    if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      const std::size_t at = char_at(lay, pointer);
      if (io.MouseClickedCount[0] == 2) core.select_word_at(at);
      else core.set_cursor(at, io.KeyShift);
      st.preferred_x.reset();
    } else if (r.pressed && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) && io.MouseClickedCount[0] < 2) {
      core.set_cursor(char_at(lay, pointer), true);
    }
    for (FrameEvent& fe : ctx.events()) {
      if (fe.consumed) continue;
      bool vertical = false;
      if (const auto* t = std::get_if<TextEvent>(&fe.event)) {
        if (!style.read_only) changed |= core.type(t->text);
        st.composition.clear();
        fe.consumed = true;
      } else if (const auto* c = std::get_if<CompositionEvent>(&fe.event)) {
        if (!style.read_only) {
          st.composition = c->text;
          st.composition_cursor = c->cursor;
        }
        fe.consumed = true;
      } else if (const auto* p = std::get_if<PasteEvent>(&fe.event)) {
        if (!style.read_only) changed |= core.paste(p->text);
        fe.consumed = true;
      } else if (std::get_if<CopyEvent>(&fe.event)) {
        if (core.has_selection()) ctx.copy_text(core.copy());
        fe.consumed = true;
      } else if (std::get_if<CutEvent>(&fe.event)) {
        if (core.has_selection()) {
          if (style.read_only) {
            ctx.copy_text(core.copy());
          } else {
            ctx.copy_text(core.cut());
            changed = true;
          }
        }
        fe.consumed = true;
      } else if (const auto* k = std::get_if<KeyEvent>(&fe.event)) {
        if (!k->down || k->key == Key::Tab || k->key == Key::Escape) continue;
        if (clipboard_shortcut(k->key, k->mods)) continue;  // its Copy/Cut/Paste event follows
        const Modifiers m = k->mods;
        if (k->key == Key::Enter || k->key == Key::KeypadEnter) {
          if (m.ctrl || m.alt || m.super) continue;
          if (!style.read_only) changed |= core.type("\n");
          fe.consumed = true;
        } else if (!m.ctrl && (k->key == Key::Up || k->key == Key::Down || k->key == Key::PageUp ||
                               k->key == Key::PageDown)) {
          // Shown rows: the same x on the row above or below.
          sync_paragraphs(ctx, style, core, wrap, lay);
          ensure_char(ctx, style, lay, core.cursor());
          const Rect c = caret_at(lay, core.cursor());
          const float x = st.preferred_x.value_or(c.left);
          const float page = std::max(ImGui::GetCurrentWindow()->ClipRect.GetHeight() - lay.row_height,
                                      lay.row_height);
          const bool up = k->key == Key::Up || k->key == Key::PageUp;
          const float step = (k->key == Key::Up || k->key == Key::Down) ? lay.row_height * 0.5f : page;
          const float y = up ? c.top - step : c.bottom + step;
          std::size_t to = 0;
          if (y < 0) {
            to = 0;
          } else if (y >= lay.height) {
            to = core.chars().size();
          } else {
            ensure_span(ctx, style, lay, y, y);
            to = char_at(lay, {x, y});
          }
          core.set_cursor(to, m.shift);
          st.preferred_x = x;
          vertical = true;
          fe.consumed = true;
        } else if (!m.ctrl && (k->key == Key::Home || k->key == Key::End)) {
          sync_paragraphs(ctx, style, core, wrap, lay);
          ensure_char(ctx, style, lay, core.cursor());
          const auto [a, b] = row_bounds(lay, core.cursor());
          core.set_cursor(k->key == Key::Home ? a : b, m.shift);
          fe.consumed = true;
        } else if (style.read_only && (k->key == Key::Backspace || k->key == Key::Delete ||
                                       ((k->key == Key::Z || k->key == Key::Y) && m.ctrl))) {
          fe.consumed = true;
        } else {
          const bool mine = k->key == Key::Left || k->key == Key::Right || k->key == Key::Home ||
                            k->key == Key::End || k->key == Key::Backspace || k->key == Key::Delete ||
                            (m.ctrl && (k->key == Key::A || k->key == Key::Z || k->key == Key::Y));
          if (!mine) continue;
          changed |= core.key(k->key, m);
          fe.consumed = true;
        }
      }
      if (!vertical && std::holds_alternative<KeyEvent>(fe.event) && fe.consumed) st.preferred_x.reset();
    }
  }
  if (changed) {
    buffer = core.text();
    st.last_written = buffer;
    r.mark_changed();
    out.paragraphs_laid_out += lay_out_view();
    const Vec2 now = size_for(lay);
    if (now.y != size.y) ctx.request_discard("text editor height");
  }
  out.chars_held = lay.laid_chars;
  out.cursor_moved = changed || core.cursor() != cursor_before || core.selection_start() != anchor_before;
  if (out.cursor_moved) st.last_activity = ctx.time();
  out.response = r;
  report(ctx, r, [&] {
    WidgetInfo info{Role::TextInput, r.enabled, style.label, std::nullopt, std::nullopt};
    if (!info.label && style.hint) info.label = style.hint->text;
    info.value = buffer;
    return info;
  });

  const Rect caret_local = caret_at(lay, core.cursor());
  out.caret_rect = {origin.x + caret_local.left, origin.y + caret_local.top, origin.x + caret_local.left + 1.0f,
                    origin.y + caret_local.bottom};
  const bool editing = r.enabled && r.has_focus && !style.read_only;
  if (editing) ctx.set_text_input_rect(out.caret_rect);
  if (!r.visible) return out;

  ImDrawList* list = ImGui::GetWindowDrawList();
  const Rect window_clip = ctx.current_clip().value_or(r.rect);
  const Rect clip{std::max(r.rect.left, window_clip.left), std::max(r.rect.top, window_clip.top),
                  std::min(r.rect.right, window_clip.right), std::min(r.rect.bottom, window_clip.bottom)};
  ImGui::PushClipRect({clip.left - 1, clip.top}, {clip.right + 1, clip.bottom}, false);
  const Painter painter(list, r.enabled ? 1.0f : 0.5f);
  const std::size_t sel_a = std::min(core.selection_start(), core.selection_end());
  const std::size_t sel_b = std::max(core.selection_start(), core.selection_end());
  const bool show_selection = sel_a != sel_b && (r.has_focus || style.read_only);
  // Only the paragraphs inside the clip rectangle.
  const std::size_t first = paragraph_at_y(lay, clip.top - origin.y);
  for (std::size_t i = first; i < lay.paragraphs.size(); ++i) {
    const Paragraph& p = lay.paragraphs[i];
    const Vec2 pos{origin.x, origin.y + p.top};
    if (pos.y > clip.bottom) break;
    if (!p.galley) continue;
    if (show_selection && sel_a <= p.char_end && sel_b > p.char_begin) {
      const std::size_t a = std::max(sel_a, p.char_begin) - p.char_begin;
      const std::size_t b = std::min(sel_b, p.char_end) - p.char_begin;
      if (a != b) {
        for (Rect s : p.galley->selection_rects(p.galley->cursor_at_char(a), p.galley->cursor_at_char(b)))
          painter.rect_filled({pos.x + s.left, pos.y + s.top, pos.x + s.right, pos.y + s.bottom}, 0, style.selection);
      }
    }
    painter.galley(ctx, pos, *p.galley, {.fallback = style.text_color, .clip = clip});
  }
  if (core.chars().empty() && st.composition.empty() && style.hint) {
    const auto hint = layout_text_galley(ctx, *style.hint);
    painter.galley(ctx, origin, *hint, {.fallback = style.text_color, .clip = clip});
  }
  if (editing && !st.composition.empty()) {
    TextFormat f;
    f.family = style.font.family;
    f.size = style.font.size;
    f.weight = style.weight;
    f.underline = {1.0f, style.cursor};
    const auto g = layout_text_galley(ctx, TextJob::single_section(st.composition, f));
    const Vec2 at{out.caret_rect.left, out.caret_rect.top};
    painter.rect_filled({at.x, at.y, at.x + g->size.x, at.y + g->size.y}, 0, style.composition_fill);
    painter.galley(ctx, at, *g, {.fallback = style.text_color});
  }
  if (editing) {
    // The caret blinks from the last move or edit; with reduced motion it
    // stays and asks for nothing.
    bool shown = true;
    if (ctx.style().animation_time > 0) {
      const double since = std::max(0.0, ctx.time() - st.last_activity);
      const double phase = std::fmod(since, 2 * kBlinkHalf);
      shown = phase < kBlinkHalf;
      ctx.repaint()->request_after(kBlinkHalf - std::fmod(since, kBlinkHalf), "caret blink");
    }
    if (shown) {
      const float h = std::max(out.caret_rect.height(), style.font.size);
      const Vec2 line[] = {{out.caret_rect.left, out.caret_rect.top}, {out.caret_rect.left, out.caret_rect.top + h}};
      painter.polyline(line, Stroke{1.0f, style.cursor, StrokeKind::Middle});
    }
  }
  ImGui::PopClipRect();
  return out;
}

}  // namespace k7_gui
