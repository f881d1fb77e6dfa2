// k7_gui accessibility: what widgets report, the output events raised from
// the reports, and the per-frame node list that the agent mode and the
// self-test read.
//
//   Response r = allocate(ctx, size, Sense::Click);
//   report(ctx, r, [&] { return WidgetInfo{Role::Button, region.enabled, label, selected}; });
//
// `report` builds the information only when it is needed: when an event is
// due (clicked, double/triple clicked, gained focus, changed) or while the
// node list is on for this frame. Events are raised in this order of
// precedence, one per report: clicked; else double-clicked; else
// triple-clicked; else focus gained; else value changed. While the node list
// is on, the widget's node is filled in every case (also in the frame of its
// event, so that a widget never vanishes from the tree when it is clicked).
//
// Events come from every pass of a frame; nodes from the rendered pass only.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/response.hpp"

namespace k7_gui {

class GuiContext;

enum class Role : std::uint8_t {
  Window, Button, Tab, Switch, Label, ProgressIndicator, CheckBox, RadioButton, Slider, TextInput, Image, Group,
  Pane,     // a region of the window (sidebar, header, files, …), labelled with its region name
  Splitter, // a handle that resizes a pane
  Link,     // a link in text: label its text, value its target
  Terminal  // a terminal's screen: label its tab's title
};
// CamelCase name of the role, as the node list writes it ("ProgressIndicator").
std::string_view role_name(Role role);

struct WidgetInfo {
  Role role = Role::Button;
  bool enabled = true;
  std::optional<std::string> label;
  std::optional<bool> selected;  // reported as toggled on or off
  // A Label with only `label` reports that text as its value; a Label with
  // both keeps each in its place.
  std::optional<std::string> value;
};

enum class AccessEventKind : std::uint8_t { Clicked, DoubleClicked, TripleClicked, FocusGained, ValueChanged };
std::string_view event_kind_name(AccessEventKind kind);

struct AccessEvent {
  AccessEventKind kind;
  Id id;
  WidgetInfo info;
};

enum AccessAction : std::uint8_t { kActionNone = 0, kActionClick = 1, kActionFocus = 2 };

struct AccessNode {
  Id id;
  Id parent;  // 0 for the root
  Role role = Role::Label;
  std::string label;  // "" when none
  std::string value;  // "" when none (a Label's text goes here)
  bool disabled = false;
  std::optional<bool> toggled;
  bool selected = false;
  Rect rect;
  // The clip rectangle in effect where the widget reported (its window's);
  // none for nodes made outside any window.
  std::optional<Rect> clip;
  std::uint8_t actions = kActionNone;
};

// True when a report for this response would build its node this frame.
bool builds_node(const GuiContext& ctx);
// True when the response raises an event.
inline bool event_due(const Response& r) {
  return r.clicked || r.double_clicked || r.triple_clicked || r.gained_focus || r.changed;
}
// The built information goes to the events and the node list.
void report_info(GuiContext& ctx, const Response& response, WidgetInfo info);

// Hands the widget's information to the context (see the header comment).
// `info` (any callable returning WidgetInfo) is called at most once, and
// not at all when neither an event nor the node list needs it.
template <class InfoFn>
void report(GuiContext& ctx, const Response& response, InfoFn&& info) {
  if (!event_due(response) && !builds_node(ctx)) return;
  report_info(ctx, response, info());
}

// The node list as a JSON array in pre-order: {"id": hex text, "role",
// "parent": hex text or null, "label", "value", "rect": [x, y, w, h] to
// 0.1 pt, "disabled"/"toggled"/"selected" when set, "actions": [...]}.
// Labels with control characters or invalid UTF-8 still give valid JSON.
std::string nodes_to_json(const std::vector<AccessNode>& nodes);

}  // namespace k7_gui
