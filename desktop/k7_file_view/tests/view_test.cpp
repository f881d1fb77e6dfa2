// The viewer drawn headless and its layout numbers: the code view's gutter
// and rows, zoom and fit, the page column's draining, captions and uploads,
// the header's buttons and menus, links of the preview.
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/k7_file_view/file_view.hpp"
#include "desktop/k7_file_view/view.hpp"
#include "desktop/k7_file_view/view_geometry.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/open_file.hpp"
#include "platform/log.hpp"
#include "testing/scratch_dir.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;
using k7_gui::Vec2;
using Kind = k7_file_view::LoadedFile::Kind;

TEST(ViewerGeometry, GutterRowsAndLineOffsets) {
  // Each further digit of the line count adds 7.8: 23.8 is 16 + 7.8 and 31.6 is 16 + 2 x 7.8. A
  // count of 0 still gets room for one digit.
  EXPECT_FLOAT_EQ(k7_file_view::gutter_width(9), 23.8f);
  EXPECT_FLOAT_EQ(k7_file_view::gutter_width(10), 31.6f);
  EXPECT_FLOAT_EQ(k7_file_view::gutter_width(0), 23.8f);
  EXPECT_EQ(k7_file_view::line_offset(2), 0.0f);
  EXPECT_EQ(k7_file_view::line_offset(100), 1920.0f);
  struct Case {
    float top, bottom;
    std::size_t count;
    k7_file_view::RowWindow want;
  };
  // The windows fit floor(top / 20) up to ceil(bottom / 20) + 1, end exclusive: 30 to 430 gives 1
  // and 22 + 1 = 23. At the end of the file 990 to 1011 would pass the 1000 rows, so the window of
  // 21 slides back to 979.
  const Case cases[] = {
      {0, 400, 3, {0, 3}},        // a short file: the window never starts before row 0
      {0, 400, 1000, {0, 21}},
      {30, 430, 1000, {1, 23}},
      {19800, 20200, 1000, {979, 1000}},  // kept at its length, ending at the count
      {-50, 10, 1000, {0, 2}},
      {0, 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    EXPECT_EQ(k7_file_view::visible_rows(c.top, c.bottom, c.count), c.want);
  }
}

TEST(ViewerGeometry, ZoomFitAndAnchoredPan) {
  // Zoom is held between 0.25 and 5, both ends included.
  EXPECT_EQ(k7_file_view::clamp_zoom(9.0f), 5.0f);
  EXPECT_EQ(k7_file_view::clamp_zoom(0.1f), 0.25f);
  EXPECT_EQ(k7_file_view::zoom_caption(5.0f), "500%");
  EXPECT_EQ(k7_file_view::zoom_caption(0.8333333f), "83%");
  // Smaller than the viewport: natural size, centred.
  auto small = k7_file_view::fit_picture({100, 50}, {800, 600}, 1.0f);
  // The margins share out what is left over: (800 - 100) / 2 = 350 across and (600 - 50) / 2 = 275
  // down.
  EXPECT_EQ(small.display.x, 100.0f);
  EXPECT_EQ(small.margin.x, 350.0f);
  EXPECT_EQ(small.margin.y, 275.0f);
  // Larger: fitted into the viewport less 24, margins at least 12.
  auto big = k7_file_view::fit_picture({2000, 1000}, {800, 600}, 1.0f);
  // The room is 776 x 576. Width allows a scale of 776 / 2000 = 0.388 and height 0.576; the
  // smaller wins and gives 776 x 388, with a vertical margin of (600 - 388) / 2 = 106.
  EXPECT_FLOAT_EQ(big.display.x, 776.0f);
  EXPECT_FLOAT_EQ(big.display.y, 388.0f);
  EXPECT_FLOAT_EQ(big.margin.x, 12.0f);
  auto zoomed = k7_file_view::fit_picture({2000, 1000}, {800, 600}, 2.0f);
  // At zoom 2 the picture is 1552 x 776, larger than the viewport both ways, so centring would go
  // negative and the least margin of 12 applies.
  EXPECT_EQ(zoomed.margin.x, 12.0f);
  // The anchored pan keeps the point under the anchor.
  const Vec2 offset = k7_file_view::anchored_offset({0, 0}, {400, 300}, 1.0f, 2.0f, big.margin, zoomed.margin);
  // The point under the anchor is taken relative to the old margin, scaled by new zoom / old zoom,
  // and moved by the new margin. Across, (400 - 12) x 2 + 12 - 400 = 388; down, (300 - 106) x 2 +
  // 12 - 300 = 100.
  EXPECT_FLOAT_EQ(offset.x, (0 + 400 - 12) * 2 + 12 - 400);
  EXPECT_FLOAT_EQ(offset.y, (0 + 300 - big.margin.y) * 2 + 12 - 300);
  // Zooming out gives (10 - 100) / 2 + 12 - 10 = -43, which is held at 0 because a scroll offset
  // cannot be negative.
  EXPECT_EQ(k7_file_view::anchored_offset({0, 0}, {10, 10}, 2.0f, 1.0f, {100, 100}, {12, 12}).x, 0.0f);  // never below 0
  // The page column.
  EXPECT_EQ(k7_file_view::page_column(800, 1.0f).display.x, 776.0f);
  // Half of 776 is 388, and (800 - 388) / 2 = 206 centres it.
  EXPECT_EQ(k7_file_view::page_column(800, 0.5f).margin.x, 206.0f);
  // 50 - 24 would leave only 26, so the column's least width of 80 applies; it is wider than the
  // viewport and keeps the margin of 12.
  EXPECT_EQ(k7_file_view::page_column(50, 1.0f).display.x, 80.0f);
  EXPECT_EQ(k7_file_view::page_column(50, 1.0f).margin.x, 12.0f);
}

void vw_append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A white page of the given size in pixels. The result is dereferenced untested, so w and h must
// be positive.
k7_file_core::PageImage vw_page(int w, int h) {
  const std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  std::string png;
  stbi_write_png_to_func(vw_append, &png, w, h, 4, px.data(), w * 4);
  return *k7_file_core::page_image_from_png(std::move(png));
}

// A page whose header reads but whose pixels never decode.
k7_file_core::PageImage vw_broken_page() {
  k7_file_core::PageImage page = vw_page(40, 50);
  // Only the encoded bytes are replaced; width and height stay those of the whole page, so it is
  // laid out like any other. Its 40 bytes hold the 33-byte PNG header and almost nothing more.
  page.encoded = std::make_shared<const std::string>(page.encoded->substr(0, 40));
  return page;
}

// Plays the render job by filling the shared state by hand and drains it three times: new pages
// first, then re-rendered ones, then a lowered page limit.
TEST(PageColumn, DrainingAppendsReplacesAndTrims) {
  k7_gui::TextureRegistry textures;
  k7_file_view::PageDocument doc;
  doc.state = std::make_shared<k7_file_core::PageJobState>();
  doc.state->new_pages = {vw_page(4, 4), vw_page(4, 4)};
  doc.state->page_total = 5;
  // Draining moves the waiting pages into slots and returns the job's progress as it stood then.
  auto progress = k7_file_view::drain_pages(doc, textures);
  EXPECT_EQ(doc.slots.size(), 2u);
  EXPECT_TRUE(doc.state->new_pages.empty());
  EXPECT_EQ(progress.total, 5u);
  EXPECT_FALSE(progress.done);
  // Slot 0 has a texture: a new render of it replaces its pixels in place;
  // slot 1 has none and only takes the image; index 3 appends.
  doc.slots[0].texture = *k7_file_view::upload_texture(textures, {4, 4, std::vector<std::uint8_t>(64, 0)});
  // The id is remembered because a texture made anew would get another one, whereas replacing
  // pixels must keep it.
  const k7_gui::TextureId id = doc.slots[0].texture->id();
  doc.state->finished_pages = {{0, vw_page(4, 4)}, {1, vw_page(6, 6)}, {3, vw_page(2, 2)}};
  doc.state->done = true;
  progress = k7_file_view::drain_pages(doc, textures);
  // Index 3 lies beyond the two slots and becomes slot 2: it is appended at the end, with no gap
  // left for a page 2 that has not come.
  ASSERT_EQ(doc.slots.size(), 3u);
  EXPECT_EQ(doc.slots[0].texture->id(), id);
  // The texture was uploaded all zero, so 255 shows that the white page's pixels arrived; version
  // 2 counts the upload and this one replacement.
  EXPECT_EQ(textures.textures().at(id).rgba[0], 255);
  EXPECT_EQ(textures.textures().at(id).version, 2u);
  EXPECT_FALSE(doc.slots[1].texture);
  EXPECT_EQ(doc.slots[1].image.width, 6u);
  EXPECT_EQ(doc.slots[2].image.width, 2u);
  EXPECT_TRUE(progress.done);
  doc.state->page_limit = 1;
  k7_file_view::drain_pages(doc, textures);
  // The limit takes effect even though no new page was waiting.
  EXPECT_EQ(doc.slots.size(), 1u);
}

TEST(PageColumn, CaptionsUnderThePages) {
  using P = k7_file_view::PageProgress;
  struct Case {
    std::size_t slots;
    P progress;
    std::optional<std::string> want;
  };
  // While rendering, the caption names the page after those already in slots, 2 + 1 = 3. Once done
  // it speaks only when pages are left out, and an error suppresses it, since 1 of 3 pages would
  // otherwise get the "Showing" text.
  const Case cases[] = {
      {2, P{5, false, std::nullopt}, "Rendering page 3 of 5…"},
      {0, P{std::nullopt, false, std::nullopt}, "Rendering PDF…"},
      {40, P{120, true, std::nullopt}, "Showing 40 of 120 pages"},
      {12, P{12, true, std::nullopt}, std::nullopt},
      {1, P{3, true, std::string("Cannot render PDF: the file is not a readable PDF")}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(k7_file_view::page_caption(c.slots, c.progress), c.want);
}

// The pointer leads into f.nodes, so it is good only while that frame output lives and is not
// assigned anew. The first node with the label wins.
const k7_gui::AccessNode* vw_node(const k7_gui::FrameOutput& f, std::string_view label) {
  for (const auto& n : f.nodes)
    if (n.label == label) return &n;
  return nullptr;
}

bool vw_painted(const k7_gui::FrameOutput& f, std::string_view text) {
  for (const auto& t : f.texts)
    if (t.text == text) return true;
  return false;
}

// Draws one viewer in a full window of 800 x 600. Fonts are installed once, the palette in each
// frame, and open() replaces the viewer of the previous case.
struct ViewRig {
  k7_testing::ScratchDir dir{"k7-viewer"};
  k7_gui::HeadlessDriver d{{.size = {800, 600}, .nodes = true}};
  std::optional<k7_file_view::FileViewer> viewer;
  bool closed = false;
  ViewRig() { fonts::install_fonts(d.gui()); }
  void open(const std::string& name, std::optional<std::uint64_t> line = std::nullopt) {
    viewer = k7_file_view::open_file_view(d.gui(), dir / name, line);
  }
  k7_gui::FrameOutput frame() {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("viewer", [&] {
        k7_gui::Region r = k7_gui::current_region(ctx);
        // show() stands on the left of the || so that it still runs, and draws, after a close was
        // reported. Or-ing keeps the answer once a single frame has given it.
        closed = viewer->show(r, dir.path()).close || closed;
      });
    });
  }
  k7_gui::FrameOutput settle() {
    k7_gui::FrameOutput f;
    // A picture decodes on its worker: frames until it is in.
    for (int i = 0; i < 2000 && viewer->loaded.pending_image; ++i) {
      f = frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Four more frames run even when no picture was pending, so that clicks and layout that take
    // effect a frame later are in the output returned.
    for (int i = 0; i < 4; ++i) f = frame();
    return f;
  }
};

TEST(PageColumn, OneUploadAFrameAndAFailingPageStaysWhite) {
  ViewRig rig;
  k7_testing::write_bytes(rig.dir / "doc.pdf", "unused");
  // The viewer is put together by hand instead of opened, so the pages come from the state below
  // and the file's bytes do not matter.
  rig.viewer.emplace();
  rig.viewer->path = rig.dir / "doc.pdf";
  rig.viewer->loaded.kind = Kind::Pdf;
  auto state = std::make_shared<k7_file_core::PageJobState>();
  // The broken page comes first, where it would block the other two if a failure stopped the
  // queue.
  state->new_pages = {vw_broken_page(), vw_page(40, 50), vw_page(40, 50)};
  state->page_total = 3;
  state->done = true;
  rig.viewer->loaded.pages.state = state;
  rig.viewer->page_view.zoom = 0.25f;  // every page near the view
  platform::RecordingLogSink sink;
  // A page counts as settled by a texture or by a failure, so a failing page uses up its frame as
  // well.
  const auto settled_pages = [&] {
    std::size_t n = 0;
    for (const auto& slot : rig.viewer->loaded.pages.slots) n += (slot.texture || slot.failed) ? 1 : 0;
    return n;
  };
  std::size_t before = 0;
  k7_gui::FrameOutput f;
  for (int i = 0; i < 400; ++i) {
    f = rig.frame();
    const std::size_t now = settled_pages();
    // The worker may finish several pages between two frames; the count must still rise by at most
    // one in each.
    EXPECT_LE(now, before + 1) << "one page a frame";
    before = now;
    const auto& slots = rig.viewer->loaded.pages.slots;
    // Stops as soon as both sound pages are in; the pause below gives the worker time between
    // frames.
    if (slots.size() == 3 && slots[1].texture && slots[2].texture) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto& slots = rig.viewer->loaded.pages.slots;
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_TRUE(slots[1].texture && slots[2].texture) << "later pages are not held up";
  EXPECT_FALSE(slots[0].texture);
  EXPECT_TRUE(slots[0].failed);
  // Extra frames with the failed page in view: a second decoding attempt would add a second log
  // line.
  for (int i = 0; i < 5; ++i) rig.frame();
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u) << "logged once";
  EXPECT_EQ(lines[0].first, "k7_file_view");
  // The log counts pages from 1, so slot 0 is "page 1".
  EXPECT_TRUE(lines[0].second.starts_with("page 1: ")) << lines[0].second;
  for (const char* label : {"Page 1", "Page 2", "Page 3", "Fit width"}) EXPECT_TRUE(vw_node(f, label)) << label;
  EXPECT_EQ(vw_node(f, "Page 1")->role, k7_gui::Role::Image);
  // Letting go of the document tells its job.
  rig.viewer.reset();
  // The test holds its own share of the state, so the flag can still be read after the viewer is
  // gone.
  EXPECT_TRUE(state->dropped.load());
}

TEST(ViewerHeader, ButtonsPerKindAndTheTitle) {
  ViewRig rig;
  fs::create_directories(rig.dir / "docs");
  k7_testing::write_bytes(rig.dir / "docs/guide.md", "# Guide\n\nText.\n");
  // The invalid byte makes the file differ from its decoded text, which the copy check further
  // down relies on.
  k7_testing::write_bytes(rig.dir / "notes.txt", "alpha \xFF\n");
  const std::vector<std::uint8_t> px(16, 9);
  stbi_write_png((rig.dir / "pic.png").c_str(), 2, 2, 4, px.data(), 8);
  struct Case {
    std::string name;
    std::vector<std::string> present, absent;
  };
  // A picture offers zoom controls and no copying, plain text the reverse; only markdown has the
  // Source and Preview pair.
  const Case cases[] = {
      {"notes.txt", {"Close file", "Show in File Explorer", "Copy file"}, {"Source", "Preview", "Fit image"}},
      {"docs/guide.md", {"Close file", "Show in File Explorer", "Copy file", "Source", "Preview"}, {}},
      {"pic.png", {"Close file", "Show in File Explorer", "Fit image", "\u2212", "+"}, {"Copy file", "Source"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.open(c.name);
    const k7_gui::FrameOutput f = rig.settle();
    for (const auto& label : c.present) EXPECT_TRUE(vw_node(f, label)) << label;
    for (const auto& label : c.absent) EXPECT_FALSE(vw_node(f, label)) << label;
  }
  // The buttons sit right to left from the edge.
  rig.open("docs/guide.md");
  k7_gui::FrameOutput f = rig.settle();
  // Left edges are compared pairwise, so the order is tested without fixing any width or gap.
  EXPECT_GT(vw_node(f, "Close file")->rect.left, vw_node(f, "Show in File Explorer")->rect.left);
  EXPECT_GT(vw_node(f, "Show in File Explorer")->rect.left, vw_node(f, "Copy file")->rect.left);
  EXPECT_GT(vw_node(f, "Copy file")->rect.left, vw_node(f, "Preview")->rect.left);
  EXPECT_GT(vw_node(f, "Preview")->rect.left, vw_node(f, "Source")->rect.left);
  // The title is the path relative to the folder handed to show(), with the separator drawn as
  // U+203A.
  EXPECT_TRUE(vw_painted(f, "docs \u203A guide.md"));
  EXPECT_FALSE(rig.viewer->show_source) << "a markdown file opens in its preview";
  rig.d.click_at({(vw_node(f, "Source")->rect.left + vw_node(f, "Source")->rect.right) / 2,
                  (vw_node(f, "Source")->rect.top + vw_node(f, "Source")->rect.bottom) / 2});
  f = rig.settle();
  EXPECT_TRUE(rig.viewer->show_source);
  EXPECT_TRUE(vw_painted(f, "# Guide"));

  // "Copy file" copies the decoded text.
  rig.open("notes.txt");
  f = rig.settle();
  const auto copy = vw_node(f, "Copy file")->rect;
  rig.d.click_at({(copy.left + copy.right) / 2, (copy.top + copy.bottom) / 2});
  bool copied = false;
  // Copied text is reported by the frame that does the copying, so each frame's output is looked
  // at, up to three, instead of only the last.
  for (int i = 0; i < 3 && !copied; ++i) copied = rig.frame().copied_text == std::optional<std::string>("alpha \xEF\xBF\xBD\n");
  EXPECT_TRUE(copied);
  const auto close = vw_node(f, "Close file")->rect;
  rig.d.click_at({(close.left + close.right) / 2, (close.top + close.bottom) / 2});
  rig.settle();
  EXPECT_TRUE(rig.closed);
}

// The title's three sections are the folder, the separator and the file name, each with its own
// colour; the name is set heavier than the folder, 500 against 440.
TEST(ViewerHeader, TitleStylesAndRevealTarget) {
  const k7_text_job::TextJob job = k7_file_view::file_title_job("/p/docs/guide.md", "/p");
  EXPECT_EQ(job.text, "docs \u203A guide.md");
  ASSERT_EQ(job.sections.size(), 3u);
  EXPECT_EQ(job.sections[0].format.weight, 440.0f);
  EXPECT_EQ(job.sections[0].format.color, widgets::palette_text_secondary());
  EXPECT_EQ(job.sections[1].format.color, widgets::palette_text_muted());
  EXPECT_EQ(job.sections[2].format.weight, 500.0f);
  EXPECT_EQ(job.sections[2].format.color, widgets::palette_text());
  EXPECT_EQ(job.sections[2].format.size, 12.5f);

  k7_testing::ScratchDir dir("k7-reveal-target");
  k7_testing::write_bytes(dir / "report.docx.preview.md", "x");
  // Without a report.docx beside it the preview file is its own target. Once that file exists, the
  // name less ".preview.md" is shown instead.
  EXPECT_EQ(k7_file_view::reveal_target(dir / "report.docx.preview.md"), dir / "report.docx.preview.md");
  k7_testing::write_bytes(dir / "report.docx", "x");
  EXPECT_EQ(k7_file_view::reveal_target(dir / "report.docx.preview.md"), dir / "report.docx");
  EXPECT_EQ(k7_file_view::reveal_target(dir / "report.docx"), dir / "report.docx");
}

TEST(ViewerBody, CodeRowsNoticesAndTheMarkedLine) {
  ViewRig rig;
  std::string body;
  for (int i = 1; i <= 200; ++i) body += "line " + std::to_string(i) + "\n";
  k7_testing::write_bytes(rig.dir / "long.txt", body);
  rig.open("long.txt", 100);
  k7_gui::FrameOutput f = rig.settle();
  // The wanted line is used for one scroll only; if it stayed set, later frames would pull the
  // view back to it.
  EXPECT_FALSE(rig.viewer->pending_line) << "taken once shown";
  EXPECT_TRUE(vw_painted(f, "line 97"));
  EXPECT_TRUE(vw_painted(f, "100"));
  EXPECT_FALSE(vw_painted(f, "line 1"));

  struct Case {
    std::string name, bytes, shown;
  };
  // The two binary sizes stand on either side of the change of unit: 1023 is still given in bytes,
  // 1024 as 1.0 KB.
  const Case cases[] = {
      {"empty.txt", "", "Empty file"},
      {"bin.dat", std::string(1023, '\0'), "Binary file (1023 B)"},
      {"big.dat", std::string(1024, '\0'), "Binary file (1.0 KB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    k7_testing::write_bytes(rig.dir / c.name, c.bytes);
    rig.open(c.name);
    f = rig.settle();
    EXPECT_TRUE(vw_painted(f, c.shown) || vw_node(f, c.shown));
    // The button comes with the binary notices only; an empty file is a text and has nothing to
    // hand to another program.
    EXPECT_EQ(vw_node(f, "Open in default app") != nullptr, c.name != "empty.txt");
  }
  rig.open("missing.txt");
  f = rig.settle();
  EXPECT_TRUE(vw_painted(f, "Cannot read file: No such file or directory (os error 2)"));
  EXPECT_FALSE(vw_node(f, "Open in default app"));
}

TEST(ViewerBody, PreviewLinksJoinTheFilesFolderWhenThatPathExists) {
  ViewRig rig;
  fs::create_directories(rig.dir / "docs/src");
  k7_testing::write_bytes(rig.dir / "docs/guide.md", "# Guide\n");
  k7_testing::write_bytes(rig.dir / "docs/src/a.rs", "x");
  rig.open("docs/guide.md");
  rig.settle();
  struct Case {
    std::string asked, want;
  };
  const Case cases[] = {
      {"src/a.rs", (rig.dir / "docs/src/a.rs").string()},
      {"src/missing.rs", "src/missing.rs"},
      {"/abs/x.rs", "/abs/x.rs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // Posts the request that a link would make; drawing the viewer for one frame rewrites its
    // path, and only then is it taken out. Taking it also leaves the queue clear for the next
    // case.
    k7_gui::request_open_file(rig.d.gui(), {12, c.asked});
    rig.frame();
    auto request = k7_gui::take_open_file_request(rig.d.gui());
    ASSERT_TRUE(request);
    // Only a relative path that exists below docs is joined to it; a missing one and an absolute
    // one come back as asked, and the line number is kept in each case.
    EXPECT_EQ(request->path, c.want);
    EXPECT_EQ(request->line, 12u);
  }
}

}  // namespace
