// k7_agent: the headless agent mode. A script of JSON steps drives a user
// interface without a window: frames on a simulated clock, input made of the
// GUI layer's events, elements found by selectors over the frame's
// accessibility nodes and painted texts, snapshots rendered offscreen, and
// one JSON result line per step on standard output.
//
//   k7_gui::HeadlessDriver gui({.nodes = true});
//   auto frame = [&](k7_gui::GuiContext& ctx) { app_layout(app, ctx); };
//   auto passed = k7_agent::run_agent_script(gui, "steps.json", frame);   // or "-" for stdin
//   // passed: true when every step passed; an error text when the run failed
//
// Script: a JSON array of steps or {"steps": [...]} (file mode), or one step
// per line of standard input ("-"). A step is an object whose verb is the
// first of tree, find, click, hover, type, key, scroll, drag, resize, scale,
// advance_ms, wait, snap that it holds; {"quit": ...} ends the run.
//
// The runner reads nothing of the application: it sees what the frame step
// draws. Only `wait` spends real time (it sleeps 1/60 s between polls);
// every other verb runs a fixed number of frames, each 1/60 s of simulated
// time. The offscreen renderer (EGL) starts only when the script has a
// `snap` step (always in stdin mode). Everything runs on the calling thread,
// which owns the GUI context. SIGPIPE is ignored while a run lasts, so a
// closed standard output ends the run with its write error.
//
// Index: [run] the runner and its result lines; [nodes] the node list,
// node JSON, selectors, resolution and click points; [verbs] the thirteen
// verbs; [files] snapshots and file writing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/offscreen.hpp"

namespace k7_agent {

// Lays out the whole interface for one frame (inside the GUI context's pass).
using FrameStep = std::function<void(k7_gui::GuiContext&)>;

// ---------------------------------------------------------------------------
// [run]

// Where the runner reads stdin-mode lines and writes result lines (file
// descriptors; tests hand it pipes or files).
struct AgentStreams {
  int in_fd = 0;
  int out_fd = 1;  // -1: the program started with standard output closed
};

// The run's error when out_fd is -1, at the first result line.
inline constexpr std::string_view kClosedOutputText = "standard output is closed";

// The state of one run, passed to every verb.
struct AgentDriver {
  k7_gui::HeadlessDriver* ctx = nullptr;
  std::vector<std::string> urls;    // URLs the interface asked to open since the last line
  std::vector<std::string> copied;  // texts it copied since the last line
  std::optional<k7_gui::FrameOutput> last_output;
  k7_gui::OffscreenRenderer* renderer = nullptr;  // the context's offscreen renderer, when made
  std::string renderer_error;                     // why there is none
  k7_gui::Vec2 viewport_size{1280.0f, 800.0f};    // points
  double clock = 0.0;                             // simulated seconds
  std::uint64_t frames = 0;
  std::optional<k7_gui::Vec2> pointer;
  float scale = 2.0f;  // pixels per point
};

// The program's error line for `text`: "Error: " + the text in double
// quotes (\" \\ \n \r \t escaped, other control characters as \u{hex})
// + a line feed.
std::string error_line(std::string_view text);

// Runs the script `script` ("-": standard input) over `ctx`, writing one
// result line per step to `io.out_fd`. True when every step passed, false
// when one failed (the last line written shows it); an error text when the
// run itself failed (script unreadable or malformed, renderer missing for a
// file with a snap step, standard input or output failing).
std::expected<bool, std::string> run_agent_script(k7_gui::HeadlessDriver& ctx, std::string_view script,
                                                  const FrameStep& frame_step, AgentStreams io = {});

// Switches the node list on and fills the driver; makes the offscreen
// renderer when `wanted` (its failure stays in `renderer_error`, prefixed
// "offscreen renderer: ").
AgentDriver agent_offscreen_renderer(k7_gui::HeadlessDriver& ctx, bool wanted);

// One frame with these input events at the driver's clock, viewport and
// scale; then the clock moves by 1/60 s and the frame's copy and URL
// requests are captured (never carried out).
void agent_run_frame(AgentDriver& d, const std::vector<k7_gui::InputEvent>& events, const FrameStep& frame_step);

// Runs one step and returns its result line.
k7_json::JsonValue agent_step(AgentDriver& d, std::uint64_t index, k7_json::JsonRef step,
                              const FrameStep& frame_step);

// {"ok": false, "step": index, "verb": verb, "error": error}.
k7_json::JsonValue agent_error_line(std::uint64_t index, std::string_view verb, std::string_view error);

// The verb of a step: the first of the thirteen verb keys it holds; none
// for a step that is not an object or holds none of them.
std::optional<std::string_view> agent_step_verb(k7_json::JsonRef step);

// ---------------------------------------------------------------------------
// [nodes]

// A rectangle in points: min x, min y, max x, max y.
using k7_gui::Rect;
using k7_gui::Vec2;

struct AgentNode {
  std::optional<std::uint64_t> parent;
  std::string role;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::uint64_t id = 0;
  std::optional<Rect> rect;
  std::optional<Rect> clip;  // the clip in effect where it was drawn
  bool visible = false;
  bool disabled = false;
  bool clickable = false;
  bool focusable = false;
  bool painted_text = false;
  std::optional<bool> toggled;
  std::optional<bool> selected;
};

// The accessibility tree as the node walk reads it: nodes with child lists,
// a root and a focus. `access_tree` makes it from a frame's node list
// (children in submission order, from the parent ids); tests build odd
// trees by hand (cycles, unknown children, several roots). A tree made from
// a frame output borrows its texts: it lives no longer than that output.
struct TreeNode {
  std::uint64_t id = 0;
  std::vector<std::uint64_t> children;
  k7_gui::Role role = k7_gui::Role::Label;
  std::string_view label, value;  // borrowed from the frame output (or the test's literals)
  std::optional<Rect> rect, clip;
  bool disabled = false, clickable = false, focusable = false;
  std::optional<bool> toggled, selected;
};
struct AccessTree {
  std::optional<std::uint64_t> root;
  std::optional<std::uint64_t> focus;
  std::vector<TreeNode> nodes;
};
AccessTree access_tree(const k7_gui::FrameOutput& out);

// The node list of the last frame: the tree walked in pre-order (with
// `all`, every node; else those with a label, a value or the click action),
// then with `texts` one "PaintedText" entry per painted text that is not
// blank. Empty before the first frame.
std::vector<AgentNode> agent_collect_nodes(const AgentDriver& d, bool all, bool texts);
// The same over a tree and painted texts, with the viewport size.
std::vector<AgentNode> collect_nodes(const AccessTree& tree, const std::vector<k7_gui::PaintedText>& painted,
                                     Vec2 viewport, bool all, bool texts);

k7_json::JsonValue agent_node_json(const AgentNode& node);

// Every candidate matching `selector`, in node-list order; or the error text.
std::expected<std::vector<AgentNode>, std::string> agent_selector(const AgentDriver& d, k7_json::JsonRef selector);
// Exactly one element for `selector` (visible ones preferred, "nth" picks).
std::expected<AgentNode, std::string> agent_resolve(const AgentDriver& d, k7_json::JsonRef selector);
// Where the element is clicked: the centre of its part inside its clip and
// the viewport.
std::expected<Vec2, std::string> agent_click_point(const AgentNode& node, Vec2 viewport);
// The focused node of the last frame, if any.
std::optional<AgentNode> agent_focused_node(const AgentDriver& d);

// ---------------------------------------------------------------------------
// [verbs]

// Runs `verb` (one of the thirteen) with its argument `v` and the whole
// step `s`: a JSON result object, or the step's error text.
std::expected<k7_json::JsonValue, std::string> agent_execute_verb(AgentDriver& d, std::string_view verb,
                                                                  k7_json::JsonRef v, k7_json::JsonRef s,
                                                                  const FrameStep& frame_step);
// The "modifiers" option of a step ("cmd"/"command" set ctrl, as on our
// platforms).
std::expected<k7_gui::Modifiers, std::string> agent_modifiers(k7_json::JsonRef s);

// A double as the 32-bit float a script value stands for (out of range:
// infinity, as a float conversion rounds).
float to_f32(double v);

// ---------------------------------------------------------------------------
// [files]

struct SnapshotImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top-down
};

// Renders the last frame offscreen at the viewport's size and scale over the
// opaque panel fill and reads it back.
std::expected<SnapshotImage, std::string> agent_snapshot_readback(AgentDriver& d);
// A path holding a NUL byte is refused (kNulPathText) by both writers below:
// the system would take the name only up to it.
inline constexpr std::string_view kNulPathText = "path contains a NUL byte";
// Creates missing parent folders, then writes the file. Errors:
// "{path}: {system message} (os error N)", kNulPathText.
std::expected<void, std::string> agent_write_file(const std::string& path, std::string_view bytes);
// Writes the image as PNG, JPEG (quality 90) or BMP by the path's extension
// (any case); folders made as above.
std::expected<void, std::string> agent_write_image(const std::string& path, const SnapshotImage& image);

// The JSON writer's indented form: two spaces a level, ": " after keys, one
// element a line, [] and {} when empty; numbers and escapes as compact.
std::string to_indented_json(k7_json::JsonRef value);

}  // namespace k7_agent
