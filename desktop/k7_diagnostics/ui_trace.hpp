// The UI trace: after a user action, how long the window keeps changing,
// which of its regions change, how many frames that takes and which frames
// are drawn for nothing. Opt-in through QUILLMARSH_UI_TRACE and its
// companions (read once at start); JSON lines, one record per line, written
// unbuffered; an optional HUD in the window's bottom-right corner, toggled
// with Ctrl+Alt+P.
//
//   app.ui_trace = UiTrace::from_env(app.clock);
//   app.ui_trace.note_click(ctx, raw_input);            // before each frame
//   auto [directive, done] = app.ui_trace.settle(ctx, app.idle());
//   ... layout: views call begin_action / record_rect / store_session_layout ...
//   app.ui_trace.observe_frame(ctx, layout_ms);         // after the layout
//   app.ui_trace.write_tick(layout_ms, discarded);
//
// The GUI-free cores (`note_input`, `settle_step`, `observe`) take the
// frame's facts explicitly, so tests feed synthetic shape journals with a
// fake clock; repaints the trace asks for are kept until the GUI wrapper
// hands them to the context with the label "ui-trace", which the trace's own
// cause lists leave out.
//
// UI thread only, except a screenshot's completion, which shares only the
// atomic in-flight flag. Files that cannot be created leave their output
// off silently; failed writes are ignored.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/k7_diagnostics/trace_file.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/shape_journal.hpp"
#include "platform/clock.hpp"

namespace k7_diagnostics {

// The automatic switching's step: what the application does before its
// layout.
enum class SettleDirective : std::uint8_t { Switch = 0, Reopen = 1, Close = 2, Nothing = 3 };

// Where the automatic send stands.
struct SendPhase {
  enum class Kind : std::uint8_t { Wait, Created, Typing, Sent, Running, Finished, Failed };
  Kind kind = Kind::Wait;
  std::size_t typed = 0;  // Typing: characters typed so far
  friend bool operator==(const SendPhase&, const SendPhase&) = default;
};
// "Wait", "Created", "Typing(3)", "Sent", "Running", "Finished", "Failed".
std::string send_phase_text(SendPhase phase);

// What the environment asked for (nothing: every output off).
struct UiTraceSettings {
  std::optional<std::string> trace_path;       // QUILLMARSH_UI_TRACE
  bool hud = false;                            // QUILLMARSH_UI_TRACE_HUD (set: any value)
  bool diff = false;                           // QUILLMARSH_UI_TRACE_DIFF (set: any value)
  std::uint32_t switches = 0;                  // QUILLMARSH_UI_TRACE_SWITCH
  std::optional<std::string> send_text;        // QUILLMARSH_UI_TRACE_SEND, as read
  std::optional<std::string> send_stats_path;  // QUILLMARSH_UI_TRACE_SEND_STATS
  std::optional<std::string> shots_dir;        // QUILLMARSH_UI_TRACE_SHOTS
};

// A variable's raw value, none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The settings from `env`: bad values leave their output off.
UiTraceSettings ui_trace_settings(const EnvLookup& env);
// An unsigned 32-bit decimal with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_switch_count(std::string_view text);
// Creates `path` with every missing parent (new folders 0700); false when
// it cannot be made or is not a folder.
bool make_shots_dir(const std::string& path);

// The four process-wide counters an action reports the growth of: engine
// HTTP requests, event-feed subscriptions, timelines built, views restored.
using ActionCounters = std::array<std::uint64_t, 4>;
ActionCounters read_action_counters();

// One region's changes during an action.
struct RegionChange {
  std::uint64_t start = 0;            // fingerprint before its first change (0: none)
  std::vector<std::uint64_t> states;  // distinct fingerprints after its changes, first seen first
  std::uint32_t changed_frames = 0;
};

// The user action being measured.
struct TraceAction {
  std::string name;
  std::string detail;
  bool pending = false;  // opened by a press and not yet named by a view
  platform::SteadyTime start{};
  platform::SteadyTime last_change{};
  std::uint32_t frames = 0;
  std::uint32_t unchanged_frames = 0;
  std::uint32_t discards = 0;
  float max_interval_ms = 0.0f;
  std::vector<float> samples;  // layout ms of each observed frame
  std::map<std::string, std::uint32_t> unchanged_causes;
  std::uint64_t events = 0;
  ActionCounters counters_at_start{};
  std::map<std::string, RegionChange> regions;
};

// The HUD and flash overlays' GUI ids.
inline constexpr std::string_view kHudId = "k7-ui-trace-hud";
inline constexpr std::string_view kFlashId = "k7-ui-trace-flash";
// The label of the trace's own repaint requests.
inline constexpr std::string_view kOwnRepaintLabel = "ui-trace";

// A screenshot the trace wants of this frame: `done` writes the image to
// `path` as PNG and clears the in-flight flag (also when it gets no image
// or cannot write).
struct ShotRequest {
  std::string path;
  std::function<void(const k7_gui::Image*)> done;
};

// What one observed frame asks of the GUI.
struct FrameRequests {
  std::optional<ShotRequest> shot;
};

// The cause texts "file:line" of `causes` (file name after the last "/" or
// "\"), in order, duplicates kept; the trace's own requests left out.
std::vector<std::string> format_repaint_causes(std::span<const k7_gui::RepaintCause> causes);
// One shape's description in diff records ("rect fill #FF_00_00_FF at [0,0 10x10]").
std::string describe_shape(const k7_gui::JournalShape& shape);
// Whether a line is a text cursor: end points less than 0.5 apart in x and
// 8 to 40 apart in y.
bool is_text_cursor(const k7_gui::JournalShape& shape);
// The fingerprint of one shape alone.
std::uint64_t shape_fingerprint(const k7_gui::JournalShape& shape);

// Paints the flashes (2-pt red outlines fading over 250 ms) and, when
// `hud_lines` holds a first line, the HUD box: line 0 white, line 1 light
// grey, the rest light red; 11-pt monospace, bottom-right, 12 pt in. Both on
// the topmost layer. Call inside a frame.
struct Flash {
  k7_gui::Rect rect;
  platform::SteadyTime at{};
};
void paint_trace_overlays(k7_gui::GuiContext& ctx, std::span<const Flash> flashes, platform::SteadyTime now,
                          std::span<const std::string> hud_lines);

class RegionWalk;

class UiTrace {
 public:
  // Inert: every output off, no send tracking, switching off, HUD hidden.
  UiTrace();
  // `hud_visible` true: started with the HUD shown, no file (regions and
  // actions are kept, nothing is written).
  explicit UiTrace(bool hud_visible);
  // From the environment (QUILLMARSH_UI_TRACE and its companions).
  static UiTrace from_env(std::shared_ptr<const platform::Clock> clock = platform::system_clock());
  // From given settings; `counters` reads the four action counters (the
  // process's by default).
  static UiTrace create(const UiTraceSettings& settings, std::shared_ptr<const platform::Clock> clock,
                        std::function<ActionCounters()> counters = {});

  ~UiTrace();
  UiTrace(UiTrace&&) noexcept;
  UiTrace& operator=(UiTrace&&) noexcept;

  // The trace file is open or the HUD is visible: views register regions
  // and actions.
  bool enabled() const { return file_.has_value() || hud_visible_; }
  bool file_open() const { return file_.has_value(); }
  bool hud_visible() const { return hud_visible_; }
  bool diff_mode() const { return diff_; }

  // --- the application's hooks (GUI wrappers) ---
  // The automatic switching step before the layout: the directive and the
  // number of switches done.
  std::pair<SettleDirective, std::uint64_t> settle(k7_gui::GuiContext& ctx, bool idle);
  // After the layout: reads the root area's shape journal, the pass's
  // discard state and causes; writes records, asks for repaints and
  // screenshots, paints the overlays; keeps the journal recording while the
  // trace is on.
  void observe_frame(k7_gui::GuiContext& ctx, double layout_ms);
  // After every pass (send-stats "tick" records).
  void write_tick(double layout_ms, bool discarded);
  // Before each frame, with its raw input: the HUD chord, the input flag
  // and a pending action for the first press.
  void note_click(k7_gui::GuiContext& ctx, const std::vector<k7_gui::InputEvent>& input);
  // A view's action (first named in a frame wins over a later one; it names
  // a pending press).
  void begin_action(std::string_view name, std::string_view detail);
  // Closes the running action (and before that, `begin_action` opens one).
  void begin_pending_action(std::string_view name, std::string_view detail, bool pending);
  void write_action_summary();
  // The automatic send's phase changes.
  void write_send_phase(SendPhase phase);

  // --- the GUI-free cores ---
  void note_input(std::span<const k7_gui::InputEvent> input);
  std::pair<SettleDirective, std::uint64_t> settle_step(bool idle);
  FrameRequests observe(std::span<const k7_gui::JournalShape> shapes, bool discard,
                        std::span<const k7_gui::RepaintCause> causes, double layout_ms);
  // The earliest repaint the trace asked for since the last call (seconds
  // from when it asked), none when it asked none.
  std::optional<double> take_repaint_request();

  // --- the automatic send ---
  const std::optional<std::string>& send_text() const { return send_text_; }
  std::optional<SendPhase> send_phase() const;
  // Seconds since the send phase last changed.
  double send_phase_age() const;

  // --- fed by the application and the views ---
  // The update pump's batches.
  void count_updates(std::uint64_t n) {
    pumped_since_frame_ += n;
    if (action_) action_->events += n;
  }
  // Updates pumped since the last observed frame.
  std::uint64_t received_updates() const { return pumped_since_frame_; }
  // A named screen region of this frame (kept in registration order, only
  // while the trace is on).
  void record_rect(std::string_view name, k7_gui::Rect rect);
  const std::vector<std::pair<std::string, k7_gui::Rect>>& rects() const { return regions_; }
  // Whether the session view should store its layout (the trace file is open).
  bool wants_session_layout() const { return file_.has_value(); }
  // The session view's layout of this frame, a compact JSON object.
  void store_session_layout(std::string json);
  const std::optional<std::string>& session_layout() const { return pending_geometry_; }

  // --- state, for the application and tests ---
  std::optional<std::string> current_action() const;
  const std::optional<TraceAction>& action() const { return action_; }
  const std::vector<std::string>& hud_lines() const { return hud_lines_; }
  const std::map<std::string, std::uint64_t>& region_fingerprints() const { return fingerprints_; }
  std::span<const Flash> flashes() const { return flashes_; }
  std::uint64_t layouts_written() const { return seq_; }
  std::uint32_t shots_taken() const { return shots_taken_; }
  bool self_repaint() const { return self_repaint_; }
  std::uint32_t idle_window_wasted() const { return idle_.start ? idle_.wasted : 0; }
  // The HUD's first line: frames of the last second, their p95 and the
  // idle window's wasted frames.
  std::string hud_status_line() const;

 private:
  struct IdleWindow {
    std::optional<platform::SteadyTime> start;
    std::map<std::string, std::uint32_t> causes;
    std::uint32_t frames = 0, wasted = 0;
  };
  struct SendTracker {
    SendPhase phase;
    std::string text;
    platform::SteadyTime since{};
    platform::SteadyTime tick_start{};
    std::uint32_t tick_frames = 0;
    std::optional<std::vector<float>> tick_samples;
  };
  enum class SwitchState : std::uint8_t { Off, Armed, Due };

  platform::SteadyTime now() const { return clock_->now(); }
  float ms_since_origin(platform::SteadyTime at);
  void ask_repaint(double seconds);
  void write_record(const std::string& line);
  void complete_geometry(std::span<const k7_gui::JournalShape> shapes, platform::SteadyTime now);
  std::optional<std::string> take_shot_name();

  std::shared_ptr<const platform::Clock> clock_ = platform::system_clock();
  std::function<ActionCounters()> counters_;
  // outputs and switches
  std::optional<TraceFile> file_, send_stats_;
  std::optional<std::string> shots_dir_;
  bool hud_visible_ = false;
  bool diff_ = false;
  // send tracking (the text also kept apart for the App)
  std::optional<SendTracker> send_;
  std::optional<std::string> send_text_;
  // action
  std::optional<TraceAction> action_;
  std::optional<platform::SteadyTime> origin_;
  // automatic switching
  SwitchState switch_state_ = SwitchState::Off;
  platform::SteadyTime switch_due_{};
  std::uint32_t switches_left_ = 0, switches_done_ = 0;
  // per frame
  std::vector<std::pair<std::string, k7_gui::Rect>> regions_, regions_in_frame_;
  std::unique_ptr<RegionWalk> walk_;
  std::optional<ShotRequest> shot_wanted_;
  std::optional<std::string> pending_geometry_;
  std::optional<std::string> last_geometry_;  // the last "layout" record's snapshot, before its "paint"
  std::string paint_key_, last_paint_key_;  // the captured texts, compared before any JSON is built
  std::map<std::string, std::uint64_t> fingerprints_;
  std::optional<platform::SteadyTime> previous_frame_;
  std::deque<std::pair<platform::SteadyTime, float>> frame_window_;
  IdleWindow idle_;
  std::vector<Flash> flashes_;
  std::vector<std::string> hud_lines_;
  std::uint64_t seq_ = 0;
  std::uint32_t shots_taken_ = 0;
  std::shared_ptr<std::atomic<bool>> shot_in_flight_ = std::make_shared<std::atomic<bool>>(false);
  bool input_this_frame_ = false;
  std::uint64_t pumped_since_frame_ = 0;
  bool self_repaint_ = false;
  std::optional<double> repaint_request_;
};

}  // namespace k7_diagnostics
