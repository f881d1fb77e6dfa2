// k7_gui::GuiContext: one ImGui context plus everything ImGui 1.86 lacks:
// the ordered input queue, frame passes, the repaint scheduler, GUI memory,
// last pass's responses, keyboard focus in submission order and the
// accessibility node list.
//
// A frame:
//   FrameOutput out = ctx.run_frame([&](GuiContext& c) { ... layout ... });
// runs the layout closure once per pass. A pass is discarded when the layout
// called request_discard() and the pass limit (4 by default) is not reached;
// a discarded pass ends in ImGui::EndFrame, the last pass in ImGui::Render,
// and `out.draw_data` is that pass's (valid until the next frame). Input
// goes to the first pass only; later passes get a minimal time step and no
// events, except typed text and pastes that no view consumed in the pass
// before (a focused editor drawn only in a later pass still gets them,
// once). Before the first pass's layout, Escape (no modifiers) closes the
// topmost open popup and is consumed; nothing else sees that press.
//
// Nothing outside k7_gui touches ImGuiIO: the window shell and the headless
// driver push InputEvents, views read `events()`.
//
// UI thread only (the thread that constructs the context; checked by a debug
// assertion), except `repaint()` whose handle is shared with any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/flat_id_map.hpp"
#include "gui/k7_gui/input.hpp"
#include "gui/k7_gui/memory.hpp"
#include "gui/k7_gui/repaint.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/shape_journal.hpp"
#include "gui/k7_gui/system_clipboard.hpp"
#include "gui/k7_gui/textures.hpp"
#include "gui/k7_gui/window_commands.hpp"

struct ImGuiContext;
struct ImDrawData;
struct ImGuiWindow;

namespace k7_gui {

class ShapeCapture;

// The OS light/dark preference.
enum class Appearance : std::uint8_t { NoPreference, Light, Dark };

// What the window shell reports about the program's one window. An
// unreported flag is empty; it never counts as true.
struct ViewportState {
  Vec2 size{800, 600};          // points
  float pixels_per_point = 1.0f;
  float zoom = 1.0f;
  std::optional<bool> minimized;
  std::optional<bool> focused;
  std::optional<bool> occluded;
  std::optional<bool> fullscreen;
  Appearance appearance = Appearance::NoPreference;
  // The previous frame's CPU time on the UI thread (seconds), and the GPU
  // adapter as "<backend> <name>"; empty when the shell cannot tell.
  std::optional<double> frame_cpu_seconds;
  std::optional<std::string> adapter;
};

// Style values the kit sets and widgets read through their Region.
struct Style {
  float animation_time = 1.0f / 12.0f;  // seconds; 0 means reduced motion
};

struct GuiOptions {
  Clock clock;                       // required: seconds, steady
  std::function<void()> waker;       // wakes the loop; may be empty
  ViewportState viewport;
  std::string root_label = "Quillmarsh";
  // Clipboard for ImGui's own text fields: when empty, an in-memory one.
  std::function<std::string()> get_clipboard;
  std::function<void(std::string_view)> set_clipboard;
  // Opens a handle on the desktop clipboard with its HTML flavour (the
  // window shell's X11 one); when empty there is no such clipboard.
  std::function<std::expected<std::unique_ptr<SystemClipboard>, std::string>()> open_system_clipboard;
};

// A text the rendered pass painted (every galley through paint_galley),
// recorded while the node list is on: the job's whole text (also when the
// galley was cut with "…"), its laid-out rectangle at its position and the
// clip rectangle in effect, in screen points.
struct PaintedText {
  std::string text;
  Rect rect;
  Rect clip;
};

// A request of the frame to the platform, in the order the frame made them.
struct PlatformCommand {
  enum class Kind : std::uint8_t { CopyText, OpenUrl };
  Kind kind;
  std::string text;  // the copied text or the URL
  friend bool operator==(const PlatformCommand&, const PlatformCommand&) = default;
};

// What the frame asks of the native window, in the order asked; the window
// shell carries them out after the frame (the headless driver only records
// them). Raise brings the window to the front with the keyboard focus; it
// comes from the window command queue. Fullscreen carries whether to enter (true) or leave it, InnerSize the
// window's inner size in points.
struct WindowRequest {
  enum class Kind : std::uint8_t { StartMove, ToggleMaximized, Close, Raise, Fullscreen, InnerSize };
  Kind kind = Kind::Close;
  bool on = false;
  Vec2 size{};
  static const WindowRequest StartMove, ToggleMaximized, Close, Raise;
  static constexpr WindowRequest fullscreen(bool on) { return {Kind::Fullscreen, on, {}}; }
  static constexpr WindowRequest inner_size(Vec2 size) { return {Kind::InnerSize, false, size}; }
  friend bool operator==(const WindowRequest&, const WindowRequest&) = default;
};
inline constexpr WindowRequest WindowRequest::StartMove{WindowRequest::Kind::StartMove, false, {}};
inline constexpr WindowRequest WindowRequest::ToggleMaximized{WindowRequest::Kind::ToggleMaximized, false, {}};
inline constexpr WindowRequest WindowRequest::Close{WindowRequest::Kind::Close, false, {}};
inline constexpr WindowRequest WindowRequest::Raise{WindowRequest::Kind::Raise, false, {}};

// The GPU's progress on the frames the window submitted (the window shell
// fences each swap); a headless run has none.
class GpuSubmissions {
 public:
  virtual ~GpuSubmissions() = default;
  // Submissions the GPU finished since the last call.
  virtual std::uint64_t take_completed() = 0;
  // Waits up to `seconds` for the oldest unfinished submission.
  virtual void wait_oldest(double seconds) = 0;
};

struct Image;
// Called once with the window's image of the frame that asked for it (rows
// top-down, RGBA); a shell that cannot capture drops it uncalled.
using ScreenshotCallback = std::function<void(std::shared_ptr<const Image>)>;

// The pointer's shape the frame asks for (the window shell sets it; the
// headless driver only records it).
enum class CursorShape : std::uint8_t {
  Default, PointingHand, Text, ResizeHorizontal, ResizeVertical, NotAllowed,
  ResizeDiagonal,  // top-left to bottom-right
  Grabbing,        // a closed hand: something of ours is dragged
  Copy             // an arrow with a plus: files dropped here are copied
};

struct FrameOutput {
  int passes = 0;                          // passes run (1..limit)
  std::vector<std::string> discard_reasons;
  ImDrawData* draw_data = nullptr;         // the rendered pass; valid until the next frame
  std::optional<std::string> copied_text;  // text the frame last put on the clipboard
  std::vector<PlatformCommand> commands;   // copies and URL requests, in order (every pass)
  CursorShape cursor = CursorShape::Default;  // the rendered pass's last request
  // Where the focused text editor's caret is (screen points): the input
  // method's candidate window goes there. None: no editor asked.
  std::optional<Rect> text_input_rect;
  std::vector<PaintedText> texts;          // rendered pass, paint order; empty when the node list is off
  std::vector<AccessEvent> events;         // from every pass
  std::vector<AccessNode> nodes;           // rendered pass, pre-order, root first; empty when off
  Id focused;                              // our keyboard focus (0: none)
  std::vector<RepaintCause> causes;        // what started this frame
  std::size_t input_events = 0;            // events applied in pass 1
  bool input_waiting = false;              // events left for the next frame
  std::vector<WindowRequest> window_requests;   // every pass (input reaches only the first)
  std::vector<ScreenshotCallback> screenshots;  // every pass; the image is the rendered one
};

class GuiContext {
 public:
  explicit GuiContext(GuiOptions options);
  ~GuiContext();
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;

  // --- between frames ---
  // Queues an input event. A clipboard shortcut key press is followed by its
  // Copy/Cut/Paste event (Paste carries the clipboard's text). Requests a
  // repaint.
  void push_input(InputEvent event);
  ViewportState& viewport() { return viewport_; }
  const ViewportState& viewport() const { return viewport_; }
  // 1..16; the application sets it (default 4).
  void set_pass_limit(int limit);
  // Switches the node list on or off from the next frame on.
  void set_nodes_enabled(bool on) { nodes_wanted_ = on; }

  // ImGui's own font atlas (for ImGui's own text fields) is built by the
  // application, which knows the fonts: `rebuild` is called at the start of
  // a frame, before its layout, whenever the viewport's pixels per point
  // differ from those the atlas was last built for, and rebuilds the atlas
  // for them (the program passes the fonts module's atlas builder). Setting
  // it counts the atlas as built for the current pixels per point (the
  // caller has just built it); an empty function stops the rebuilds. When
  // the atlas is left unbuilt, ImGui's default font is built in its place.
  using FontRebuild = std::function<void(GuiContext&)>;
  void set_font_rebuild(FontRebuild rebuild);
  // Tells the renderers that ImGui's atlas was rebuilt (for the current
  // pixels per point): they upload its texture again before their next
  // draw. The rebuild hook's frame calls it itself.
  void imgui_fonts_rebuilt();
  // Counts the rebuilds of ImGui's atlas; a renderer compares it with the
  // count of its upload.
  std::uint64_t imgui_fonts_generation() const { return fonts_generation_; }

  FrameOutput run_frame(const std::function<void(GuiContext&)>& layout);

  // --- during layout ---
  void request_discard(std::string_view reason);
  // True when the current pass will be discarded (asked for, limit not reached).
  bool will_discard() const;
  int pass_index() const { return pass_; }  // 1-based
  std::uint64_t pass_serial() const { return pass_serial_; }
  // The pass serial for other threads (updated as each pass starts): a
  // worker compares it with the pass in which its view was last drawn.
  std::shared_ptr<const std::atomic<std::uint64_t>> shared_pass_serial() const { return shared_pass_serial_; }
  // The frame's ordered input events (after pass 1: only the text and
  // pastes no view consumed yet). Views may consume.
  std::span<FrameEvent> events();
  Memory& memory() { return memory_; }
  // The root area's shapes of the current frame (off unless asked for).
  ShapeJournal& shape_journal() { return shape_journal_; }
  const ShapeJournal& shape_journal() const { return shape_journal_; }
  TextureRegistry& textures() { return textures_; }
  const Memory& memory() const { return memory_; }
  Style& style() { return style_; }
  double time() const { return now_; }
  float delta_time() const { return dt_; }
  bool nodes_enabled() const { return nodes_on_; }
  // The response of `id` in this pass so far.
  std::optional<Response> current_response(Id id) const;
  // The response of `id` in the previous pass (a discarded pass counts).
  std::optional<Response> previous_response(Id id) const;
  // Our keyboard focus (0: none), the widget that gained it in this frame
  // (0: none), and a widget taking it (ImGui's own fields when clicked).
  Id focused() const { return focus_; }
  Id focus_gained() const { return focus_gained_; }
  // The focus as it was before this frame's Tab moved it (the focus itself
  // when no Tab did): a widget that takes Tab for itself (a list's choice)
  // takes the focus back with take_focus.
  Id focused_before_tab() const { return focus_before_tab_; }
  // Whether the focus should be shown (a focus ring): true after it was
  // moved from the keyboard (Tab) or by an accessibility focus action,
  // false again from the next pointer press on. A click focuses a widget
  // without showing it.
  bool focus_visible() const { return focus_visible_; }
  void take_focus(Id id) {
    focus_ = id;
    focus_gained_ = id;
  }
  // Puts text on the clipboard through the frame's output.
  void copy_text(std::string text);
  // Whether this frame's output holds a copy of exactly `text`.
  bool copied_this_frame(std::string_view text) const;
  // Takes this frame's copies of exactly `text` out of the output (what they
  // put on the clipboard stays there): a routine that writes the clipboard
  // itself after a widget copied reports its own copy instead.
  void remove_copies(std::string_view text);
  // Appends an event to this frame's input, after the events already there
  // (first pass only; later passes have none): a menu choice becomes the
  // event its shortcut gives, for the widgets drawn after it. Texts are made
  // valid UTF-8. Spans from events() taken before the call are invalid.
  void push_frame_event(InputEvent event);
  // A new handle on the desktop clipboard (both flavours), or why there is
  // none. Its owner keeps it for as long as it needs the clipboard.
  std::expected<std::unique_ptr<SystemClipboard>, std::string> open_system_clipboard() const;
  // Asks the platform to open `url` in a new tab: a command of the frame's
  // output (the caller decides whether anything is launched).
  void open_url(std::string url);
  // Takes the URLs of this pass's open-link requests out of the output (the
  // other commands stay), in the order they were made.
  std::vector<std::string> take_open_urls();
  // Asks the native window to start moving, toggle maximised, close, enter
  // or leave fullscreen, or take an inner size. Asked between frames (from
  // the raw-input hook), it goes to the next frame's output.
  void request_window(WindowRequest request);
  // The window's GPU submissions (null: no GPU render state); the window
  // shell sets it and keeps it alive while the context lives.
  GpuSubmissions* gpu_submissions() const { return gpu_submissions_; }
  void set_gpu_submissions(GpuSubmissions* s) { gpu_submissions_ = s; }
  // Asks for the window's image of this frame, handed once to `done`.
  void request_screenshot(ScreenshotCallback done);
  // Whether files from the operating system hover over the window (from the
  // last FileHoverEvent; a drop ends it).
  bool files_hovering() const { return files_hovering_; }
  // The pointer's position this frame; none when the input knows none.
  std::optional<Vec2> pointer() const;
  // Asks for the pointer's shape; the rendered pass's last call wins, and a
  // pass without a call asks for the default.
  void set_cursor(CursorShape shape) { out_.cursor = shape; }
  // The focused editor's caret rectangle for the input method (last call wins).
  void set_text_input_rect(Rect caret) { out_.text_input_rect = caret; }
  // The clip rectangle of the current ImGui window (none outside windows).
  std::optional<Rect> current_clip() const;
  // Records a painted text of this pass (while the node list is on).
  void add_painted_text(PaintedText text);
  // Animated boolean under `id`: 0..1, linear toward `target` over
  // `duration` seconds; first use gives the target; requests repaints while
  // moving.
  float animate_bool(Id id, bool target, float duration);
  // Drops the memory entry `id` when the current pass is discarded (at the
  // start of the next pass).
  void drop_if_pass_discarded(Id id);

  // Any thread: the shared scheduler handle.
  const RepaintHandle& repaint() const { return repaint_; }
  // Any thread: the shared queue of window commands (raise, copy), taken
  // at the start of the next frame.
  const std::shared_ptr<WindowCommandQueue>& window_commands() const { return window_commands_; }
  ImGuiContext* imgui() const { return imgui_; }
  double clock_now() const { return options_.clock(); }

  // --- for allocate() and report() ---
  struct WidgetFeedback;
  Response interact(Id id, Rect rect, Sense sense, bool enabled, bool item_clicked, bool item_hovered,
                    bool item_held, bool item_double, bool item_triple);
  void record_response(const Response& r);
  // Click targets of this pass in submission order, and whether a widget
  // added after `id` last pass lies under the pointer (later widgets win).
  void note_hit_rect(Id id, std::uint32_t window, Rect rect);
  bool covered_by_later(Id id, std::uint32_t window, Rect rect, Vec2 pointer) const;
  void add_event(AccessEvent e) { out_.events.push_back(std::move(e)); }
  void add_node(AccessNode node);
  Id window_node_for_current_window();
  static Id root_id();
  void ensure_main_thread() const;
  const char* clipboard_read_for_imgui();

 private:
  void apply_events(const std::vector<InputEvent>& events);
  void finish_nodes();
  void rebuild_fonts_if_needed();
  void compute_top_under_pointer(float x, float y);
  Id window_node(ImGuiWindow* w);

  GuiOptions options_;
  ImGuiContext* imgui_ = nullptr;
  std::thread::id owner_;
  ViewportState viewport_;
  Style style_;
  Memory memory_;
  ShapeJournal shape_journal_;
  std::unique_ptr<ShapeCapture> shape_capture_;
  TextureRegistry textures_;
  RepaintHandle repaint_;
  std::shared_ptr<WindowCommandQueue> window_commands_;
  InputQueue queue_;
  std::string clipboard_;  // in-memory clipboard (offscreen)
  std::string clipboard_read_;  // what ImGui last read
  int pass_limit_ = 4;
  bool in_frame_ = false;
  GpuSubmissions* gpu_submissions_ = nullptr;
  std::vector<WindowRequest> requests_before_frame_;
  bool nodes_wanted_ = false, nodes_on_ = false;
  FontRebuild font_rebuild_;
  float fonts_ppp_ = 1.0f;  // pixels per point ImGui's atlas was built for
  std::uint64_t fonts_generation_ = 0;

  // frame state
  int pass_ = 0;
  std::uint64_t pass_serial_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> shared_pass_serial_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool discard_ = false;
  double now_ = 0.0, last_frame_ = -1.0;
  float dt_ = 1.0f / 60.0f;
  std::vector<FrameEvent> events_;
  Vec2 wheel_;  // points of wheel turned in this frame's events
  bool files_hovering_ = false;
  FrameOutput out_;
  std::vector<Id> pass_scoped_;

  // responses and focus
  // Responses in submission order (a later entry of an id wins); the
  // previous pass's index is built on the first lookup only.
  std::vector<Response> prev_responses_, cur_responses_;
  mutable FlatIdMap<std::uint32_t> prev_index_;
  mutable bool prev_indexed_ = false;
  std::vector<Id> focus_order_prev_, focus_order_cur_;
  struct Hit {
    Id id;
    std::uint32_t window;
    Rect rect;
  };
  std::vector<Hit> hits_prev_, hits_cur_;
  std::unordered_map<std::uint32_t, std::pair<Id, std::size_t>> top_under_pointer_;
  Id focus_, focus_gained_, focus_before_tab_;
  bool focus_visible_ = false;
  std::optional<Id> tab_request_;  // pending focus move, resolved against last order
  int tab_dir_ = 0;
  std::vector<Id> activate_, focus_actions_;
  bool key_activate_ = false;
  int settle_left_ = 0;
  std::uint32_t last_hovered_ = 0, last_active_ = 0;

  // nodes and painted texts of the current pass
  std::vector<AccessNode> nodes_;
  std::vector<PaintedText> texts_;
  std::unordered_map<Id, std::size_t, IdHash> node_index_;
};

}  // namespace k7_gui
