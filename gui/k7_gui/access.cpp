/*
 * Turns what widgets report into accessibility nodes and output events, both handed to the
 * GuiContext, and prints a node list as JSON. A report yields at most one event, and a node only
 * while the context has nodes enabled. The two are independent: a click with nodes off still
 * raises its event, and a quiet widget still gets its node.
 */
#include "gui/k7_gui/access.hpp"

#include <cmath>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_gui {

std::string_view role_name(Role role) {
  switch (role) {
    case Role::Window: return "Window";
    case Role::Button: return "Button";
    case Role::Tab: return "Tab";
    case Role::Switch: return "Switch";
    case Role::Label: return "Label";
    case Role::ProgressIndicator: return "ProgressIndicator";
    case Role::CheckBox: return "CheckBox";
    case Role::RadioButton: return "RadioButton";
    case Role::Slider: return "Slider";
    case Role::TextInput: return "TextInput";
    case Role::Image: return "Image";
    case Role::Group: return "Group";
    case Role::Pane: return "Pane";
    case Role::Splitter: return "Splitter";
    case Role::Link: return "Link";
    case Role::Terminal: return "Terminal";
  }
  // The switch has no default, so compilers can warn about a role left out; only a value outside
  // the enum gets here.
  return "Unknown";
}

std::string_view event_kind_name(AccessEventKind kind) {
  switch (kind) {
    case AccessEventKind::Clicked: return "clicked";
    case AccessEventKind::DoubleClicked: return "double-clicked";
    case AccessEventKind::TripleClicked: return "triple-clicked";
    case AccessEventKind::FocusGained: return "focus-gained";
    case AccessEventKind::ValueChanged: return "value-changed";
  }
  return "unknown";
}

namespace {

// The first set flag wins: a response both clicked and changed gives Clicked alone. The flags must
// match event_due in the header, or report would return before a new one is seen.
std::optional<AccessEventKind> due_event(const Response& r) {
  if (r.clicked) return AccessEventKind::Clicked;
  if (r.double_clicked) return AccessEventKind::DoubleClicked;
  if (r.triple_clicked) return AccessEventKind::TripleClicked;
  if (r.gained_focus) return AccessEventKind::FocusGained;
  if (r.changed) return AccessEventKind::ValueChanged;
  return std::nullopt;
}

// Roles not listed get no actions, so a new interactive role has to be added here.
bool actionable(Role role) {
  switch (role) {
    case Role::Button:
    case Role::Tab:
    case Role::Switch:
    case Role::CheckBox:
    case Role::RadioButton:
    case Role::Slider:
    case Role::TextInput:
    case Role::Link: return true;
    default: return false;
  }
}

}  // namespace

bool builds_node(const GuiContext& ctx) { return ctx.nodes_enabled(); }

void report_info(GuiContext& ctx, const Response& response, WidgetInfo info) {
  const std::optional<AccessEventKind> event = due_event(response);
  if (ctx.nodes_enabled()) {
    AccessNode node;
    node.id = response.id;
    node.parent = ctx.window_node_for_current_window();
    node.role = info.role;
    // A plain label's one text is its value; a label given both texts (a
    // diff row: "Added line 3" and the line) keeps both.
    if (info.role == Role::Label && !info.value) {
      node.value = info.label.value_or("");
    } else {
      node.label = info.label.value_or("");
      if (info.value) node.value = *info.value;
    }
    node.disabled = !info.enabled;
    node.toggled = info.selected;
    node.rect = response.rect;
    node.clip = ctx.current_clip();
    // A disabled widget offers no actions, whatever its role.
    if (info.enabled && actionable(info.role)) node.actions = kActionClick | kActionFocus;
    ctx.add_node(std::move(node));
  }
  // Must stay last: it moves info away, and the node above copies its texts from it.
  if (event) ctx.add_event(AccessEvent{*event, response.id, std::move(info)});
}

std::string nodes_to_json(const std::vector<AccessNode>& nodes) {
  using k7_json::JsonValue;
  auto hex = [](Id id) { return JsonValue::of_string(fmt::format("{:016x}", id.value)); };
  // Rounds to one decimal, so 12.34 becomes 123.4, then 123, then 12.3. NaN and infinity become 0
  // because JSON has no form for them.
  auto tenth = [](float v) { return JsonValue::of_double(std::isfinite(v) ? std::round(double(v) * 10.0) / 10.0 : 0.0); };
  std::vector<JsonValue> items;
  items.reserve(nodes.size());
  for (const AccessNode& n : nodes) {
    std::vector<std::pair<std::string, JsonValue>> m;
    m.emplace_back("id", hex(n.id));
    m.emplace_back("role", JsonValue::of_string(role_name(n.role)));
    m.emplace_back("parent", n.parent.value == 0 ? JsonValue::null() : hex(n.parent));
    m.emplace_back("label", JsonValue::of_string(n.label));
    m.emplace_back("value", JsonValue::of_string(n.value));
    // Size is rounded apart from position: left 0.04 and right 1.08 give 0 and a width of 1,
    // though the right edge alone would round to 1.1.
    m.emplace_back("rect", JsonValue::array({tenth(n.rect.left), tenth(n.rect.top), tenth(n.rect.width()),
                                             tenth(n.rect.height())}));
    if (n.disabled) m.emplace_back("disabled", JsonValue::of_bool(true));
    // Written for false too: a missing "toggled" means the widget has no such state, false means
    // it is off.
    if (n.toggled) m.emplace_back("toggled", JsonValue::of_bool(*n.toggled));
    if (n.selected) m.emplace_back("selected", JsonValue::of_bool(true));
    std::vector<JsonValue> actions;
    if (n.actions & kActionClick) actions.push_back(JsonValue::of_string("click"));
    if (n.actions & kActionFocus) actions.push_back(JsonValue::of_string("focus"));
    // Written even when empty, unlike the optional flags above.
    m.emplace_back("actions", JsonValue::array(std::move(actions)));
    items.push_back(JsonValue::object(std::move(m)));
  }
  return k7_json::to_json_text(JsonValue::array(std::move(items)));
}

}  // namespace k7_gui
