/*
 * Exercises the tool details view in three layers: the cache of pretty-printed tool inputs, the
 * body drawn from it, and the window around that body. refresh_tool_details fills the cache from a
 * message's live parts, and tool_details_body then takes the cached text together with the same
 * parts, so the refresh has to come before the drawing. The drawing tests run real frames through
 * a headless driver and judge the result by its accessibility nodes alone.
 */
#include "desktop/k7_app/tool_details.hpp"

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "gui/k7_gui/headless.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

// Builds a finished call: its status follows from `error`, failed when one is given and completed
// otherwise. Each JSON argument must parse, because the results are dereferenced without a check.
k7_engine::AssistantPart tool(std::string id, std::string input, std::string metadata,
                              std::vector<std::string> content, std::optional<std::string> error) {
  k7_engine::ToolCall call;
  call.id = std::move(id);
  call.name = "read";
  // Has to read `error` before it is moved into the state below.
  call.state.status = error ? k7_engine::ToolCallStatus::error : k7_engine::ToolCallStatus::completed;
  call.state.input = *k7_json::parse_json(input);
  call.state.metadata = *k7_json::parse_json(metadata);
  for (const auto& c : content) call.state.content.push_back(*k7_json::parse_json(c));
  call.state.error = std::move(error);
  return k7_engine::ToolPart{k7_engine::Boxed<k7_engine::ToolCall>(std::move(call))};
}

// The key is the message id together with the revision: the same pair returns false, and a change
// of either one rebuilds.
TEST(ToolDetails, TheCacheIsBuiltOnlyForANewMessageOrRevision) {
  k7_timeline::LiveParts parts;
  // Only the tool part gets a cache entry, so the text part before it does not count towards the
  // size of 1 expected below.
  parts["msg_1"] = {k7_engine::TextPart{"hi"}, tool("c1", R"({"a":[1]})", R"({})", {}, std::nullopt)};
  ToolDetailsCache cache;
  EXPECT_TRUE(refresh_tool_details(cache, "msg_1", 3, parts));
  EXPECT_FALSE(refresh_tool_details(cache, "msg_1", 3, parts));
  EXPECT_TRUE(refresh_tool_details(cache, "msg_1", 4, parts));
  EXPECT_TRUE(refresh_tool_details(cache, "msg_2", 4, parts));
  EXPECT_EQ(cache.builds, 3u);
  EXPECT_TRUE(cache.pretty.empty()) << "no parts for msg_2";
  refresh_tool_details(cache, "msg_1", 5, parts);
  ASSERT_EQ(cache.pretty.size(), 1u);
  EXPECT_EQ(cache.pretty[0].first, "{\n  \"a\": [\n    1\n  ]\n}");
}

TEST(ToolDetails, SectionsInOrder) {
  k7_timeline::LiveParts parts;
  // "/a" is expected before "/b" although the JSON has them the other way round, and the number
  // under "filepath" yields no row.
  parts["msg_1"] = {tool("c1", R"({"filePath":"/b","path":"/a","filepath":7})", R"({"output":"done"})",
                         {R"({"type":"image","data":1})", R"({"text":"plain"})"}, "boom")};
  ToolDetailsCache cache;
  refresh_tool_details(cache, "msg_1", 1, parts);
  k7_gui::HeadlessDriver d({.size = {600, 900}, .nodes = true});
  fonts::install_fonts(d.gui());
  d.gui().set_nodes_enabled(true);
  auto values = [&](bool busy) {
    k7_gui::FrameOutput out;
    // Each frame overwrites `out`, so only the nodes of the third are read.
    for (int i = 0; i < 3; ++i)
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        k7_gui::fullscreen_window("details", [&] {
          k7_gui::Region region = k7_gui::current_region(ctx);
          tool_details_body(region, busy, parts, "msg_1", cache.pretty);
        });
      });
    std::vector<std::string> v;
    for (const auto& n : out.nodes)
      if (n.role == k7_gui::Role::Label || n.role == k7_gui::Role::Button) v.push_back(n.label + n.value);
    return v;
  };
  const std::vector<std::string> want = {"read · error",
                                         "/a",
                                         "/b",
                                         "Input",
                                         cache.pretty[0].first,
                                         "boom",
                                         "Output",
                                         "done",
                                         R"({"type":"image","data":1})",
                                         "plain",
                                         "Metadata · c1"};
  EXPECT_EQ(values(false), want);
  // While busy, the loading line replaces the whole body, even though parts and cache are filled.
  EXPECT_EQ(values(true), std::vector<std::string>{"Loading tool details…"});
}

TEST(ToolDetails, ClosingTheWindowClearsTheTarget) {
  testing_support::Harness h;
  App& app = *h.app;
  app.timeline_request = "msg_1";
  k7_gui::HeadlessDriver& d = h.driver;
  fonts::install_fonts(d.gui());
  d.gui().set_nodes_enabled(true);
  k7_gui::FrameOutput out;
  auto run = [&] {
    for (int i = 0; i < 4; ++i)
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        tool_details_window(ctx, app);
      });
  };
  run();
  // Points into out.nodes, so it may be used only until the next run() replaces `out`.
  const k7_gui::AccessNode* close = nullptr;
  bool window = false;
  for (const auto& n : out.nodes) {
    if (n.role == k7_gui::Role::Button && n.label == "Close window") close = &n;
    window |= n.role == k7_gui::Role::Window && n.label == "Tool details";
  }
  EXPECT_TRUE(window);
  ASSERT_NE(close, nullptr);
  d.click_at({(close->rect.left + close->rect.right) / 2, (close->rect.top + close->rect.bottom) / 2});
  run();
  EXPECT_FALSE(app.timeline_request.has_value());
}

}  // namespace
}  // namespace k7_app
