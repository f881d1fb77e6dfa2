// The context inspector's window drawn headless: its states (no session,
// pending with the spinner, an error, nothing captured, a capture), the
// filter opening the matching sections, Refresh, Copy and the close button.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/context_inspector.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_timeline {
namespace {

using k7_gui::Role;
using Reply = k7_engine::EngineUpdate::ContextSnapshot;

// The filter test depends on these words: "flaky" occurs in one message body only, and "tool" only
// in the titles of the last two sections.
constexpr char kCapture[] =
    R"({"model":"m-1","requestID":"req_9","capturedAt":1700000000000,)"
    R"("system":[{"role":"system","content":"Be brief"}],)"
    R"("messages":[{"role":"user","content":"Find the flaky test"},{"role":"assistant","content":"Looking"}],)"
    R"("tools":[{"name":"bash","description":"Runs a shell command"}],"toolChoice":"auto"})";

// Runs one inspector in a headless window and keeps the output of the latest frame. Tests change
// `inspector` or push events, call settle(), then look things up in `out`.
struct InspectorRig {
  // The lookups below read the frame's nodes, so node output has to be switched on.
  k7_gui::HeadlessDriver d{{.size = {1200, 900}, .nodes = true}};
  ContextInspector inspector;
  bool refreshed = false;
  k7_gui::FrameOutput out;

  InspectorRig() {
    fonts::install_fonts(d.gui());
    d.gui().viewport().focused = true;
    inspector.open = true;
  }
  // Draws several frames so that pushed events and the layout changes they cause show up in `out`.
  // The refresh request is cleared first and then collected over all six frames, because a click
  // reported in an early frame would be lost if only the last one counted.
  const k7_gui::FrameOutput& settle() {
    refreshed = false;
    for (int i = 0; i < 6; ++i) {
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        refreshed |= inspector.show(ctx);
      });
    }
    return out;
  }
  // Returns the first exact match, or null. The pointer leads into `out.nodes`, which the next
  // settle() replaces, so look the node up again afterwards. The role matters: an open section's
  // button and its text field carry the same label.
  const k7_gui::AccessNode* node(Role role, std::string_view label) const {
    for (const auto& n : out.nodes)
      if (n.role == role && n.label == label) return &n;
    return nullptr;
  }
  // Compares whole labels or values, not parts of them, and ignores the role.
  bool shows(std::string_view text) const {
    return std::any_of(out.nodes.begin(), out.nodes.end(),
                       [&](const auto& n) { return n.label == text || n.value == text; });
  }
  // The labels of the text fields other than the filter. An open section shows its body in a field
  // labelled with its title, so this lists the open sections in order.
  std::vector<std::string> editors() const {
    std::vector<std::string> v;
    for (const auto& n : out.nodes)
      if (n.role == Role::TextInput && n.label != kInspectorFilterHint) v.push_back(n.label);
    return v;
  }
  void activate(const k7_gui::AccessNode* n) {
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(n, nullptr);
    // The id is copied into the event before settle() replaces the node that `n` points to.
    d.push(k7_gui::ActivateEvent{n->id.value});
    settle();
  }
};

// What the window shows in each state, and which buttons are enabled.
TEST(context_inspector, WindowStates) {
  struct Row {
    const char* name;
    std::optional<std::string> session;
    bool pending;
    std::optional<Reply> reply;
    // `copy_enabled` also says whether the filter field is expected, as both depend on a capture.
    bool refresh_enabled, copy_enabled, spinner;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> hidden;
  };
  const std::vector<Row> rows = {
      {"no session", std::nullopt, false, std::nullopt, false, false, false,
       {kInspectorAbout, kInspectorSensitive, kInspectorNoSession}, {kInspectorNothingCaptured}},
      {"pending", "ses_1", true, std::nullopt, false, false, true,
       {"\tSession: ses_1"}, {kInspectorNoSession, kInspectorNothingCaptured}},
      {"an error", "ses_1", false, Reply{"ses_1", std::unexpected(std::string("Capture expired"))}, true, false,
       false, {"\tSession: ses_1", "Capture expired"}, {kInspectorNothingCaptured}},
      {"not JSON", "ses_1", false, Reply{"ses_1", std::optional<std::string>("{oops")}, true, false, false,
       {kInvalidContextSnapshotText}, {kInspectorNothingCaptured}},
      {"nothing captured", "ses_1", false, Reply{"ses_1", std::optional<std::string>()}, true, false, false,
       {kInspectorNothingCaptured}, {}},
      {"a capture", "ses_1", false, Reply{"ses_1", std::optional<std::string>(kCapture)}, true, true, false,
       {"Model: \"m-1\" \u00b7 Request: \"req_9\" \u00b7 Captured at: 1700000000000 (Unix ms)",
        "Messages 1 user", "Messages 2 assistant", "Tool choice"},
       {kInspectorNothingCaptured}},
  };
  for (const Row& row : rows) {
    InspectorRig r;
    // The session comes before the reply, which would otherwise be ignored, and `pending` after
    // it, since parsing clears that flag.
    r.inspector.session = row.session;
    if (row.reply) parse_context_snapshot(r.inspector, *row.reply);
    r.inspector.pending = row.pending;
    r.settle();
    ASSERT_NE(r.node(Role::Window, kInspectorTitle), nullptr) << row.name;
    const auto* refresh = r.node(Role::Button, kRefreshContext);
    const auto* copy = r.node(Role::Button, kCopyContextJson);
    ASSERT_NE(refresh, nullptr) << row.name;
    ASSERT_NE(copy, nullptr) << row.name;
    EXPECT_EQ(!refresh->disabled, row.refresh_enabled) << row.name;
    EXPECT_EQ(!copy->disabled, row.copy_enabled) << row.name;
    // The spinner has no label to look for, so it is found by its role alone.
    EXPECT_EQ(std::any_of(r.out.nodes.begin(), r.out.nodes.end(),
                          [](const auto& n) { return n.role == Role::ProgressIndicator; }),
              row.spinner)
        << row.name;
    for (auto text : row.shown) EXPECT_TRUE(r.shows(text)) << row.name << ": " << text;
    for (auto text : row.hidden) EXPECT_FALSE(r.shows(text)) << row.name << ": " << text;
    // The filter and the sections come only with a capture; sections start closed.
    EXPECT_EQ(r.node(Role::TextInput, kInspectorFilterHint) != nullptr, row.copy_enabled) << row.name;
    EXPECT_TRUE(r.editors().empty()) << row.name;
  }
}

TEST(context_inspector, FilterShowsMatchingSectionsOpen) {
  InspectorRig r;
  r.inspector.session = "ses_1";
  parse_context_snapshot(r.inspector, Reply{"ses_1", std::optional<std::string>(kCapture)});
  r.settle();
  const auto* section = r.node(Role::Button, "Messages 1 user");
  ASSERT_NE(section, nullptr);
  // A missing toggle state counts as open and fails too, so the button must report that it is
  // closed.
  EXPECT_FALSE(section->toggled.value_or(true));

  // Matches only inside one body, whatever the case.
  r.inspector.filter = "FLAKY";
  r.settle();
  // The match opens without a click, and the sections that don't match disappear altogether
  // instead of merely staying closed.
  EXPECT_EQ(r.editors(), std::vector<std::string>{"Messages 1 user"});
  EXPECT_FALSE(r.shows("Messages 2 assistant"));
  EXPECT_FALSE(r.shows("Tool choice"));
  const auto* body = r.node(Role::TextInput, "Messages 1 user");
  ASSERT_NE(body, nullptr);
  // The space after the colon comes from the indented body text; the capture itself has none
  // there.
  EXPECT_NE(body->value.find("\"content\": \"Find the flaky test\""), std::string::npos);

  // A title match.
  r.inspector.filter = "tool";
  r.settle();
  EXPECT_EQ(r.editors(), (std::vector<std::string>{"Tool definitions 1 bash", "Tool choice"}));

  // Cleared: every section again, closed.
  r.inspector.filter.clear();
  r.settle();
  EXPECT_TRUE(r.shows("Messages 2 assistant"));
  EXPECT_TRUE(r.shows("System instructions 1 system"));
  EXPECT_TRUE(r.editors().empty());

  // Opened by hand, a section shows its read-only body, and typing into it
  // changes nothing.
  r.activate(r.node(Role::Button, "Tool choice"));
  ASSERT_EQ(r.editors(), std::vector<std::string>{"Tool choice"});
  // Looked up after the activation, whose frames replaced the earlier nodes.
  const auto* choice = r.node(Role::TextInput, "Tool choice");
  ASSERT_NE(choice, nullptr);
  // Activating the field first directs the typed text to it; without this step the unchanged body
  // would prove nothing.
  r.d.push(k7_gui::ActivateEvent{choice->id.value});
  r.d.push(k7_gui::TextEvent{"xyz"});
  r.settle();
  // The tool choice is the last section, and its body is the JSON string with its quotes.
  EXPECT_EQ(r.inspector.sections.back().body, "\"auto\"");
}

TEST(context_inspector, RefreshCopyAndClose) {
  InspectorRig r;
  r.inspector.session = "ses_1";
  parse_context_snapshot(r.inspector, Reply{"ses_1", std::optional<std::string>(kCapture)});
  r.settle();
  // Merely drawing the window must not ask for a refresh.
  EXPECT_FALSE(r.refreshed);
  r.activate(r.node(Role::Button, kRefreshContext));
  EXPECT_TRUE(r.refreshed);

  r.activate(r.node(Role::Button, kCopyContextJson));
  // Copy gives the capture's raw text, not the indented form shown in the sections.
  EXPECT_EQ(r.d.clipboard(), kCapture);

  // While closed nothing is drawn and nothing is asked.
  r.inspector.open = false;
  // settle() also clears the flag left by the Refresh click, so the last check covers only the
  // closed frames.
  r.settle();
  EXPECT_EQ(r.node(Role::Window, kInspectorTitle), nullptr);
  EXPECT_FALSE(r.refreshed);
}

}  // namespace
}  // namespace k7_timeline
