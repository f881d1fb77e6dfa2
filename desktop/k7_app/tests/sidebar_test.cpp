/*
 * Checks the arithmetic behind the sidebar's session list, and the project's display name, without
 * drawing anything. session_list_page turns a session count, a height, an offset and an index to
 * reveal into a page. more_sessions_offset takes that page and gives the offset for the next call,
 * so the two run in turn as clicks would. The heights come from room_for, which must use the same
 * spacing that is passed to session_list_page.
 */
#include "desktop/k7_app/sidebar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace k7_app;

constexpr float kSpacing = 4.0f;
// The height that holds exactly `rows` rows.
float room_for(std::size_t rows) { return rows * kSessionRowHeight + (rows - 1) * kSpacing; }

TEST(k7_sidebar, PagingThroughThirtySessions) {
  const std::size_t n = 30;
  // Ten rows fit, but thirty sessions need "Altre...", which takes one of them and leaves nine
  // visible.
  SessionListPage page = session_list_page(n, room_for(10), kSpacing, 0, std::nullopt);
  EXPECT_EQ(page.fit, 10u);
  EXPECT_EQ(page.visible, 9u);
  EXPECT_EQ(page.end, 9u);
  EXPECT_TRUE(page.more);

  // Each click on "Altre..." pages on by `fit`, stopping at n − visible.
  std::vector<std::size_t> offsets, ends;
  std::size_t offset = 0;
  // The bound of four is one click more than needed, so a page that still reported more would show
  // up as a fourth entry.
  for (int click = 0; click < 4 && page.more; ++click) {
    offset = more_sessions_offset(n, page);
    // The end is the offset plus nine: 10 gives 19 and 20 gives 29. The third click would reach 30
    // but stops at 30 - 9 = 21, which ends at 30.
    page = session_list_page(n, room_for(10), kSpacing, offset, std::nullopt);
    offsets.push_back(page.offset);
    ends.push_back(page.end);
  }
  EXPECT_EQ(offsets, (std::vector<std::size_t>{10, 20, 21}));
  EXPECT_EQ(ends, (std::vector<std::size_t>{19, 29, 30}));
  EXPECT_FALSE(page.more);
}

TEST(k7_sidebar, PageShapes) {
  struct Row {
    std::size_t n;
    float height;
    std::size_t offset;
    std::optional<std::size_t> revealed;
    std::size_t visible, want_offset, end;
    bool more;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // To reveal index 14 the page must end at 15, so nine visible rows give the offset 15 - 9 = 6.
  for (const Row& r : {
           Row{5, room_for(1), 0, std::nullopt, 1, 0, 1, true},       // one row of room
           Row{30, room_for(10), 0, 14, 9, 6, 15, true},              // reveal of index 14
           Row{30, room_for(10), 6, 3, 9, 6, 15, true},               // revealing above never lowers it
           Row{30, room_for(10), 0, 99, 9, 0, 9, true},               // an index past the list
           Row{10, room_for(10), 0, std::nullopt, 10, 0, 10, false},  // all fit: no "Altre..."
           Row{0, room_for(10), 0, std::nullopt, 0, 0, 0, false},     // no sessions
           Row{100000, room_for(10), 0, std::nullopt, 9, 0, 9, true},
           Row{5, -50, 0, std::nullopt, 1, 0, 1, true},  // no room: still one row
           Row{5, nan, 0, std::nullopt, 1, 0, 1, true},
           Row{5, 1e30f, 0, std::nullopt, 5, 0, 5, false},
       }) {
    const SessionListPage page = session_list_page(r.n, r.height, kSpacing, r.offset, r.revealed);
    EXPECT_EQ(page.visible, r.visible) << r.n << " " << r.height;
    EXPECT_EQ(page.offset, r.want_offset) << r.n << " " << r.height;
    EXPECT_EQ(page.end, r.end) << r.n << " " << r.height;
    EXPECT_EQ(page.more, r.more) << r.n << " " << r.height;
  }
}

TEST(k7_sidebar, ProjectDisplayName) {
  struct Row {
    const char* dir;
    const char* want;
  };
  // A root or a bare drive has no folder name and falls back to "Project". So do bytes that are
  // not valid UTF-8, including the overlong form \xc0\xaf, while a valid two-byte letter is kept.
  for (const Row& r : {Row{"/work/quill", "quill"}, Row{"/work/quill/", "quill"}, Row{"/", "Project"},
                       Row{"", "Project"}, Row{"C:\\", "Project"}, Row{"C:", "Project"},
                       Row{"/tmp/\xff\xfe", "Project"}, Row{"/tmp/caf\xc3\xa9", "caf\xc3\xa9"},
                       Row{"/tmp/\xc0\xaf", "Project"}})
    EXPECT_EQ(project_display_name(r.dir), r.want) << r.dir;
}

}  // namespace
