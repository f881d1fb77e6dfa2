// Drawing blocks headless: code frames, tables, links and selection, with
// injected input and offscreen pixels where the fault would only show there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/blocks/blocks.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/selectable_label.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace blocks {
namespace {

using k7_gui::AccessNode;
using k7_gui::FrameOutput;
using k7_gui::Rect;
using k7_gui::Role;
using k7_gui::Vec2;
using kit_test::Harness;

std::vector<Block> parse(std::string_view text) {
  return markdown::markdown_to_blocks(text, false, false, markdown::MarkdownColors{}).blocks;
}

// Frames until the queued input is applied; the last output.
FrameOutput settle(Harness& h, const std::function<void(k7_gui::Region&)>& layout) {
  FrameOutput out = h.frame(layout);
  for (int i = 0; i < 16 && out.input_waiting; ++i) out = h.frame(layout);
  return out;
}

const AccessNode* label_node(const FrameOutput& out, std::string_view value) {
  for (const AccessNode& n : out.nodes)
    if (n.role == Role::Label && n.value == value) return &n;
  return nullptr;
}

const AccessNode* link_node(const FrameOutput& out, std::string_view label) {
  for (const AccessNode& n : out.nodes)
    if (n.role == Role::Link && n.label == label) return &n;
  return nullptr;
}

std::vector<std::string> urls(const FrameOutput& out) {
  std::vector<std::string> u;
  for (const auto& c : out.commands)
    if (c.kind == k7_gui::PlatformCommand::Kind::OpenUrl) u.push_back(c.text);
  return u;
}

void press(Harness& h, Vec2 p) {
  h.d.move_to(p);
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
}
void release(Harness& h) { h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false}); }

TEST(blocks_drawing, CodeFrameMarginsHeaderScrollAndCopy) {
  Harness h(true, {480, 320});
  const std::string code = "fn main() { let x = \"" + std::string(300, 'x') + "\"; }\nsecond line";
  const std::vector<Block> doc = parse("```rust\n" + code + "\n```\n\nafter");
  ASSERT_EQ(doc.size(), 2u);
  const std::size_t parsed_bytes = doc[0].heap_size();
  auto layout = [&](k7_gui::Region& r) { show_blocks(r, doc); };
  h.frame(layout);
  FrameOutput out = h.frame(layout);
  // The kept layout counts in the block's heap size; a copy keeps none.
  EXPECT_GE(doc[0].heap_size(), parsed_bytes + code.size() * sizeof(k7_gui::Glyph));
  EXPECT_LE(Block(doc[0]).heap_size(), parsed_bytes + 16);  // capacities of the copy may differ a little
  const AccessNode* code_label = label_node(out, code);
  const AccessNode* copy = kit_test::find_node(out, Role::Button, "Copy code");
  const AccessNode* lang = label_node(out, "rust");
  const AccessNode* after = label_node(out, "after");
  ASSERT_TRUE(code_label && copy && lang && after);
  // Margins: 12 left, 6 top, a 24-pt header, 6 pt of space; 8 right for the header.
  EXPECT_FLOAT_EQ(code_label->rect.left, 12.0f);
  EXPECT_FLOAT_EQ(code_label->rect.top, 6.0f + 24.0f + 6.0f);
  EXPECT_FLOAT_EQ(lang->rect.left, 12.0f);
  EXPECT_NEAR((lang->rect.top + lang->rect.bottom) * 0.5f, 6.0f + 12.0f, 1.0f);
  EXPECT_FLOAT_EQ(copy->rect.right, 480.0f - 8.0f);
  EXPECT_FLOAT_EQ(copy->rect.bottom - copy->rect.top, 22.0f);
  const Rect copy_rect = copy->rect;  // the nodes go with the next frame's output
  // The long line runs on (two rows, never wrapped) and the area scrolls it.
  const float line = code_label->rect.height() / 2.0f;
  EXPECT_GT(code_label->rect.width(), 2000.0f);
  EXPECT_GT(line, 10.0f);
  // 12 below the code, then the 10-pt gap to the paragraph.
  EXPECT_NEAR(after->rect.top, code_label->rect.bottom + 12.0f + 10.0f, 0.01f);
  // The visible code is clipped to the frame's inner width.
  ASSERT_TRUE(code_label->clip.has_value());
  EXPECT_FLOAT_EQ(code_label->clip->right, 480.0f - 8.0f);

  h.d.move_to({100, code_label->rect.top + 5});
  h.d.push(k7_gui::WheelEvent{-200, 0});
  h.frame(layout);
  out = h.frame(layout);
  code_label = label_node(out, code);
  ASSERT_NE(code_label, nullptr);
  EXPECT_FLOAT_EQ(code_label->rect.left, 12.0f - 200.0f);

  h.d.click_at({(copy_rect.left + copy_rect.right) * 0.5f, (copy_rect.top + copy_rect.bottom) * 0.5f});
  out = settle(h, layout);
  bool copied = false;
  for (int i = 0; i < 4 && !copied; ++i) {
    for (const auto& c : out.commands)
      if (c.kind == k7_gui::PlatformCommand::Kind::CopyText) {
        EXPECT_EQ(c.text, code);
        copied = true;
      }
    if (!copied) out = h.frame(layout);
  }
  EXPECT_TRUE(copied);
}

TEST(blocks_drawing, TableColumnsWidthAndOddRowStripes) {
  Harness h(false, {300, 240});
  const std::vector<Block> doc = parse("| a | b | c | d |\n|---|---|---|--:|\n| 1 | 2 | 3 | 4 |\n| 5 | 6 | 7 | 8 |\n");
  ASSERT_EQ(doc.size(), 1u);
  FrameOutput out;
  auto layout = [&](k7_gui::Region& r) { show_blocks(r, doc); };
  h.frame(layout);
  out = h.frame(layout);
  // Columns of max((300 − 96) / 4, 84) = 84 and 24 between: cells start 108 apart.
  const char* heads[] = {"a", "b", "c"};
  for (int k = 0; k < 3; ++k) {
    const AccessNode* n = label_node(out, heads[k]);
    ASSERT_NE(n, nullptr) << heads[k];
    EXPECT_FLOAT_EQ(n->rect.left, 12.0f + 108.0f * static_cast<float>(k)) << heads[k];
  }
  // The fourth column lies past the clip: its cells are not laid out.
  EXPECT_EQ(label_node(out, "4"), nullptr);
  // Scrolled to its end: the 432-point table ends at the area's edge, the
  // right-aligned fourth column 12 points before it.
  h.d.move_to({150, 20});
  h.d.push(k7_gui::WheelEvent{-1000, 0});
  h.frame(layout);
  out = h.frame(layout);
  const AccessNode* four = label_node(out, "4");
  ASSERT_NE(four, nullptr);
  EXPECT_FLOAT_EQ(four->rect.right + 12.0f, 300.0f);
  // Back to the start for the pixels: rows 0 and 2 bare, row 1 in the raised colour.
  h.d.push(k7_gui::WheelEvent{1000, 0});
  h.frame(layout);
  k7_gui::Color raised, surface;
  out = h.frame([&](k7_gui::Region& r) {
    layout(r);
    raised = widgets::palette_raised();
    surface = widgets::palette_surface();
  });
  const AccessNode* r0 = label_node(out, "a");
  const AccessNode* r1 = label_node(out, "1");
  const AccessNode* r2 = label_node(out, "5");
  ASSERT_TRUE(r0 && r1 && r2);
  auto image = h.d.pixels(surface);
  ASSERT_TRUE(image.has_value()) << image.error();
  auto sample = [&](const AccessNode* n) {
    return image->at(static_cast<int>(n->rect.right + 30), static_cast<int>((n->rect.top + n->rect.bottom) * 0.5f));
  };
  EXPECT_EQ(sample(r0), surface);
  EXPECT_EQ(sample(r1), raised);
  EXPECT_EQ(sample(r2), surface);
  EXPECT_NE(raised, surface);
}

TEST(blocks_links, RightHalfOfTheLastCharacterOpensPastTheEndNothing) {
  Harness h(false, {480, 200});
  const std::vector<Block> doc = parse("see [abc](https://example.com/x) end");
  auto layout = [&](k7_gui::Region& r) { show_blocks(r, doc); };
  h.frame(layout);
  FrameOutput out = h.frame(layout);
  const AccessNode* link = link_node(out, "abc");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->value, "https://example.com/x");
  EXPECT_NE(link->actions & k7_gui::kActionClick, 0);
  const float y = (link->rect.top + link->rect.bottom) * 0.5f;
  const Rect r = link->rect;
  const k7_gui::Id link_id = link->id;  // the nodes go with the next frame's output

  // Over the right half of "c": the hand, and a click opens.
  h.d.move_to({r.right - 1.0f, y});
  out = settle(h, layout);
  EXPECT_EQ(out.cursor, k7_gui::CursorShape::PointingHand);
  h.d.click_at({r.right - 1.0f, y});
  std::vector<std::string> opened;
  for (int i = 0; i < 4; ++i) {
    out = h.frame(layout);
    for (auto& u : urls(out)) opened.push_back(u);
  }
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/x"});

  // Past the end (over the space): no hand, nothing opens.
  h.d.move_to({r.right + 3.0f, y});
  out = settle(h, layout);
  EXPECT_EQ(out.cursor, k7_gui::CursorShape::Default);
  h.d.click_at({r.right + 3.0f, y});
  opened.clear();
  for (int i = 0; i < 4; ++i) {
    out = h.frame(layout);
    for (auto& u : urls(out)) opened.push_back(u);
  }
  EXPECT_TRUE(opened.empty());

  // The node's click action opens it too.
  h.d.push(k7_gui::ActivateEvent{link_id.value});
  opened.clear();
  for (int i = 0; i < 3; ++i) {
    out = h.frame(layout);
    for (auto& u : urls(out)) opened.push_back(u);
  }
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/x"});
}

TEST(blocks_links, ClicksOpenPagesFilesOrNothing) {
  struct Row {
    const char* target;
    std::vector<std::string> urls;
    std::optional<OpenFileRequest> file;
  };
  const Row rows[] = {
      {"www.example.com", {"https://www.example.com"}, std::nullopt},
      {"HTTPS://EXAMPLE.COM/A", {"HTTPS://EXAMPLE.COM/A"}, std::nullopt},
      {"  https://example.com  ", {"https://example.com"}, std::nullopt},
      {"vscode://file/x", {}, std::nullopt},
      {"javascript:alert(1)", {}, std::nullopt},
      {"mailto:a@b.c", {}, std::nullopt},
      {"https://a b", {}, std::nullopt},
      {"src/a.rs:40", {}, OpenFileRequest{40, "src/a.rs"}},
      {"main.rs:40:7", {}, OpenFileRequest{40, "main.rs"}},
      {"a.rs#L12-L20", {}, OpenFileRequest{12, "a.rs"}},
      {"a.rs#L0", {}, OpenFileRequest{std::nullopt, "a.rs#L0"}},
      {"C:9", {}, OpenFileRequest{std::nullopt, "C:9"}},
      {"sandbox:/x/y.py", {}, OpenFileRequest{std::nullopt, "/x/y.py"}},
      {" sandbox:/x", {}, OpenFileRequest{std::nullopt, "/x"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    k7_gui::HeadlessDriver d;
    bool did = false;
    const FrameOutput out = d.frame([&](k7_gui::GuiContext& ctx) { did = activate_link(ctx, row.target); });
    EXPECT_EQ(urls(out), row.urls);
    const std::optional<OpenFileRequest> file = take_open_file_request(d.gui());
    EXPECT_EQ(file, row.file);
    EXPECT_EQ(did, !row.urls.empty() || row.file.has_value());
  }
}

TEST(blocks_selection, SelectableLabelsPaintProbeAndPress) {
  Harness h(false, {480, 240});
  // Labels of blanks: the selection fill is all a pixel shows.
  const std::string blanks(10, ' ');
  const k7_gui::TextJob job = k7_text_job::styled_text_job(blanks, 14.0f, 400.0f, k7_gui::Color::from_rgb(0, 0, 0));
  const CharRange ranges[] = {{0, 10}, {10, 20}, {20, 30}};
  SelectionFrame frame;
  std::vector<SelectableLabelResult> shown;
  float gap_y = 0;
  auto layout = [&](k7_gui::Region& r) {
    shown.clear();
    for (int i = 0; i < 3; ++i) {
      ImGui::PushID(i);
      k7_gui::Region here = k7_gui::current_region(*r.ctx);
      shown.push_back(show_selectable_label(here, "label", job, ranges[i], frame));
      ImGui::PopID();
      ImGui::Dummy({10, 20});
    }
    gap_y = shown[0].response.rect.bottom + 10;
  };
  frame.active = true;
  frame.selection_start = 7;
  frame.selection_end = 13;  // the last 3 blanks of label 0, the first 3 of label 1
  frame.message_id = "m";
  h.frame(layout);
  h.frame(layout);
  k7_gui::Color fill;
  h.frame([&](k7_gui::Region& r) { fill = widgets::current_style(*r.ctx).visuals.selection_fill; });
  h.frame(layout);
  const k7_gui::Color clear = k7_gui::Color::from_rgb(255, 255, 255);
  auto image = h.d.pixels(clear);
  ASSERT_TRUE(image.has_value()) << image.error();
  const auto g = shown[0].galley;
  auto pixel_at_char = [&](int label, std::size_t ch) {
    const Rect a = g->cursor_rect(g->cursor_at_char(ch));
    const Rect b = g->cursor_rect(g->cursor_at_char(ch + 1));
    const Vec2 pos = shown[static_cast<std::size_t>(label)].pos;
    return image->at(static_cast<int>(pos.x + (a.left + b.left) * 0.5f), static_cast<int>(pos.y + a.top + 5));
  };
  const k7_gui::Color selected = widgets::compose_opaque(clear, fill);
  for (std::size_t ch = 0; ch < 10; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(pixel_at_char(0, ch), ch >= 7 ? selected : clear);
    EXPECT_EQ(pixel_at_char(1, ch), ch < 3 ? selected : clear);
    EXPECT_EQ(pixel_at_char(2, ch), clear);
  }

  // A probe between labels 0 and 1: label 0 lies above it; the nearer of 1 and 2 wins.
  frame.probe_requested = true;
  frame.probe_y = gap_y;
  frame.probe.reset();
  h.frame(layout);
  ASSERT_TRUE(frame.probe.has_value());
  EXPECT_EQ(frame.probe->offset, 10u);
  EXPECT_NEAR(frame.probe->distance, shown[1].response.rect.top - gap_y, 0.01f);
  frame.probe_requested = false;

  // A press on the fifth character of label 2 gives its offset.
  const Rect c4 = g->cursor_rect(g->cursor_at_char(4));
  const Vec2 p{shown[2].pos.x + c4.left + 1.0f, shown[2].pos.y + 4.0f};
  frame.press.reset();
  press(h, p);
  h.frame(layout);
  release(h);
  settle(h, layout);
  ASSERT_TRUE(frame.press.has_value());
  EXPECT_EQ(frame.press->message_id, "m");
  EXPECT_EQ(frame.press->offset, 24u);

  // Collecting records the visible labels with their ranges.
  frame.collect = true;
  frame.regions.clear();
  h.frame(layout);
  ASSERT_EQ(frame.regions.size(), 3u);
  EXPECT_EQ(frame.regions[1].start, 10u);
  EXPECT_EQ(frame.regions[1].count, 10u);
}

TEST(blocks_selection, DragAndCopyOnATextBlock) {
  Harness h(false, {480, 200});
  const std::vector<Block> doc = parse("hello brave world");
  auto layout = [&](k7_gui::Region& r) { show_blocks(r, doc); };
  h.frame(layout);
  FrameOutput out = h.frame(layout);
  const AccessNode* n = label_node(out, "hello brave world");
  ASSERT_NE(n, nullptr);
  // Where "brave" begins and ends, from the same layout.
  std::shared_ptr<const k7_gui::Galley> g;
  h.frame([&](k7_gui::Region& r) {
    k7_text_job::TextJob job = std::get<markdown::TextBlock>(doc[0].value).job;
    job.wrap.max_width = r.available.x;
    g = k7_gui::layout_text_galley(*r.ctx, job);
  });
  const float y = n->rect.top + 5;
  const Rect a = g->cursor_rect(g->cursor_at_char(6)), b = g->cursor_rect(g->cursor_at_char(11));
  press(h, {n->rect.left + a.left + 0.5f, y});
  h.frame(layout);
  h.d.move_to({n->rect.left + b.left + 0.5f, y});
  h.frame(layout);
  release(h);
  settle(h, layout);
  EXPECT_EQ(widgets::label_selection(h.d.gui()).anchor, 6u);
  EXPECT_EQ(widgets::label_selection(h.d.gui()).focus, 11u);
  h.d.push(k7_gui::CopyEvent{});
  out = settle(h, layout);
  ASSERT_TRUE(out.copied_text.has_value());
  EXPECT_EQ(*out.copied_text, "brave");
  // A press elsewhere ends the selection: Copy then copies nothing.
  h.d.click_at({400, 150});
  settle(h, layout);
  EXPECT_EQ(widgets::label_selection(h.d.gui()).owner, k7_gui::Id{});
  h.d.push(k7_gui::CopyEvent{});
  out = settle(h, layout);
  EXPECT_FALSE(out.copied_text.has_value());
}

// Hostile documents draw in bounded work: what lies outside the clip is
// neither laid out (no node) nor painted.
TEST(blocks_drawing, HostileDocumentsStayInsideTheClip) {
  std::string wide = "|";
  std::string rule = "|";
  for (int i = 0; i < 5000; ++i) {
    wide += " c" + std::to_string(i) + " |";
    rule += "---|";
  }
  std::string tall = "| a | b |\n|---|---|\n";
  for (int i = 0; i < 100000; ++i) tall += "| r" + std::to_string(i) + " | x |\n";
  std::string links;
  for (int i = 0; i < 100000; ++i) links += "[l" + std::to_string(i) + "](https://e.x/" + std::to_string(i) + ") ";
  const std::string fence = "```\n" + std::string(1 << 20, 'y') + "\n```\n";
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_labels;  // Label and Link nodes of the drawn frame
  };
  const Case cases[] = {
      {"5,000 columns", wide + "\n" + rule + "\n" + wide + "\n", 40},
      {"100,000 rows", tall, 60},
      {"100,000 links in a paragraph", links, 2000},
      {"a 1 MB one-line fence", fence, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(false, {480, 300});
    const std::vector<Block> doc = parse(c.text);
    ASSERT_FALSE(doc.empty());
    auto layout = [&](k7_gui::Region& r) {
      widgets::ScrollAreaOptions area_options;
      widgets::scroll_area(r, "doc", area_options, [&](k7_gui::Region& inner) { show_blocks(inner, doc); });
    };
    h.frame(layout);
    const FrameOutput out = h.frame(layout);
    std::size_t labels = 0;
    for (const AccessNode& n : out.nodes) labels += n.role == Role::Label || n.role == Role::Link;
    EXPECT_GT(labels, 0u);
    EXPECT_LE(labels, c.max_labels);
    std::size_t vertices = 0;
    for (int l = 0; l < out.draw_data->CmdListsCount; ++l) vertices += out.draw_data->CmdLists[l]->VtxBuffer.Size;
    EXPECT_LT(vertices, 60000u);
  }
}

// A code block growing by a line each frame is shown whole in the frame
// of its growth: its area takes the new height in the same frame.
TEST(blocks_drawing, GrowingCodeIsShownWholeInItsFrame) {
  Harness h(false, {480, 400});
  std::string code = "line 0";
  std::vector<Block> doc;
  auto layout = [&](k7_gui::Region& r) { show_blocks(r, doc); };
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    code += "\nline " + std::to_string(i);
    doc = parse("```\n" + code + "\n```\n");
    const FrameOutput out = h.frame(layout);
    const AccessNode* n = label_node(out, code);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->clip.has_value());
    EXPECT_LE(n->rect.bottom, n->clip->bottom + 0.01f);
    EXPECT_GE(n->rect.height(), 10.0f * static_cast<float>(i + 1));  // every line laid out
  }
}

}  // namespace
}  // namespace blocks
