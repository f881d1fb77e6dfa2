// The side panel drawn headless: the tab row's nodes, tree clicks, the
// error row, the message row and drops.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/k7_files/files.hpp"
#include "desktop/k7_files/search_panel.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/file_drop.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "testing/scratch_dir.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;
using k7_testing::ScratchDir;
using k7_testing::write_bytes;

// Returns the first match in frame order, or null when no node has that label and role. The
// pointer points into f.nodes, so it dangles once f is assigned the next frame; the tests click
// through it first and look the node up again after settling.
const k7_gui::AccessNode* find_node(const k7_gui::FrameOutput& f, std::string_view label,
                                    std::optional<k7_gui::Role> role = std::nullopt) {
  // A Label carries its text as its value.
  for (const auto& n : f.nodes)
    if ((n.label == label || (n.role == k7_gui::Role::Label && n.value == label)) && (!role || n.role == *role)) return &n;
  return nullptr;
}

k7_gui::Vec2 middle(k7_gui::Rect r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The side panel (tabs and body) over a project in a 320 x 640 window.
struct PanelRig {
  ScratchDir dir{"k7-panel"};
  // Node reporting is switched on because find_node reads nothing but the frame's nodes.
  k7_gui::HeadlessDriver d{{.size = {320, 640}, .nodes = true}};
  k7_files::FilesPanel files;
  k7_search::SearchState search;
  bool search_tab = false, focus = false, closed = false;
  std::vector<std::string> centre_drops;
  PanelRig() {
    fonts::install_fonts(d.gui());
    fs::create_directories(dir / "Docs");
    write_bytes(dir / "Docs/guide.md", "# Guide\n");
    write_bytes(dir / "main.rs", "fn main() {}\n");
    files.set_project_root(dir.path().native());
  }
  // Draws one frame of tabs and body. The references passed in let the tabs change search_tab and
  // focus, so a click handled in one frame decides what later frames show.
  k7_gui::FrameOutput frame() {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("panel", [&] {
        // The panel takes the top 500 of the window's 640 pixels; the strip from y = 500 to 640 is
        // left for the centre's drops.
        ImGui::BeginChild("side", {320, 500});
        k7_gui::Region r = k7_gui::current_region(ctx);
        // The call stands left of || so that the tabs are still drawn after closed has become
        // true; the other way round, short-circuiting would skip them. The || also keeps a close
        // reported in one frame from being lost in the later frames of settle.
        closed = k7_files::side_panel_tabs(r, search_tab, focus, files) || closed;
        // Read again after the tabs are drawn, so that the body works from the window as they left
        // it.
        r = k7_gui::current_region(ctx);
        // The returned requests are dropped and the time is a default value, so no search leaves
        // this rig; it only draws the tab.
        if (search_tab) k7_files::show_search_results(r, search, dir.path().native(), focus, {});
        else files.show(r);
        ImGui::EndChild();
        // A centre below the panel that takes drops, as the session view does.
        for (std::string& p : k7_gui::take_native_file_drop(ctx, {0, 500, 320, 640})) centre_drops.push_back(p);
      });
    });
  }
  // Runs four frames, so that pushed input and the layout changes it causes have taken effect, and
  // returns only the last one.
  k7_gui::FrameOutput settle() {
    k7_gui::FrameOutput f;
    for (int i = 0; i < 4; ++i) f = frame();
    return f;
  }
};

TEST(files_panel, TabsButtonsAndRowsReportTheirNodes) {
  PanelRig rig;
  auto f = rig.settle();
  const auto* files_tab = find_node(f, "Files", k7_gui::Role::Tab);
  ASSERT_TRUE(files_tab);
  EXPECT_EQ(files_tab->toggled, true);
  EXPECT_EQ(find_node(f, "Search", k7_gui::Role::Tab)->toggled, false);
  EXPECT_TRUE(find_node(f, "Refresh files", k7_gui::Role::Button));
  ASSERT_TRUE(find_node(f, "Close panel", k7_gui::Role::Button));
  const auto* docs = find_node(f, "Docs", k7_gui::Role::Button);
  ASSERT_TRUE(docs);
  // On a folder row toggled means expanded; on a file row, as for guide.md below, it means the
  // file open in the viewer.
  EXPECT_EQ(docs->toggled, false);
  // A folder click expands it; a file click opens it.
  rig.d.click_at(middle(docs->rect));
  f = rig.settle();
  EXPECT_EQ(find_node(f, "Docs", k7_gui::Role::Button)->toggled, true);
  ASSERT_TRUE(find_node(f, "guide.md"));
  rig.d.click_at(middle(find_node(f, "guide.md")->rect));
  f = rig.settle();
  ASSERT_TRUE(rig.files.viewer);
  EXPECT_EQ(rig.files.viewer->path, rig.dir / "Docs/guide.md");
  EXPECT_EQ(find_node(f, "guide.md")->toggled, true);
  // "Search" shows the search and asks for the query's focus, which the panel takes.
  rig.d.click_at(middle(find_node(f, "Search", k7_gui::Role::Tab)->rect));
  f = rig.settle();
  EXPECT_TRUE(rig.search_tab);
  EXPECT_FALSE(rig.focus) << "the panel took the focus request";
  EXPECT_TRUE(find_node(f, "Search in project", k7_gui::Role::TextInput));
  EXPECT_TRUE(find_node(f, "Files to include, e.g. *.rs, src/**", k7_gui::Role::TextInput));
  for (const char* t : {"Aa", "ab", ".*"}) EXPECT_TRUE(find_node(f, t, k7_gui::Role::Button)) << t;
  EXPECT_FALSE(find_node(f, "Refresh files")) << "only on the Files tab";
  rig.d.click_at(middle(find_node(f, "Close panel")->rect));
  rig.settle();
  EXPECT_TRUE(rig.closed);
}

// Fails only for paths ending in "Docs", so the project root still lists normally and the error
// row appears inside an otherwise working tree.
int denied_open(const char* path, int flags, unsigned mode) {
  if (std::string_view(path).ends_with("Docs")) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, static_cast<mode_t>(mode));
}

TEST(files_panel, AnUnlistableFolderShowsOneLabel) {
  PanelRig rig;
  // Static because the panel keeps its address: rig is declared first and so destroyed last, and a
  // plain local would be gone before it.
  static platform::FileCalls calls = platform::FileCalls::system();
  calls.open = denied_open;
  rig.files.seams.calls = &calls;
  // Expands the folder directly in the set instead of by a click, so the first rows built already
  // need its listing.
  rig.files.expanded.insert((rig.dir / "Docs").native());
  auto f = rig.settle();
  const auto* error = find_node(f, "Cannot list folder: Permission denied");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->role, k7_gui::Role::Label);
  rig.d.click_at(middle(error->rect));
  rig.settle();
  EXPECT_FALSE(rig.files.viewer) << "the error row opens nothing";
}

TEST(files_panel, DismissingTheMessageKeepsTheBusyHint) {
  PanelRig rig;
  rig.files.transfer_message = "x.txt: Only regular files can be transferred";
  // Stands in for a running job: with tx alive and nothing sent, the transfer stays pending
  // through every frame until the end of the test.
  auto [tx, rx] = platform::make_channel<k7_files::TransferOutcome>();
  rig.files.transfer = std::move(rx);
  auto f = rig.settle();
  const auto* x = find_node(f, "×", k7_gui::Role::Button);
  ASSERT_TRUE(x);
  rig.d.click_at(middle(x->rect));
  f = rig.settle();
  EXPECT_FALSE(rig.files.transfer_message);
  EXPECT_TRUE(rig.files.transfer) << "the transfer still runs";
  EXPECT_FALSE(find_node(f, "×"));
  tx.send({});
}

TEST(files_panel, SystemDropOnAFolderCopiesAndATreeRowDroppedOnTheCentreAttaches) {
  PanelRig rig;
  ScratchDir outside("k7-panel-drop");
  write_bytes(outside / "new.txt", "n");
  auto f = rig.settle();
  // Copied by value, since the node it comes from belongs to f.
  const k7_gui::Rect docs = find_node(f, "Docs")->rect;
  // The hover and the pointer position get a frame of their own before the drop, so the panel
  // already knows which folder lies under the pointer.
  rig.d.push(k7_gui::FileHoverEvent{true});
  rig.d.move_to(middle(docs));
  rig.frame();
  rig.d.push(k7_gui::FileDropEvent{(outside / "new.txt").string()});
  rig.frame();
  // Only frame() lets the panel pick up the finished job, so the loop has to draw while it waits.
  // It gives up after 300 sleeps of 10 ms, about 3 s.
  for (int i = 0; i < 300 && rig.files.transfer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rig.frame();
  }
  EXPECT_EQ(k7_testing::read_bytes(rig.dir / "Docs/new.txt"), "n");
  EXPECT_FALSE(rig.files.transfer_message);
  // A file row dragged out of the panel and released over the centre.
  f = rig.settle();
  const k7_gui::Rect main_rs = find_node(f, "main.rs")->rect;
  rig.d.move_to(middle(main_rs));
  rig.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  rig.frame();
  // A first move of 30 pixels with the button held turns the press into a drag before the pointer
  // jumps away from the row.
  rig.d.move_to({middle(main_rs).x, middle(main_rs).y + 30});
  rig.frame();
  // y = 580 lies within the centre's strip of 500 to 640, outside the panel's child window.
  rig.d.move_to({160, 580});
  rig.frame();
  rig.frame();
  rig.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  rig.frame();
  // Comparing the whole list also shows that the earlier drop on Docs did not reach the centre as
  // well.
  EXPECT_EQ(rig.centre_drops, std::vector<std::string>{(rig.dir / "main.rs").string()});
  EXPECT_TRUE(fs::exists(rig.dir / "main.rs")) << "nothing moved";
}

}  // namespace
