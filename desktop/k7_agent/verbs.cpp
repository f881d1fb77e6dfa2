// The thirteen verbs: their arguments, options, input events and frames.
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_agent/agent_internal.hpp"

namespace k7_agent {

using k7_gui::InputEvent;
using k7_json::JsonRef;
using k7_json::JsonValue;

float to_f32(double v) {
  // Past the largest float by half a unit or more, a conversion rounds to
  // infinity (and C++ leaves the plain cast undefined there).
  constexpr double kLimit = 3.4028235677973366e38;
  // NaN fails both comparisons below, so it is handled before them and never reaches the cast.
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= kLimit) return std::numeric_limits<float>::infinity();
  if (v <= -kLimit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

namespace {

using Object = std::vector<std::pair<std::string, JsonValue>>;
using Outcome = std::expected<JsonValue, std::string>;

JsonValue f32_json(float v) { return JsonValue::of_double(static_cast<double>(v)); }

// An option that counts only in the unsigned-integer form (2.0 is absent).
std::optional<std::uint64_t> unsigned_option(JsonRef s, std::string_view key) {
  // A key that is present but not an unsigned integer gives nullopt just like a missing one, so
  // the caller's default applies instead of an error: "steps" given as 2.5 means 8 steps in
  // verb_drag.
  if (auto v = s.find(key)) return v->as_unsigned();
  return std::nullopt;
}

// Exactly two numbers, each finite as a 32-bit float.
std::optional<Vec2> two_floats(JsonRef v) {
  // The failure is a plain nullopt without a message because drag_end uses it to decide that the
  // value is a selector, while scroll and resize turn it into their own error.
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  auto a = v.at(0).as_double(), b = v.at(1).as_double();
  if (!a || !b) return std::nullopt;
  const float x = to_f32(*a), y = to_f32(*b);
  // Tested after narrowing: 1e39 is finite as a double but becomes infinity in to_f32, and is
  // refused here.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return Vec2{x, y};
}

// A missing button, or one that is not a string, means primary. Only a string with an unknown name
// is an error.
std::expected<k7_gui::PointerButton, std::string> button_option(JsonRef s) {
  auto v = s.find("button");
  if (!v) return k7_gui::PointerButton::Primary;
  auto name = v->as_string();
  if (!name || *name == "primary") return k7_gui::PointerButton::Primary;
  if (*name == "secondary") return k7_gui::PointerButton::Secondary;
  if (*name == "middle") return k7_gui::PointerButton::Middle;
  return std::unexpected(fmt::format("unknown button {}", *name));
}

// Runs n frames with no input events. With n of 0 it runs none, which is what verb_advance gets
// for 0 ms.
void empty_frames(AgentDriver& d, int n, const FrameStep& step) {
  for (int i = 0; i < n; ++i) agent_run_frame(d, {}, step);
}

JsonValue node_or_null(const std::optional<AgentNode>& n) { return n ? agent_node_json(*n) : JsonValue::null(); }

// Either step can fail, finding the node or finding a point on it, and the error text of the one
// that failed reaches the caller unchanged.
std::expected<Vec2, std::string> resolve_point(const AgentDriver& d, JsonRef selector) {
  auto node = agent_resolve(d, selector);
  if (!node) return std::unexpected(node.error());
  return agent_click_point(*node, d.viewport_size);
}

Outcome verb_tree(AgentDriver& d, JsonRef v) {
  bool all = false, texts = false;
  std::optional<std::string_view> out;
  // Any value that is not an object asks for the defaults. Inside an object, an option of the
  // wrong type also counts as absent.
  if (v.is_object()) {
    if (auto a = v.find("all")) all = a->as_bool().value_or(false);
    if (auto t = v.find("texts")) texts = t->as_bool().value_or(false);
    if (auto o = v.find("out")) out = o->as_string();
  }
  const std::optional<AgentNode> focus = agent_focused_node(d);
  const std::vector<AgentNode> nodes = agent_collect_nodes(d, all, texts);
  std::vector<JsonValue> items;
  items.reserve(nodes.size());
  for (const AgentNode& n : nodes) items.push_back(agent_node_json(n));
  JsonValue tree = JsonValue::object(
      {{"size", JsonValue::array({f32_json(d.viewport_size.x), f32_json(d.viewport_size.y)})},
       {"scale", f32_json(d.scale)},
       {"focus", focus ? JsonValue::of_string(hex_id(focus->id)) : JsonValue::null()},
       {"nodes", JsonValue::array(std::move(items))}});
  // Without "out" the whole tree is the reply. With it the tree goes to the file and the reply
  // holds only the path and a count, so "nodes" is a number there and an array in the tree.
  if (!out) return tree;
  const std::string path(*out);
  if (auto ok = agent_write_file(path, to_indented_json(tree)); !ok) return std::unexpected(ok.error());
  return JsonValue::object({{"out", JsonValue::of_string(path)}, {"nodes", JsonValue::of_unsigned(nodes.size())}});
}

// An empty match list is a success here; only an error from the selector itself fails the verb.
Outcome verb_find(AgentDriver& d, JsonRef v) {
  auto found = agent_selector(d, v);
  if (!found) return std::unexpected(found.error());
  std::vector<JsonValue> items;
  for (const AgentNode& n : *found) items.push_back(agent_node_json(n));
  return JsonValue::object({{"matches", JsonValue::array(std::move(items))}});
}

// Click and hover share the target, the first move and the settling frames. The node, its point
// and the button name are checked before any frame runs, so an unknown button fails a hover too.
// Modifiers are read for a click alone.
Outcome verb_click_hover(AgentDriver& d, bool click, JsonRef v, JsonRef s, const FrameStep& step) {
  auto node = agent_resolve(d, v);
  if (!node) return std::unexpected(node.error());
  auto at = agent_click_point(*node, d.viewport_size);
  if (!at) return std::unexpected(at.error());
  auto button = button_option(s);
  if (!button) return std::unexpected(button.error());
  // Taken before any frame runs, so the reply describes the node as it was when picked, even if
  // the click changes or removes it.
  const JsonValue target = agent_node_json(*node);
  const Vec2 p = *at;
  // Kept after the verb ends: a later scroll without "at" happens at this point.
  d.pointer = p;
  agent_run_frame(d, {k7_gui::PointerMoveEvent{p.x, p.y}}, step);
  if (click) {
    // Out-of-range counts are clamped, not refused: 0 becomes 1 and 7 becomes 3.
    const std::uint64_t count = std::clamp<std::uint64_t>(unsigned_option(s, "count").value_or(1), 1, 3);
    auto mods = agent_modifiers(s);
    if (!mods) return std::unexpected(mods.error());
    for (std::uint64_t i = 0; i < count; ++i) {
      // Press and release go into separate frames, so the interface gets a frame with the button
      // held. A double click runs 1 move frame, 4 button frames and 3 empty ones, 8 in all.
      agent_run_frame(d, {k7_gui::PointerMoveEvent{p.x, p.y}, k7_gui::PointerButtonEvent{*button, true, *mods}}, step);
      agent_run_frame(d, {k7_gui::PointerMoveEvent{p.x, p.y}, k7_gui::PointerButtonEvent{*button, false, *mods}},
                      step);
    }
  }
  empty_frames(d, 3, step);
  return JsonValue::object({{"target", target}, {"at", point_json(p)}});
}

Outcome verb_type(AgentDriver& d, JsonRef v, const FrameStep& step) {
  auto text = v.as_string();
  if (!text) return std::unexpected(std::string("type needs a string"));
  // The whole string enters as one text event in one frame, not as a key press for each character.
  agent_run_frame(d, {k7_gui::TextEvent{std::string(*text)}}, step);
  empty_frames(d, 3, step);
  // Focus is read after the settling frames, so the reply shows where it ended up, or null if
  // nothing has it.
  return JsonValue::object({{"focus", node_or_null(agent_focused_node(d))}});
}

Outcome verb_key(AgentDriver& d, JsonRef v, JsonRef s, const FrameStep& step) {
  auto name = v.as_string();
  if (!name) return std::unexpected(std::string("key needs a key name such as \"Enter\""));
  auto key = k7_gui::key_from_name(*name);
  if (!key) return std::unexpected(fmt::format("unknown key {}", *name));
  auto mods = agent_modifiers(s);
  if (!mods) return std::unexpected(mods.error());
  // F13..F35 have no key of our table: their events are dropped (no view
  // binds one), but the frames still run.
  auto event = [&](bool down) -> std::vector<InputEvent> {
    // Count marks a name that was recognised but has no key. The empty list keeps the frame count
    // the same as for a real key: two frames here and three after.
    if (*key == k7_gui::Key::Count) return {};
    return {k7_gui::KeyEvent{*key, down, *mods}};
  };
  agent_run_frame(d, event(true), step);
  agent_run_frame(d, event(false), step);
  empty_frames(d, 3, step);
  return JsonValue::object({{"focus", node_or_null(agent_focused_node(d))}});
}

Outcome verb_scroll(AgentDriver& d, JsonRef v, JsonRef s, const FrameStep& step) {
  auto delta = two_floats(v);
  if (!delta) return std::unexpected(std::string("scroll needs [dx, dy] in points"));
  // The place is chosen in this order: the "at" selector, the pointer left by an earlier verb, the
  // middle of the viewport. If "at" cannot be resolved, the verb ends before the stored pointer
  // changes.
  Vec2 p{d.viewport_size.x / 2, d.viewport_size.y / 2};
  if (auto at = s.find("at")) {
    auto point = resolve_point(d, *at);
    if (!point) return std::unexpected(point.error());
    p = *point;
  } else if (d.pointer) {
    p = *d.pointer;
  }
  d.pointer = p;
  // The move gets a frame of its own, so the pointer is already in place when the wheel event
  // arrives.
  agent_run_frame(d, {k7_gui::PointerMoveEvent{p.x, p.y}}, step);
  auto mods = agent_modifiers(s);
  if (!mods) return std::unexpected(mods.error());
  agent_run_frame(d, {k7_gui::WheelEvent{delta->x, delta->y, *mods}}, step);
  // Far more settling frames than the 3 of the other input verbs: at the 1/60 s a frame that
  // verb_advance counts with, 30 frames are half a second.
  empty_frames(d, 30, step);
  return JsonValue::object({{"at", point_json(p)}});
}

// A drag end: a point (used unchanged, on screen or not) or a selector.
std::expected<Vec2, std::string> drag_end(const AgentDriver& d, std::optional<JsonRef> v) {
  if (!v) return std::unexpected(std::string("drag needs from and to"));
  // The pair of numbers is tried first. Anything else, even an array of the wrong length, goes on
  // to be resolved as a selector.
  if (auto p = two_floats(*v)) return *p;
  return resolve_point(d, *v);
}

// Both ends, the step count and the modifiers are settled before the first frame, so a bad
// argument cannot leave the button held down. With the default 8 steps a drag takes 14 frames:
// move, press, 8 moves, release and 3 empty.
Outcome verb_drag(AgentDriver& d, JsonRef v, JsonRef s, const FrameStep& step) {
  auto from = drag_end(d, v.find("from"));
  if (!from) return std::unexpected(from.error());
  auto to = drag_end(d, v.find("to"));
  if (!to) return std::unexpected(to.error());
  const std::uint64_t steps = std::clamp<std::uint64_t>(unsigned_option(s, "steps").value_or(8), 1, 120);
  auto mods = agent_modifiers(s);
  if (!mods) return std::unexpected(mods.error());
  const Vec2 a = *from, b = *to;
  using k7_gui::PointerButton;
  agent_run_frame(d, {k7_gui::PointerMoveEvent{a.x, a.y}}, step);
  agent_run_frame(d, {k7_gui::PointerMoveEvent{a.x, a.y}, k7_gui::PointerButtonEvent{PointerButton::Primary, true, *mods}},
                  step);
  for (std::uint64_t i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    // The last step uses b itself, because a + (b - a) * 1 can miss it by a rounding error. From x
    // = 0 to 80 in 8 steps the pointer visits 10, 20 and so on up to 80.
    const Vec2 p = i == steps ? b : Vec2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    agent_run_frame(d, {k7_gui::PointerMoveEvent{p.x, p.y}}, step);
  }
  // Released in a separate frame, after the last move has already been handled at b.
  agent_run_frame(d, {k7_gui::PointerMoveEvent{b.x, b.y}, k7_gui::PointerButtonEvent{PointerButton::Primary, false, *mods}},
                  step);
  d.pointer = b;
  empty_frames(d, 3, step);
  return JsonValue::object({{"from", point_json(a)}, {"to", point_json(b)}});
}

Outcome verb_resize(AgentDriver& d, JsonRef v, const FrameStep& step) {
  auto size = two_floats(v);
  if (!size) return std::unexpected(std::string("resize needs [width, height] in points"));
  // Both bounds are allowed, and width and height are tested separately. NaN and infinity were
  // already refused by two_floats.
  auto in_range = [](float x) { return x >= 200.0f && x <= 8192.0f; };
  if (!in_range(size->x) || !in_range(size->y))
    return std::unexpected(std::string("resize must be between 200 and 8192 points"));
  d.viewport_size = *size;
  empty_frames(d, 3, step);
  return JsonValue::object({{"size", JsonValue::array({f32_json(size->x), f32_json(size->y)})}});
}

Outcome verb_scale(AgentDriver& d, JsonRef v, const FrameStep& step) {
  auto value = v.as_double();
  if (!value) return std::unexpected(std::string("scale needs a number"));
  const float scale = to_f32(*value);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(scale >= 0.5f && scale <= 4.0f)) return std::unexpected(std::string("scale must be between 0.5 and 4"));
  d.scale = scale;
  empty_frames(d, 3, step);
  return JsonValue::object({{"scale", f32_json(scale)}});
}

Outcome verb_advance(AgentDriver& d, JsonRef v, const FrameStep& step) {
  auto ms = v.as_double();
  // The same negated form as in verb_scale keeps NaN away from the cast to int below.
  if (!ms || !(*ms >= 0.0 && *ms <= 600000.0)) return std::unexpected(std::string("advance_ms needs 0..600000"));
  // In double, as written: 4150 gives 249.00000000000003 and so 250 frames.
  const auto n = static_cast<int>(std::ceil(*ms / 1000.0 / (1.0 / 60.0)));
  empty_frames(d, n, step);
  return JsonValue::object({});
}

Outcome verb_wait(AgentDriver& d, JsonRef v, JsonRef s, const FrameStep& step) {
  bool gone = false;
  if (auto g = s.find("gone")) gone = g->as_bool().value_or(false);
  const std::uint64_t timeout = unsigned_option(s, "timeout_ms").value_or(10000);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto elapsed_ms = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  for (;;) {
    // The selector is tried before any frame or sleep, so a condition that already holds returns
    // at once. An error from the selector ends the wait instead of being retried.
    auto found = agent_selector(d, v);
    if (!found) return std::unexpected(found.error());
    // Done when emptiness matches the wish: some match with gone false, or no match with gone
    // true. In the second case "matches" is an empty array.
    if (found->empty() == gone) {
      std::vector<JsonValue> items;
      for (const AgentNode& n : *found) items.push_back(agent_node_json(n));
      return JsonValue::object(
          {{"waited_ms", JsonValue::of_unsigned(elapsed_ms())}, {"matches", JsonValue::array(std::move(items))}});
    }
    // Tested after the condition, so a match found at the deadline still counts, and a timeout of
    // 0 means a single look.
    if (elapsed_ms() >= timeout)
      return std::unexpected(fmt::format("timed out after {} ms waiting for {} to {}", timeout,
                                         k7_json::to_json_text(v), gone ? "disappear" : "appear"));
    // This verb waits in real time, unlike advance_ms, which runs its frames without pausing. The
    // sleep is about one frame at 60 Hz and keeps the loop from spinning.
    std::this_thread::sleep_for(std::chrono::nanoseconds(16'666'667));
    agent_run_frame(d, {}, step);
  }
}

Outcome verb_snap(AgentDriver& d, JsonRef v) {
  auto path = v.as_string();
  if (!path) return std::unexpected(std::string("snap needs a PNG path"));
  // There must be a drawn frame before there is anything to read back. A missing renderer is
  // reported with the stored reason.
  if (!d.last_output) return std::unexpected(std::string("no frame rendered yet"));
  if (!d.renderer) return std::unexpected(d.renderer_error);
  auto image = agent_snapshot_readback(d);
  if (!image) return std::unexpected(image.error());
  const std::string out(*path);
  if (auto ok = agent_write_image(out, *image); !ok) return std::unexpected(ok.error());
  return JsonValue::object({{"out", JsonValue::of_string(out)},
                            {"pixels", JsonValue::array({JsonValue::of_unsigned(image->width),
                                                         JsonValue::of_unsigned(image->height)})}});
}

}  // namespace

// Shared by click, key, scroll and drag. No "modifiers" key means none held, and one bad element
// fails the whole list. Names are matched exactly in lower case, and repeats change nothing:
// ["shift", "cmd"] sets shift and ctrl.
std::expected<k7_gui::Modifiers, std::string> agent_modifiers(JsonRef s) {
  k7_gui::Modifiers m;
  auto v = s.find("modifiers");
  if (!v) return m;
  if (!v->is_array()) return std::unexpected(std::string("modifiers must be an array"));
  for (JsonRef e : v->elements()) {
    auto name = e.as_string();
    // An element that is not a string gives an empty optional, which equals none of the names and
    // so ends in the error below.
    if (name == "shift") m.shift = true;
    else if (name == "ctrl" || name == "control") m.ctrl = true;
    else if (name == "alt" || name == "option") m.alt = true;
    else if (name == "cmd" || name == "command") m.ctrl = true;  // command is ctrl here; super stays off
    else return std::unexpected("unknown modifier " + k7_json::to_json_text(e));
  }
  return m;
}

// The verbs that take a step are those that run frames; tree, find and snap only look at the
// present state. The value v is the verb's main argument, while s carries options such as "count",
// "at" or "timeout_ms".
std::expected<JsonValue, std::string> agent_execute_verb(AgentDriver& d, std::string_view verb, JsonRef v, JsonRef s,
                                                         const FrameStep& step) {
  if (verb == "tree") return verb_tree(d, v);
  if (verb == "find") return verb_find(d, v);
  if (verb == "click") return verb_click_hover(d, true, v, s, step);
  if (verb == "hover") return verb_click_hover(d, false, v, s, step);
  if (verb == "type") return verb_type(d, v, step);
  if (verb == "key") return verb_key(d, v, s, step);
  if (verb == "scroll") return verb_scroll(d, v, s, step);
  if (verb == "drag") return verb_drag(d, v, s, step);
  if (verb == "resize") return verb_resize(d, v, step);
  if (verb == "scale") return verb_scale(d, v, step);
  if (verb == "advance_ms") return verb_advance(d, v, step);
  if (verb == "wait") return verb_wait(d, v, s, step);
  if (verb == "snap") return verb_snap(d, v);
  return std::unexpected(fmt::format("internal error: no verb {}", verb));
}

}  // namespace k7_agent
