// The session layout snapshot as the UI trace writes it: key order, half
// point rounding, shortened ids, roles looked up by the whole id, the
// optimistic prompt, null activity, and NaN written as null.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/layout_snapshot.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using testing_support::Harness;

// Fills an App's timeline by hand, turns its layout into JSON and compares the whole text, so a
// changed key, order or rounding fails. The message list supplies the roles and the timeline
// supplies the rows and their geometry; the two are joined by message id. The last test leaves the
// fixture aside and feeds single rows straight to the row writer.
k7_engine::EngineMessage message_of_type(std::string id, k7_engine::MessageType type) {
  k7_engine::EngineMessage m;
  m.id = std::move(id);
  m.type = type;
  return m;
}

struct SnapshotCase {
  Harness h;
  SnapshotCase() {
    App& app = *h.app;
    app.messages = {message_of_type("msg_000001aaaaaa", k7_engine::MessageType::user),
                    message_of_type("msg_000002bbbbbb", k7_engine::MessageType::assistant)};
    // The third id is not in app.messages and its height is never set, so its row gets role null,
    // height 120 and measured false.
    std::vector<document::TimelineMessage> rows = {
        document::TimelineMessage::Plain{"msg_000001aaaaaa", "hi"},
        document::TimelineMessage::Plain{"msg_000002bbbbbb", "hello"},
        document::TimelineMessage::Plain{"gone", "removed from the list"},
    };
    document::Timeline& t = app.timeline_view.timeline;
    t = document::Timeline(std::move(rows));
    t.set_row_height(0, 80.26f);
    t.set_row_height(1, 200.0f);
    t.window_end = 3;
    t.rendered_rows = 3;
    t.viewport_top = 40.0f;
    t.scroll_offset = 40.0f;
    t.bottom_space = 64.0f;
    t.timeline_rect = {100.0f, 48.0f, 800.0f, 699.74f};
    t.follow_bottom = true;
  }
};

TEST(layout_snapshot, GoldenJson) {
  SnapshotCase c;
  c.h.app->provisional_message_id = "gone";
  const k7_gui::Rect composer{100.0f, 700.26f, 800.0f, 812.74f};
  // Row tops are viewport top minus scroll plus the heights above: 48 - 40 = 8, then 8 + 80.26 =
  // 88.26, written as 88.5. Content is 80.26 + 200 + 120 + 64 = 464.26, written as 464.5. The
  // composer height is rounded from the raw difference, 812.74 - 700.26 = 112.48, which gives
  // 112.5; subtracting the rounded edges would give 112.
  EXPECT_EQ(k7_json::to_json_text(session_layout_snapshot(*c.h.app, composer, std::string("Thinking\u2026"))),
            R"({"composer":{"top":700.5,"height":112.5},"viewport":{"top":48.0,"bottom":699.5},"scroll":40.0,)"
            R"("content":464.5,"followBottom":true,"activity":"Thinking…","rows":[)"
            R"({"id":"aaaaaa","role":"user","optimistic":false,"top":8.0,"height":80.5,"measured":true},)"
            R"({"id":"bbbbbb","role":"assistant","optimistic":false,"top":88.5,"height":200.0,"measured":true},)"
            R"({"id":"gone","role":null,"optimistic":true,"top":288.5,"height":120.0,"measured":false}]})");
}

TEST(layout_snapshot, NoActivityAndNonFiniteNumbers) {
  SnapshotCase c;
  document::Timeline& t = c.h.app->timeline_view.timeline;
  t.scroll_offset = std::numeric_limits<float>::quiet_NaN();
  t.timeline_rect.bottom = std::numeric_limits<float>::infinity();
  // An empty window leaves no rows in the output, yet content stays 464.5 because it covers the
  // whole timeline.
  t.window_end = 0;
  t.rendered_rows = 0;
  t.follow_bottom = false;
  const k7_gui::Rect composer{0.0f, 10.0f, 10.0f, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(k7_json::to_json_text(session_layout_snapshot(*c.h.app, composer, std::nullopt)),
            R"({"composer":{"top":10.0,"height":null},"viewport":{"top":48.0,"bottom":null},"scroll":null,)"
            R"("content":464.5,"followBottom":false,"activity":null,"rows":[]})");
}

TEST(layout_snapshot, RowIdsKeepTheirLastSixCharacters) {
  Harness h;
  // Six is counted in characters, not bytes: the fourth id is an x and six two-byte characters,
  // and only the x is dropped. Ids of six characters or fewer stay whole.
  const struct {
    std::string id;
    std::string shown;
  } cases[] = {{"abc", "abc"}, {"abcdef", "abcdef"}, {"msg_0123456789", "456789"}, {"x\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}, {"", ""}};
  for (const auto& c : cases) {
    const document::VisibleRow row{c.id, 0.0f, 1.0f, false};
    const auto json = layout_row_json(*h.app, 0.0f, row);
    EXPECT_EQ(k7_json::to_json_text(json),
              R"({"id":")" + c.shown + R"(","role":null,"optimistic":false,"top":0.0,"height":1.0,"measured":false})")
        << c.id;
  }
}

}  // namespace
}  // namespace k7_app
