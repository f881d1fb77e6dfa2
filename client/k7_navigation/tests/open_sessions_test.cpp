/*
 * Checks the list and the current marker of OpenSessions together after each kind of change, since
 * a change to one must leave the other consistent. Most cases start from a state built by
 * restore() through a small helper, so they also rely on its rules for repeats and for the
 * selection.
 */
#include "client/k7_navigation/open_sessions.hpp"

#include <gtest/gtest.h>

namespace k7_navigation {
namespace {

using Ids = std::vector<std::string>;

// Without `current` the first id becomes current, so a non-empty list with no current id cannot be
// built this way.
OpenSessions with(const Ids& ids, std::optional<std::string> current) {
  OpenSessions s;
  s.restore(ids, std::move(current));
  return s;
}

TEST(OpenSessions, OpenAppendsOnceAndMovesOnlyTheMarker) {
  OpenSessions s;
  EXPECT_TRUE(s.open("a"));
  EXPECT_TRUE(s.open("b"));
  EXPECT_FALSE(s.open("b"));  // already current: no change
  EXPECT_TRUE(s.open("a"));   // listed: only the marker moves
  EXPECT_EQ(s.ids(), (Ids{"a", "b"}));
  EXPECT_EQ(s.current(), "a");
}

struct CloseRow {
  Ids ids;
  std::optional<std::string> current;
  std::string closed;
  bool result;
  Ids ids_after;
  std::optional<std::string> current_after;
};

// Each row starts from a fresh object, so no row depends on an earlier one. The trace adds the
// closed id to a failure message, which tells the rows apart only in part, as some close the same
// id.
TEST(OpenSessions, CloseTable) {
  const std::vector<CloseRow> rows = {
      {{"a", "b", "c"}, "b", "b", true, {"a", "c"}, "c"},  // right neighbour
      {{"a", "b", "c"}, "c", "c", true, {"a", "b"}, "b"},  // last: left neighbour
      {{"a"}, "a", "a", true, {}, std::nullopt},           // only entry
      {{"a", "b", "c"}, "a", "c", true, {"a", "b"}, "a"},  // not current: stays
      {{"a", "b"}, "a", "z", false, {"a", "b"}, "a"},      // unknown
      {{}, std::nullopt, "a", false, {}, std::nullopt},    // empty list
  };
  for (const CloseRow& row : rows) {
    OpenSessions s = with(row.ids, row.current);
    SCOPED_TRACE(row.closed);
    EXPECT_EQ(s.close(row.closed), row.result);
    EXPECT_EQ(s.ids(), row.ids_after);
    EXPECT_EQ(s.current(), row.current_after);
  }
}

TEST(OpenSessions, RemoveIsClose) {
  OpenSessions s = with({"a", "b", "c"}, "b");
  EXPECT_TRUE(s.remove("b"));
  EXPECT_EQ(s.current(), "c");
}

// The second "a" is dropped, and "d", which is not in the list, is appended by the selection.
TEST(OpenSessions, RestoreDropsRepeatsAndAppendsTheSelection) {
  OpenSessions s = with({"a", "b", "a"}, "d");
  EXPECT_EQ(s.ids(), (Ids{"a", "b", "d"}));
  EXPECT_EQ(s.current(), "d");

  s = with({"x", "y"}, std::nullopt);
  EXPECT_EQ(s.current(), "x");

  s = with({}, std::nullopt);
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(s.current());
}

// "a" was open before, yet it ends up after "c": the old list is gone and the selection appends it
// anew.
TEST(OpenSessions, RestoreReplacesWhatWasOpen) {
  OpenSessions s = with({"a", "b"}, "b");
  s.restore({"c"}, "a");
  EXPECT_EQ(s.ids(), (Ids{"c", "a"}));
  EXPECT_EQ(s.current(), "a");
  s.clear();
  EXPECT_TRUE(s.ids().empty());
  EXPECT_FALSE(s.current());
}

}  // namespace
}  // namespace k7_navigation
