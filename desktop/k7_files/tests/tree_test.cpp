// The project tree on scratch folders: listing rules, rows, re-validation,
// expansion and opening.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/k7_files/files.hpp"
#include "gui/k7_gui/headless.hpp"
#include "platform/log.hpp"
#include "testing/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using k7_testing::ScratchDir;
using k7_testing::write_bytes;
using namespace std::chrono_literals;

// Marks folders with a trailing "/", so one list of strings checks names, order and kind together.
std::vector<std::string> names(const k7_files::Entries& entries) {
  std::vector<std::string> out;
  for (const auto& e : *entries) out.push_back(e.is_dir ? e.name + "/" : e.name);
  return out;
}

// Indents by two spaces per level, so a row at depth 2 reads "    b.rs" and the expected lists
// show the nesting.
std::vector<std::string> row_names(const k7_files::FilesPanel& p) {
  std::vector<std::string> out;
  for (const auto& r : p.rows) out.push_back(std::string(r.depth * 2, ' ') + r.entry().name);
  return out;
}

// A panel over `root` with a fake clock.
struct TreeRig {
  // Time moves only when a test calls advance, so the staleness limit can be tested to the
  // millisecond without sleeping.
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  k7_files::FilesPanel panel;
  explicit TreeRig(const fs::path& root) {
    // Set before the project root, so the panel already has the fake clock when it starts on the
    // folder.
    panel.clock = clock;
    panel.set_project_root(root.native());
  }
};

TEST(files_tree, ListingRules) {
  ScratchDir d("k7-tree");
  for (const char* dir : {"node_modules", ".git", "A", "sub/node_modules", "Target"}) fs::create_directories(d / dir);
  for (const char* f : {"target", "b.txt", "a.txt", ".env", "target2", "Readme", "sub/target", "sub/x"})
    write_bytes(d / f, "x");
  fs::create_directory_symlink(d / "A", d / "link-to-A");
  const auto top = names(k7_files::list_folder(d.path()));
  // node_modules, .git and target are left out by exact name, while "Target", "target2" and .env
  // stay. Folders come first, and case is ignored in the order: by bytes, "Readme" would precede
  // "a.txt". The link to a folder has no slash and sorts among the files, so it is not treated as
  // a folder.
  EXPECT_EQ(top, (std::vector<std::string>{"A/", "sub/", "Target/", ".env", "a.txt", "b.txt", "link-to-A", "Readme", "target2"}));
  // The same names are left out below the root too.
  EXPECT_EQ(names(k7_files::list_folder(d / "sub")), (std::vector<std::string>{"x"}));
}

// "Readme" and "readme" are equal when case is ignored, so the sort has to be stable. The expected
// order is read from the directory itself because the file system decides it.
TEST(files_tree, EqualKeysKeepTheListingOrder) {
  ScratchDir d("k7-tree-order");
  write_bytes(d / "Readme", "1");
  write_bytes(d / "readme", "2");
  const auto raw = platform::list_directory(d.path());
  ASSERT_TRUE(raw);
  std::vector<std::string> listed;
  for (const auto& e : *raw) listed.push_back(e.name);
  EXPECT_EQ(names(k7_files::list_folder(d.path())), listed);
}

TEST(files_tree, NonUtf8NamesAreShownWithReplacementCharacters) {
  ScratchDir d("k7-tree-bytes");
  // The byte 0xff cannot occur in valid UTF-8. It is shown as U+FFFD, the three bytes EF BF BD,
  // while the path must keep the original byte or the file could not be opened.
  write_bytes(d / std::string("bad\xff.txt"), "x");
  const auto entries = k7_files::list_folder(d.path());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ((*entries)[0].path.filename().native(), std::string("bad\xff.txt")) << "the path keeps the bytes";
}

// Refuses every open, so even the listed folder itself cannot be read.
int eacces_open(const char*, int, unsigned) {
  errno = EACCES;
  return -1;
}

TEST(files_tree, UnlistableFolderIsOneLabelThatOpensNothing) {
  ScratchDir d("k7-tree-eacces");
  platform::FileCalls calls = platform::FileCalls::system();
  calls.open = eacces_open;
  const auto entries = k7_files::list_folder(d.path(), calls);
  ASSERT_EQ(entries->size(), 1u);
  // A reference into the shared listing; entries has to stay alive while it is used.
  const k7_files::TreeEntry& e = (*entries)[0];
  EXPECT_EQ(e.name, "Cannot list folder: Permission denied");
  EXPECT_TRUE(e.is_error);
  EXPECT_FALSE(e.is_dir);
  // Its path never reaches the system.
  EXPECT_EQ(platform::file_info(e.path, false).error(), platform::nul_in_path_error());
  // A path with a NUL byte cannot name a file, so the error row fails in the path check even if
  // something tries to open it.
  EXPECT_EQ(platform::OpenFile::open_for_reading(e.path).error().message(), "path contains a NUL byte");
}

TEST(files_tree, RowsFollowExpansionAndCollapseKeepsInnerState) {
  ScratchDir d("k7-tree-rows");
  fs::create_directories(d / "src/ui");
  write_bytes(d / "src/ui/b.rs", "x");
  write_bytes(d / "src/main.rs", "x");
  write_bytes(d / "top.md", "x");
  TreeRig rig(d.path());
  rig.panel.update_rows();
  EXPECT_EQ(row_names(rig.panel), (std::vector<std::string>{"src", "top.md"}));
  // expanded holds full native paths, not names, so the inner folder needs an entry of its own.
  rig.panel.expanded.insert((d / "src").native());
  rig.panel.expanded.insert((d / "src/ui").native());
  // The test changes the set behind the panel's back, so it must mark the rows dirty itself;
  // otherwise update_rows could keep the old ones.
  rig.panel.rows_dirty = true;
  rig.panel.update_rows();
  EXPECT_EQ(row_names(rig.panel), (std::vector<std::string>{"src", "  ui", "    b.rs", "  main.rs", "top.md"}));
  // Only src is removed. The entry for src/ui stays in the set but has no effect while its parent
  // is collapsed, which is why both levels return later.
  rig.panel.expanded.erase((d / "src").native());
  rig.panel.rows_dirty = true;
  rig.panel.update_rows();
  EXPECT_EQ(row_names(rig.panel), (std::vector<std::string>{"src", "top.md"}));
  rig.panel.expanded.insert((d / "src").native());
  rig.panel.rows_dirty = true;
  rig.panel.update_rows();
  EXPECT_EQ(rig.panel.rows.size(), 5u) << "the inner folder opens again";
}

// The limit counts from the last refresh, not from the first listing. The clock goes to 3.01 s,
// where a check finds nothing new and restarts the interval, then 2.99 s further, which is still
// too early, and 0.02 s more, which passes the limit.
TEST(files_tree, RevalidationAfterThreeSecondsOnly) {
  ScratchDir d("k7-tree-stale");
  fs::create_directories(d / "src");
  write_bytes(d / "src/a.rs", "x");
  TreeRig rig(d.path());
  rig.panel.expanded.insert((d / "src").native());
  rig.panel.update_rows();
  ASSERT_EQ(rig.panel.rows.size(), 2u);
  // The address identifies the listing: if it is unchanged, the cached one is still in use.
  const auto* first_rows = rig.panel.rows.front().entries.get();
  // A content edit: the folder's time stays, nothing is rebuilt.
  rig.clock->advance(3010ms);
  write_bytes(d / "src/a.rs", "changed");
  // 3.01 s have passed, so the folder is really checked; false means that its time had not
  // changed, not that it was too early to look.
  EXPECT_FALSE(rig.panel.refresh_stale_listings(rig.panel.root));
  EXPECT_EQ(rig.panel.rows.front().entries.get(), first_rows);
  // A new file: seen only strictly after 3 s from the last refresh.
  write_bytes(d / "src/b.rs", "x");
  // Make sure the folder's time moves even on coarse clocks.
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "src").c_str(), later, 0), 0);
  rig.clock->advance(2990ms);
  rig.panel.update_rows();
  EXPECT_EQ(rig.panel.rows.size(), 2u) << "2.99 s: still cached";
  rig.clock->advance(20ms);
  rig.panel.update_rows();
  EXPECT_EQ(rig.panel.rows.size(), 3u) << "3.01 s: listed again";
}

TEST(files_tree, OpenFileExpandsAncestorsAndTheSameFileChangesOnlyTheLine) {
  ScratchDir d("k7-tree-open");
  fs::create_directories(d / "src/ui");
  write_bytes(d / "src/ui/view.rs", "x");
  k7_gui::HeadlessDriver driver;
  TreeRig rig(d.path());
  rig.panel.update_rows();
  // Opening by path must work while the tree is still collapsed, so each folder between the root
  // and the file is added to expanded.
  rig.panel.open_file(driver.gui(), d / "src/ui/view.rs", 9);
  EXPECT_TRUE(rig.panel.expanded.contains((d / "src").native()));
  EXPECT_TRUE(rig.panel.expanded.contains((d / "src/ui").native()));
  EXPECT_TRUE(rig.panel.rows_dirty);
  ASSERT_TRUE(rig.panel.viewer);
  EXPECT_EQ(rig.panel.viewer->target_line, 9u);
  EXPECT_TRUE(rig.panel.viewer->show_source);
  // Turned off by hand so that the second open has something to restore: asking for a line needs
  // the source view, as a rendered view has no such lines.
  rig.panel.viewer->show_source = false;
  rig.panel.viewer->palette.text = k7_gui::Color::from_rgb(1, 2, 3);  // a mark: the viewer is kept
  rig.panel.open_file(driver.gui(), d / "src/ui/view.rs", 30);
  // A viewer that already exists gets the line as pending_line instead of being built anew with a
  // target_line.
  EXPECT_EQ(rig.panel.viewer->pending_line, 30u);
  EXPECT_TRUE(rig.panel.viewer->show_source);
  EXPECT_EQ(rig.panel.viewer->palette.text, k7_gui::Color::from_rgb(1, 2, 3));
  // The same root keeps everything; another empties the panel.
  rig.panel.set_project_root(d.path().native());
  EXPECT_TRUE(rig.panel.viewer);
  // The folder need not exist; a different root is enough to drop the viewer and the expanded set.
  rig.panel.set_project_root("/elsewhere");
  EXPECT_FALSE(rig.panel.viewer);
  EXPECT_TRUE(rig.panel.expanded.empty());
  EXPECT_TRUE(rig.panel.rows_dirty);
}

// An empty folder gives no rows at all, unlike one that cannot be listed, which gives a single
// error row.
TEST(files_tree, EmptyFolderHasNoRows) {
  ScratchDir d("k7-tree-empty");
  TreeRig rig(d.path());
  rig.panel.update_rows();
  EXPECT_TRUE(rig.panel.rows.empty());
}

}  // namespace
