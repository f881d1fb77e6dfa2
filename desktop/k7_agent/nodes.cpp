// The node list, node JSON, selectors, resolution and click points.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"
#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_agent/agent_internal.hpp"

namespace k7_agent {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// Edges inclusive: a rectangle that only touches counts.
bool touches(const Rect& r, const Rect& c) {
  return r.left <= c.right && r.top <= c.bottom && r.right >= c.left && r.bottom >= c.top;
}

// A node without a rectangle is not visible. Touching the viewport's edge is enough here: a node
// from x 1280 to 1300 in a 1280-wide viewport counts as visible, yet agent_click_point refuses it
// because no part of it has any area on screen.
bool node_visible(const std::optional<Rect>& rect, const std::optional<Rect>& clip, Vec2 viewport) {
  if (!rect) return false;
  const Rect& r = *rect;
  if (!touches(r, {0, 0, viewport.x, viewport.y})) return false;
  // Each side is held at 0 or more before multiplying, since two negative sides, say -2 and -3,
  // would otherwise give a positive area.
  if (!(std::max(r.width(), 0.0f) * std::max(r.height(), 0.0f) > 0)) return false;
  // A row scrolled under its list's edge lies outside its clip.
  return !clip || touches(r, *clip);
}

// Stricter than node_visible: text, clip and viewport must share a real area. Text ending at x 50
// under a clip that starts at 50 leaves a width of 0 and is not visible.
bool text_visible(const Rect& text, const Rect& clip, Vec2 viewport) {
  const float left = std::max({text.left, clip.left, 0.0f});
  const float top = std::max({text.top, clip.top, 0.0f});
  const float right = std::min({text.right, clip.right, viewport.x});
  const float bottom = std::min({text.bottom, clip.bottom, viewport.y});
  return right - left > 0 && bottom - top > 0;
}

bool is_blank(std::string_view text) { return k7_json::trim_white_space(text).empty(); }

}  // namespace

// Works in two passes, because a node's parent may come later in the list: the first pass copies
// the nodes and indexes their ids, the second hangs each one under its parent.
AccessTree access_tree(const k7_gui::FrameOutput& out) {
  AccessTree tree;
  tree.nodes.reserve(out.nodes.size());
  std::unordered_map<std::uint64_t, std::size_t> index;
  index.reserve(out.nodes.size());
  for (const k7_gui::AccessNode& n : out.nodes) {
    // For a repeated id, emplace keeps the first node, and children are attached to that one.
    index.emplace(n.id.value, tree.nodes.size());
    TreeNode t;
    t.id = n.id.value;
    t.role = n.role;
    t.label = n.label;
    t.value = n.value;
    t.rect = n.rect;
    t.clip = n.clip;
    t.disabled = n.disabled;
    t.clickable = (n.actions & k7_gui::kActionClick) != 0;
    t.focusable = (n.actions & k7_gui::kActionFocus) != 0;
    t.toggled = n.toggled;
    // A false value is left unset, so the node's JSON has no "selected" key unless it is true.
    if (n.selected) t.selected = true;
    tree.nodes.push_back(std::move(t));
  }
  const std::uint64_t root = k7_gui::GuiContext::root_id().value;
  if (index.contains(root)) tree.root = root;
  for (const k7_gui::AccessNode& n : out.nodes) {
    // The root's own parent id is ignored, so it cannot become anyone's child.
    if (n.id.value == root) continue;
    auto p = index.find(n.parent.value);
    // A node whose parent is not in the list goes into no child list; collect_nodes then takes it
    // as a further starting point.
    if (p != index.end()) tree.nodes[p->second].children.push_back(n.id.value);
  }
  // Id 0 means that nothing has the focus.
  if (out.focused.value != 0) tree.focus = out.focused.value;
  return tree;
}

// A depth-first walk with its own stack, so a deep tree cannot exhaust the call stack. It
// tolerates repeated ids, unknown children and cycles.
std::vector<AgentNode> collect_nodes(const AccessTree& tree, const std::vector<k7_gui::PaintedText>& painted,
                                     Vec2 viewport, bool all, bool texts) {
  std::vector<AgentNode> list;
  std::unordered_map<std::uint64_t, std::size_t> index;
  index.reserve(tree.nodes.size());
  std::unordered_set<std::uint64_t> children;
  children.reserve(tree.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    index.emplace(tree.nodes[i].id, i);  // a repeated id: the first node holds it
    for (std::uint64_t c : tree.nodes[i].children) children.insert(c);
  }
  // The root comes first, then every node that no other node names as a child, in list order.
  // Nodes that can be reached only from within a cycle are not starting points and stay out of the
  // result.
  std::vector<std::uint64_t> starts;
  if (tree.root) starts.push_back(*tree.root);
  for (const TreeNode& n : tree.nodes)
    if (!children.contains(n.id) && (!tree.root || n.id != *tree.root)) starts.push_back(n.id);

  std::unordered_set<std::uint64_t> visited;
  visited.reserve(tree.nodes.size());
  list.reserve(all ? tree.nodes.size() : tree.nodes.size() / 2);
  // `parent` is the nearest ancestor that made it into the list, which may not be the direct
  // parent.
  struct Entry {
    std::uint64_t id;
    std::optional<std::uint64_t> parent;
  };
  std::vector<Entry> stack;
  for (std::uint64_t start : starts) {
    stack.push_back({start, std::nullopt});
    while (!stack.empty()) {
      const Entry e = stack.back();
      stack.pop_back();
      auto it = index.find(e.id);
      // Skips a child id with no node behind it and any node already seen; the second test is what
      // ends a cycle.
      if (it == index.end() || !visited.insert(e.id).second) continue;
      const TreeNode& n = tree.nodes[it->second];
      AgentNode a;
      a.parent = e.parent;
      a.role = std::string(k7_gui::role_name(n.role));
      // An empty label or value is stored as absent, so it does not get a node listed and appears
      // in no JSON.
      if (!n.label.empty()) a.label = std::string(n.label);
      if (!n.value.empty()) a.value = std::string(n.value);
      a.id = n.id;
      a.rect = n.rect;
      a.clip = n.clip;
      a.visible = node_visible(n.rect, n.clip, viewport);
      a.disabled = n.disabled;
      a.clickable = n.clickable;
      a.focusable = n.focusable;
      a.toggled = n.toggled;
      a.selected = n.selected;
      const bool listed = all || a.label || a.value || a.clickable;
      // A node left out of the list passes its own parent on. With A listed, B below it not listed
      // and C below B, C is reported with parent A.
      const std::optional<std::uint64_t> child_parent = listed ? std::optional(n.id) : e.parent;
      if (listed) list.push_back(std::move(a));
      // Pushed in reverse, so that the first child is popped first and the list keeps submission
      // order.
      for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) stack.push_back({*c, child_parent});
    }
  }
  // Painted texts follow all the nodes. They have no parent and keep id 0, so `painted_text` is
  // what tells them from nodes.
  if (texts) {
    for (const k7_gui::PaintedText& t : painted) {
      if (is_blank(t.text)) continue;
      AgentNode a;
      a.role = "PaintedText";
      a.label = t.text;
      a.rect = t.rect;
      a.clip = t.clip;
      a.visible = text_visible(t.rect, t.clip, viewport);
      a.painted_text = true;
      list.push_back(std::move(a));
    }
  }
  return list;
}

std::vector<AgentNode> agent_collect_nodes(const AgentDriver& d, bool all, bool texts) {
  if (!d.last_output) return {};
  // The tree is a temporary that borrows its texts from `last_output`. The returned nodes hold
  // their own copies, so they stay valid after the next frame.
  return collect_nodes(access_tree(*d.last_output), d.last_output->texts, d.viewport_size, all, texts);
}

JsonValue tenth(double v) {
  // JSON has no way to write NaN or infinity.
  if (!std::isfinite(v)) return JsonValue::null();
  // 12.34 becomes 12.3, and -0.25 becomes -0.3.
  return JsonValue::of_double(std::round(v * 10.0) / 10.0);
}

JsonValue point_json(Vec2 p) { return JsonValue::array({tenth(p.x), tenth(p.y)}); }

std::string hex_id(std::uint64_t id) { return fmt::format("{:x}", id); }

// Absent fields are left out, and "disabled", "clickable" and "focusable" appear only when true.
// "visible" is written in both cases, and "toggled" keeps a false value, which differs from having
// no toggle state.
JsonValue agent_node_json(const AgentNode& n) {
  std::vector<std::pair<std::string, JsonValue>> m;
  m.reserve(12);
  m.emplace_back("id", JsonValue::of_string(hex_id(n.id)));
  m.emplace_back("role", JsonValue::of_string(n.role));
  if (n.parent) m.emplace_back("parent", JsonValue::of_string(hex_id(*n.parent)));
  if (n.label) m.emplace_back("label", JsonValue::of_string(*n.label));
  if (n.value) m.emplace_back("value", JsonValue::of_string(*n.value));
  if (n.rect) {
    const double l = n.rect->left, t = n.rect->top, r = n.rect->right, b = n.rect->bottom;
    // Written as x, y, width and height, not as two corners. The size is taken from the unrounded
    // edges: 10.04 to 20.06 gives a width of 10.0, where rounded edges would give 10.1.
    m.emplace_back("rect", JsonValue::array({tenth(l), tenth(t), tenth(r - l), tenth(b - t)}));
  }
  m.emplace_back("visible", JsonValue::of_bool(n.visible));
  if (n.disabled) m.emplace_back("disabled", JsonValue::of_bool(true));
  if (n.clickable) m.emplace_back("clickable", JsonValue::of_bool(true));
  if (n.focusable) m.emplace_back("focusable", JsonValue::of_bool(true));
  if (n.toggled) m.emplace_back("toggled", JsonValue::of_bool(*n.toggled));
  if (n.selected) m.emplace_back("selected", JsonValue::of_bool(*n.selected));
  return JsonValue::object(std::move(m));
}

namespace {

std::string compact(JsonRef v) { return k7_json::to_json_text(v); }

// Reads back what hex_id writes, and also accepts capitals, leading zeros and one leading plus
// sign. A "0x" prefix is refused because x is not a digit.
std::optional<std::uint64_t> parse_hex_id(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Tested before the shift: if any of the top four bits is set, another digit would push it
    // out. Sixteen f's still pass and a seventeenth is refused.
    if (v > (~std::uint64_t{0} >> 4)) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(digit);
  }
  return v;
}

// The texts are views into the selector's JSON, which has to outlive this object.
struct Selector {
  std::optional<std::string_view> text, label, label_contains, role;
  std::optional<std::uint64_t> id;
};

std::expected<Selector, std::string> read_selector(JsonRef selector) {
  Selector s;
  // A plain string is short for {"label": ...} and has to match the whole label.
  if (auto str = selector.as_string()) {
    s.label = *str;
    return s;
  }
  if (!selector.is_object()) return std::unexpected(std::string("selector must be a label string or an object"));
  // A key whose value is not a string counts as absent, so {"id": 12} ends in the error below that
  // lists the accepted keys.
  auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
    auto v = selector.find(key);
    return v ? v->as_string() : std::nullopt;
  };
  s.text = text_of("text");
  s.label = text_of("label");
  s.label_contains = text_of("label_contains");
  s.role = text_of("role");
  if (auto id = text_of("id")) {
    s.id = parse_hex_id(*id);
    if (!s.id) return std::unexpected(fmt::format("bad id {}", *id));
  }
  // "nth" is not among these, since it picks from the matches and cannot find any by itself.
  if (!s.text && !s.label && !s.label_contains && !s.role && !s.id)
    return std::unexpected(std::string("selector needs label, label_contains, role, id or text"));
  return s;
}

// Folds A to Z alone, independent of the locale, so "button" matches the role "Button".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::vector<AgentNode>, std::string> agent_selector(const AgentDriver& d, JsonRef selector) {
  auto sel = read_selector(selector);
  if (!sel) return std::unexpected(sel.error());
  std::vector<AgentNode> out;
  // Asks for all nodes, including those without a label, so that a role or an id can find them.
  // Painted texts are gathered just for a "text" selector.
  for (AgentNode& n : agent_collect_nodes(d, true, sel->text.has_value())) {
    // The two kinds do not mix: with "text" the nodes are dropped, without it the painted texts
    // are.
    if (n.painted_text != sel->text.has_value()) continue;
    // A text has to match whole and be visible. The other keys also return hidden nodes, which
    // agent_resolve sorts out.
    if (sel->text && !(n.label == *sel->text && n.visible)) continue;
    // A node without a label differs from any text, so even the selector "" matches nothing here.
    // An empty "label_contains" matches every node that has a label.
    if (sel->label && n.label != *sel->label) continue;
    if (sel->label_contains && !(n.label && n.label->find(*sel->label_contains) != std::string::npos)) continue;
    if (sel->role && !ascii_iequal(n.role, *sel->role)) continue;
    if (sel->id && n.id != *sel->id) continue;
    out.push_back(std::move(n));
  }
  return out;
}

std::expected<AgentNode, std::string> agent_resolve(const AgentDriver& d, JsonRef selector) {
  auto found = agent_selector(d, selector);
  if (!found) return std::unexpected(found.error());
  std::vector<AgentNode>& c = *found;
  // Hidden matches are dropped only if a visible one exists. Otherwise they stay, so that a click
  // can report an element that is off screen instead of one that was not found.
  if (std::any_of(c.begin(), c.end(), [](const AgentNode& n) { return n.visible; }))
    std::erase_if(c, [](const AgentNode& n) { return !n.visible; });
  std::optional<std::uint64_t> nth;
  if (selector.is_object())
    if (auto v = selector.find("nth")) nth = v->as_unsigned();
  if (nth) {
    // Counts from 0 among the matches left after that filter: with three matches of which the
    // first is hidden, 0 picks the second.
    if (*nth < c.size()) return std::move(c[*nth]);
    return std::unexpected(fmt::format("no element {} for {}", *nth, compact(selector)));
  }
  if (c.empty()) return std::unexpected(fmt::format("no element matches {}", compact(selector)));
  if (c.size() == 1) return std::move(c.front());
  std::vector<JsonValue> first;
  // The error shows at most eight candidates, while the count in its text covers them all.
  for (std::size_t i = 0; i < c.size() && i < 8; ++i) first.push_back(agent_node_json(c[i]));
  return std::unexpected(fmt::format("{} elements match {}; add role or nth: {}", c.size(), compact(selector),
                                     compact(JsonValue::array(std::move(first)))));
}

// Intersects the element with the viewport and its clip and takes the centre of what is left, so
// the click does not land on something that covers the hidden part. An element from x 0 to 100
// whose clip starts at 60 is clicked at x 80.
std::expected<Vec2, std::string> agent_click_point(const AgentNode& n, Vec2 viewport) {
  if (n.disabled) return std::unexpected("element is disabled: " + compact(agent_node_json(n)));
  if (n.rect) {
    float lo_x = std::max(n.rect->left, 0.0f), lo_y = std::max(n.rect->top, 0.0f);
    float hi_x = std::min(n.rect->right, viewport.x), hi_y = std::min(n.rect->bottom, viewport.y);
    if (n.clip) {
      lo_x = std::max(lo_x, n.clip->left);
      lo_y = std::max(lo_y, n.clip->top);
      hi_x = std::min(hi_x, n.clip->right);
      hi_y = std::min(hi_y, n.clip->bottom);
    }
    // Both sides must be greater than 0; an element that merely touches the edge gets the error
    // below.
    if (hi_x > lo_x && hi_y > lo_y) return Vec2{(lo_x + hi_x) / 2, (lo_y + hi_y) / 2};
  }
  return std::unexpected("element is not on screen: " + compact(agent_node_json(n)));
}

std::optional<AgentNode> agent_focused_node(const AgentDriver& d) {
  if (!d.last_output) return std::nullopt;
  const AccessTree tree = access_tree(*d.last_output);
  if (!tree.focus) return std::nullopt;
  // Every node is collected, since the focused one may have neither label nor value. Painted texts
  // are left out because they are not nodes. A focus id that is not among the nodes gives no
  // result.
  for (AgentNode& n : collect_nodes(tree, {}, d.viewport_size, true, false))
    if (n.id == *tree.focus) return std::move(n);
  return std::nullopt;
}

}  // namespace k7_agent
