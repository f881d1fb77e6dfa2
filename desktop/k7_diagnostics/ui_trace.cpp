/*
 * Watches the GUI frame by frame and groups what it sees into actions, each running from a press
 * or a named start until the screen settles or the next action begins. Within a frame note_input
 * comes first, then record_rect and store_session_layout collect regions and layout, and observe
 * consumes these, compares region fingerprints with the previous frame and writes JSON lines.
 * Repaint wishes gather in repaint_request_ until a wrapper hands them to the GUI. Automatic
 * session switching and the log of an automatic send share the same clock and files.
 */
#include "desktop/k7_diagnostics/ui_trace.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "client/k7_engine/request.hpp"
#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_diagnostics/ui_trace_shapes.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "gui/k7_gui/offscreen.hpp"

namespace k7_diagnostics {

namespace {

using namespace std::chrono_literals;

constexpr auto kSettleQuiet = 400ms;
constexpr auto kFlashLife = 250ms;
// In seconds, and equal to kSettleQuiet: a repaint asked for at the last change arrives about when
// the quiet time is over.
constexpr double kSettleRepaint = 0.4;
constexpr double kFlashRepaint = 0.032;
constexpr std::uint32_t kMaxShots = 120;
constexpr std::string_view kMiddleDot = "\u00b7";

float ms_between(platform::SteadyTime from, platform::SteadyTime to) {
  return static_cast<float>(std::chrono::duration<double, std::milli>(to - from).count());
}

// Whole seconds from `from` to `to`.
std::int64_t whole_seconds(platform::SteadyTime from, platform::SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Keeps an unset variable (none) apart from one set to an empty string, which ui_trace_settings
// relies on for its on/off switches.
std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// A key's name as the toolkit spells it; none for keys that enter text.
std::optional<std::string_view> non_text_key_name(k7_gui::Key key) {
  using k7_gui::Key;
  switch (key) {
    case Key::Tab: return "Tab";
    case Key::Left: return "ArrowLeft";
    case Key::Right: return "ArrowRight";
    case Key::Up: return "ArrowUp";
    case Key::Down: return "ArrowDown";
    case Key::PageUp: return "PageUp";
    case Key::PageDown: return "PageDown";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::Insert: return "Insert";
    case Key::Delete: return "Delete";
    case Key::Backspace: return "Backspace";
    case Key::Enter:
    case Key::KeypadEnter: return "Enter";
    case Key::Escape: return "Escape";
    default: break;
  }
  // Indexing by difference needs F1 to F12 to be consecutive enumerators: F3 gives index 2 and so
  // "F3".
  if (key >= Key::F1 && key <= Key::F12) {
    static constexpr std::string_view kF[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    return kF[static_cast<int>(key) - static_cast<int>(Key::F1)];
  }
  return std::nullopt;  // letters, digits, punctuation, space
}

void put_string(std::string& out, std::string_view key, std::string_view value) {
  put_key(out, key);
  k7_json::write_json_string(out, value);
}

void put_uint(std::string& out, std::string_view key, std::uint64_t value) {
  put_key(out, key);
  out += fmt::format("{}", value);
}

void put_count_map(std::string& out, std::string_view key, const std::map<std::string, std::uint32_t>& counts) {
  put_key(out, key);
  out += '{';
  for (const auto& [name, n] : counts) put_uint(out, name, n);
  out += '}';
}

// `key` with a JSON text key escaped (region and cause names come from code
// and files, not from users, but stay valid JSON whatever they hold).
void put_json_key(std::string& out, std::string_view key) {
  // Follows put_key's comma rule, so keys from both helpers can be mixed in one object.
  if (!out.empty() && out.back() != '{' && out.back() != '[') out += ',';
  k7_json::write_json_string(out, key);
  out += ':';
}

// Rounds to the nearest half point: 10.2 becomes 10.0 and 10.3 becomes 10.5. Tiny shifts in
// position therefore need not give a new layout record.
float half_point(float v) { return std::round(v * 2.0f) / 2.0f; }

}  // namespace

// --- settings ---------------------------------------------------------------------

std::string send_phase_text(SendPhase phase) {
  switch (phase.kind) {
    case SendPhase::Kind::Wait: return "Wait";
    case SendPhase::Kind::Created: return "Created";
    case SendPhase::Kind::Typing: return fmt::format("Typing({})", phase.typed);
    case SendPhase::Kind::Sent: return "Sent";
    case SendPhase::Kind::Running: return "Running";
    case SendPhase::Kind::Finished: return "Finished";
    case SendPhase::Kind::Failed: return "Failed";
  }
  return "Wait";
}

// Accepts decimal digits with at most one leading plus; an empty text, a lone plus or any other
// character gives none.
std::optional<std::uint32_t> parse_switch_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is at most 4294967295 before the next multiplication and the
    // 64-bit value cannot overflow. "4294967295" passes and "4294967296" gives none.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Makes the path one folder at a time and returns true only if the whole path is a directory at
// the end. Folders that already exist keep their mode. An embedded NUL is refused because the C
// calls would cut the path there.
bool make_shots_dir(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Each missing folder is made owner-only: the pictures show the user's
  // drafts and sessions.
  std::filesystem::path built;
  for (const std::filesystem::path& part : std::filesystem::path(path)) {
    built /= part;
    if (part.empty()) continue;
    // EEXIST also comes back when a plain file has that name, so it proves nothing about the type;
    // the stat below settles that for the full path.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

UiTraceSettings ui_trace_settings(const EnvLookup& env) {
  UiTraceSettings s;
  s.trace_path = env("QUILLMARSH_UI_TRACE");
  // Being set is enough for the HUD and the diffs: an empty value or "0" turns them on too.
  s.hud = env("QUILLMARSH_UI_TRACE_HUD").has_value();
  s.diff = env("QUILLMARSH_UI_TRACE_DIFF").has_value();
  // A count that cannot be parsed becomes 0, which create treats as no automatic switching.
  if (const auto v = env("QUILLMARSH_UI_TRACE_SWITCH"); v && k7_json::is_valid_utf8(*v))
    s.switches = parse_switch_count(*v).value_or(0);
  if (auto v = env("QUILLMARSH_UI_TRACE_SEND"); v && k7_json::is_valid_utf8(*v) && !k7_json::is_blank(*v))
    s.send_text = std::move(*v);
  s.send_stats_path = env("QUILLMARSH_UI_TRACE_SEND_STATS");
  s.shots_dir = env("QUILLMARSH_UI_TRACE_SHOTS");
  return s;
}

// The order of the four values is fixed: write_action_summary reads them by index as http, feed,
// built and restored. The loads are relaxed, so the values are separate readings and not one
// consistent snapshot.
ActionCounters read_action_counters() {
  return {k7_engine::ENGINE_HTTP_REQUESTS.load(std::memory_order_relaxed),
          k7_engine::ENGINE_FEED_SUBSCRIPTIONS.load(std::memory_order_relaxed), k7_timeline::timelines_built(),
          k7_timeline::views_restored()};
}

// --- construction -----------------------------------------------------------------

UiTrace::UiTrace() = default;
UiTrace::UiTrace(bool hud_visible) : hud_visible_(hud_visible) {}
UiTrace::~UiTrace() = default;
UiTrace::UiTrace(UiTrace&&) noexcept = default;
UiTrace& UiTrace::operator=(UiTrace&&) noexcept = default;

UiTrace UiTrace::from_env(std::shared_ptr<const platform::Clock> clock) {
  return create(ui_trace_settings(process_env), std::move(clock));
}

// Builds a trace from settings and drops what cannot be set up: a file that fails to open or a
// picture folder that cannot be made just leaves that output off. Without a clock the system clock
// is used, and an empty `counters` means read_action_counters.
UiTrace UiTrace::create(const UiTraceSettings& settings, std::shared_ptr<const platform::Clock> clock,
                        std::function<ActionCounters()> counters) {
  UiTrace t;
  t.clock_ = clock ? std::move(clock) : platform::system_clock();
  t.counters_ = std::move(counters);
  if (settings.trace_path)
    if (auto f = TraceFile::create(*settings.trace_path)) t.file_.emplace(std::move(*f));
  t.hud_visible_ = settings.hud;
  t.diff_ = settings.diff;
  if (settings.switches > 0) {
    t.switch_state_ = SwitchState::Armed;
    t.switches_left_ = settings.switches;
  }
  // Checked again here because settings can be filled in without going through ui_trace_settings.
  if (settings.send_text && k7_json::is_valid_utf8(*settings.send_text) && !k7_json::is_blank(*settings.send_text)) {
    t.send_.emplace();
    t.send_->text = *settings.send_text;
    t.send_->since = t.now();
    t.send_text_ = *settings.send_text;
  }
  if (settings.send_stats_path)
    if (auto f = TraceFile::create(*settings.send_stats_path)) t.send_stats_.emplace(std::move(*f));
  if (settings.shots_dir && make_shots_dir(*settings.shots_dir)) t.shots_dir_ = *settings.shots_dir;
  return t;
}

// --- small pieces -----------------------------------------------------------------

void UiTrace::ask_repaint(double seconds) {
  // Keeps the earliest wish of the frame: 0.4 followed by 0.032 leaves 0.032, and a later 2.0
  // changes nothing.
  if (!repaint_request_ || seconds < *repaint_request_) repaint_request_ = seconds;
}

std::optional<double> UiTrace::take_repaint_request() { return std::exchange(repaint_request_, std::nullopt); }

void UiTrace::write_record(const std::string& line) {
  if (file_) (void)file_->write(line);
}

// The first call fixes the origin, so the first send or layout record has atMs 0 and later ones of
// both kinds count from the same moment.
float UiTrace::ms_since_origin(platform::SteadyTime at) {
  if (!origin_) origin_ = at;
  return ms_between(*origin_, at);
}

std::optional<std::string> UiTrace::current_action() const {
  if (!action_) return std::nullopt;
  return action_->name;
}

std::optional<SendPhase> UiTrace::send_phase() const {
  if (!send_) return std::nullopt;
  return send_->phase;
}

double UiTrace::send_phase_age() const {
  if (!send_) return 0.0;
  return std::chrono::duration<double>(now() - send_->since).count();
}

// Collects regions for the pass being drawn; the next observe takes the list over and starts a new
// one.
void UiTrace::record_rect(std::string_view name, k7_gui::Rect rect) {
  if (enabled()) regions_.emplace_back(std::string(name), rect);
}

// Holds one snapshot, and a second call in the same pass replaces the first. The next observe uses
// it up or drops it.
void UiTrace::store_session_layout(std::string json) {
  if (file_) pending_geometry_ = std::move(json);
}

// The count of frames in frame_window_ serves as the rate, since observe trims that window to one
// second. The window is trimmed only when a frame is observed, so the figures describe the time up
// to the last frame, not up to now.
std::string UiTrace::hud_status_line() const {
  std::vector<float> times;
  times.reserve(frame_window_.size());
  for (const auto& [at, ms] : frame_window_) times.push_back(ms);
  // percentile_at needs sorted input; the copy leaves frame_window_ in time order, which its
  // trimming from the front depends on.
  sort_total_order(times);
  return fmt::format("{} fps {} show p95 {:.1f} ms {} wasted {}", frame_window_.size(), kMiddleDot,
                     percentile_at(times, 0.95f), kMiddleDot, idle_window_wasted());
}

// --- actions ----------------------------------------------------------------------

void UiTrace::begin_action(std::string_view name, std::string_view detail) {
  if (!enabled()) return;
  if (!action_ || action_->frames > 0) {
    begin_pending_action(name, detail, false);
  } else if (action_->pending) {
    action_->name = std::string(name);
    action_->detail = std::string(detail);
    action_->pending = false;
  }
  // Otherwise a named action of this frame stands: the first one wins.
}

void UiTrace::begin_pending_action(std::string_view name, std::string_view detail, bool pending) {
  // Only one action is open at a time, so the old one is summed up first, while fingerprints_
  // still holds the last frame it saw.
  if (action_) write_action_summary();
  TraceAction a;
  a.name = std::string(name);
  a.detail = std::string(detail);
  a.pending = pending;
  // last_change starts equal to start, so an action that changes nothing reports a settle time of
  // 0 ms.
  a.start = a.last_change = now();
  a.counters_at_start = counters_ ? counters_() : read_action_counters();
  action_ = std::move(a);
}

// Closes the action: compares each changed region's first, middle and final states, works out how
// far the counters grew, refreshes the HUD lines and writes one record. With no open action it
// does nothing, so callers need not check.
void UiTrace::write_action_summary() {
  if (!action_) return;
  TraceAction a = std::move(*action_);
  action_.reset();
  // A press that changed nothing leaves no trace.
  if (a.pending && a.regions.empty()) return;

  std::vector<std::string> warnings;
  std::string regions = "{";
  for (const auto& [name, change] : a.regions) {
    const auto it = fingerprints_.find(name);
    // A region missing from the last frame counts as 0, the same value that observe gives as the
    // start of a region that was not there before. One that appeared and vanished within the
    // action therefore counts as ended unchanged.
    const std::uint64_t final_fp = it == fingerprints_.end() ? 0 : it->second;
    // Counts distinct states that are neither the start nor the end. With start 5, states 7, 8, 9
    // and final 9, two are intermediate (7 and 8).
    const auto intermediate = static_cast<std::uint64_t>(std::ranges::count_if(
        change.states, [&](std::uint64_t s) { return s != final_fp && s != change.start; }));
    if (final_fp == change.start)
      warnings.push_back(fmt::format("{}: changed in {} frames and ended unchanged", name, change.changed_frames));
    else if (intermediate > 0)
      warnings.push_back(fmt::format("{}: {} intermediate states over {} frames", name, intermediate,
                                     change.changed_frames));
    put_json_key(regions, name);
    regions += '{';
    put_uint(regions, "changedFrames", change.changed_frames);
    put_uint(regions, "intermediate", intermediate);
    regions += '}';
  }
  regions += '}';

  // Runs to the last change and not to now, so the quiet time spent waiting for the action to
  // settle is not included.
  const float settle_ms = ms_between(a.start, a.last_change);
  const ActionCounters end = counters_ ? counters_() : read_action_counters();
  ActionCounters grew{};
  for (std::size_t i = 0; i < grew.size(); ++i) grew[i] = end[i] - a.counters_at_start[i];  // wraps modulo 2^64

  hud_lines_.clear();
  hud_lines_.push_back(fmt::format("{} {:.0f} ms {} {} frames {} http {} {} feed {} {} built {} {} restored {}", a.name,
                                   settle_ms, kMiddleDot, a.frames, kMiddleDot, grew[0], kMiddleDot, grew[1],
                                   kMiddleDot, grew[2], kMiddleDot, grew[3]));
  hud_lines_.insert(hud_lines_.end(), warnings.begin(), warnings.end());
  if (!file_) return;

  std::string out = "{";
  put_string(out, "kind", "action");
  put_string(out, "name", a.name);
  put_string(out, "detail", a.detail);
  put_key(out, "settleMs");
  put_float(out, settle_ms);
  put_uint(out, "frames", a.frames);
  put_uint(out, "unchangedFrames", a.unchanged_frames);
  put_key(out, "unchangedCauses");
  out += '{';
  for (const auto& [cause, n] : a.unchanged_causes) {
    put_json_key(out, cause);
    out += fmt::format("{}", n);
  }
  out += '}';
  put_uint(out, "discards", a.discards);
  put_key(out, "showMs");
  // Sorts the samples in place, which is harmless as `a` is a local that ends with this call.
  out += percentile_summary(a.samples);
  put_key(out, "maxIntervalMs");
  put_float(out, a.max_interval_ms);
  put_uint(out, "events", a.events);
  put_uint(out, "http", grew[0]);
  put_uint(out, "feedSubscriptions", grew[1]);
  put_uint(out, "timelinesBuilt", grew[2]);
  put_uint(out, "viewsRestored", grew[3]);
  put_key(out, "regions");
  out += regions;
  put_key(out, "warnings");
  out += '[';
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) out += ',';
    k7_json::write_json_string(out, warnings[i]);
  }
  out += "]}\n";
  write_record(out);
}

// --- input and the automatic send -------------------------------------------------

void UiTrace::note_input(std::span<const k7_gui::InputEvent> input) {
  // Ctrl+Alt+P toggles the HUD. This loop stands ahead of the enabled() check so that the keys
  // work while tracing is off, and the repaint after 0 seconds makes the change show at once.
  for (const k7_gui::InputEvent& e : input) {
    const auto* k = std::get_if<k7_gui::KeyEvent>(&e);
    if (k && k->down && !k->repeat && k->key == k7_gui::Key::P && k->mods.ctrl && k->mods.alt) {
      hud_visible_ = !hud_visible_;
      ask_repaint(0.0);
      break;
    }
  }
  // Set on each call, since observe uses it to tell a frame that answered input from one drawn for
  // nothing.
  input_this_frame_ = !input.empty();
  if (!enabled()) return;
  for (const k7_gui::InputEvent& e : input) {
    // The first press in the input starts the action and ends the search, so a frame's input opens
    // at most one. Key repeats and releases start none.
    if (const auto* b = std::get_if<k7_gui::PointerButtonEvent>(&e); b && b->down) {
      begin_pending_action("click", "", true);
      return;
    }
    if (const auto* k = std::get_if<k7_gui::KeyEvent>(&e); k && k->down && !k->repeat) {
      const std::optional<std::string_view> name = non_text_key_name(k->key);
      // A key that enters text is recorded as a bare "key:", so the trace does not show which
      // character was typed.
      begin_pending_action(name ? fmt::format("key:{}", *name) : std::string("key:"), "", true);
      return;
    }
  }
}

void UiTrace::write_send_phase(SendPhase phase) {
  const platform::SteadyTime t = now();
  // Taken before the file check, so the time origin is fixed even when no trace file is open.
  const float at = ms_since_origin(t);
  // The phase and its start time are kept up to date without a trace file too, because send_phase,
  // send_phase_age and write_tick read them.
  if (send_) {
    send_->phase = phase;
    send_->since = t;
  }
  if (!file_) return;
  std::string out = "{";
  put_string(out, "kind", "send");
  put_key(out, "atMs");
  put_float(out, at);
  put_string(out, "phase", send_phase_text(phase));
  out += "}\n";
  write_record(out);
}

// Gathers layout times during an automatic send and writes one record to the stats file once at
// least a second has gone by. The pass that completes the second is included, and the next pass
// opens a new tick with its own start time.
void UiTrace::write_tick(double layout_ms, bool discarded) {
  if (!send_ || !send_stats_) return;
  const platform::SteadyTime t = now();
  SendTracker& s = *send_;
  if (!s.tick_samples) {
    s.tick_start = t;
    s.tick_frames = 0;
    s.tick_samples.emplace();
  }
  // Discarded passes add a sample but no frame: 60 shown frames with 3 discarded passes give
  // frames 60 and passes 63.
  if (!discarded) ++s.tick_frames;
  s.tick_samples->push_back(static_cast<float>(layout_ms));
  if (whole_seconds(s.tick_start, t) < 1) return;

  std::vector<float> samples = std::move(*s.tick_samples);
  s.tick_samples.reset();
  float total = 0.0f;
  for (float v : samples) total += v;
  std::string out = "{";
  put_string(out, "kind", "tick");
  put_key(out, "unixMs");
  // A wall clock before 1970 would be negative and is written as 0.
  out += fmt::format("{}", std::max<std::int64_t>(clock_->wall_ms(), 0));
  put_string(out, "phase", send_phase_text(s.phase));
  put_uint(out, "frames", s.tick_frames);
  put_uint(out, "passes", samples.size());
  put_key(out, "showMsTotal");
  put_float(out, total);
  put_key(out, "show");
  out += percentile_summary(samples);
  out += "}\n";
  (void)send_stats_->write(out);
}

// --- automatic switching ----------------------------------------------------------

std::pair<SettleDirective, std::uint64_t> UiTrace::settle_step(bool idle) {
  if (switch_state_ == SwitchState::Off) return {SettleDirective::Nothing, switches_done_};
  const platform::SteadyTime t = now();
  if (switch_state_ == SwitchState::Armed) {
    switch_due_ = t + 3s;
    switch_state_ = SwitchState::Due;
  }
  if (t < switch_due_) {
    // Asks for a frame at the due time, as a GUI at rest might not call again by itself.
    ask_repaint(std::chrono::duration<double>(switch_due_ - t).count());
    return {SettleDirective::Nothing, switches_done_};
  }
  // Tested ahead of `idle`, so closing does not wait for a busy session. The open action is summed
  // up first, since no further frame may come to do it.
  if (switches_left_ == 0) {
    write_action_summary();
    return {SettleDirective::Close, switches_done_};
  }
  if (!idle) {
    // Looks again after 50 ms; switch_due_ stays as it is, so the switch happens on the first idle
    // call.
    ask_repaint(0.05);
    return {SettleDirective::Nothing, switches_done_};
  }
  ++switches_done_;
  --switches_left_;
  switch_due_ = t + 2s;
  ask_repaint(2.0);
  // Numbers 4, 8, 12 and so on are Reopen, the rest Switch.
  return {switches_done_ % 4 == 0 ? SettleDirective::Reopen : SettleDirective::Switch, switches_done_};
}

// --- frame observation ------------------------------------------------------------

void UiTrace::complete_geometry(std::span<const k7_gui::JournalShape> shapes, platform::SteadyTime t) {
  std::string geometry = std::move(*pending_geometry_);
  pending_geometry_.reset();
  // The texts of "composer" and "main", first as a compact key: equal keys
  // and equal snapshots give equal records, so an unchanged frame builds no
  // JSON.
  struct Captured {
    // Points into `shapes`, so a Captured must not outlive this call.
    const k7_gui::JournalShape* shape;
    bool composer;
    std::string_view text;
    std::size_t chars;
    bool clipped;
  };
  std::vector<Captured> captured;
  paint_key_.clear();
  for (const k7_gui::JournalShape& s : shapes) {
    if (s.kind != k7_gui::ShapeKind::Text) continue;
    const std::size_t r = region_at(regions_in_frame_, clipped_centre(s.visual, s.clip));
    // region_at answers with the list's size when no region holds the point; such a text is
    // skipped.
    if (r >= regions_in_frame_.size()) continue;
    const std::string& region = regions_in_frame_[r].first;
    const bool composer = region == "composer";
    if (!composer && region != "main") continue;
    const bool inside = s.visual.left >= s.clip.left && s.visual.top >= s.clip.top && s.visual.right <= s.clip.right &&
                        s.visual.bottom <= s.clip.bottom;
    // The text is cut to 40 characters while `chars` counts the whole of it, so a change further
    // along is noticed only if the length or the box changes with it.
    const Captured c{&s, composer, first_chars(s.text, 40), char_count(s.text), !inside};
    captured.push_back(c);
    const float box[4] = {half_point(s.visual.left), half_point(s.visual.top), half_point(s.visual.width()),
                          half_point(s.visual.height())};
    paint_key_ += composer ? 'c' : 'm';
    paint_key_ += c.clipped ? '1' : '0';
    // Raw bytes are enough for a key that is only compared within this process and never written
    // out.
    paint_key_.append(reinterpret_cast<const char*>(box), sizeof box);
    paint_key_.append(reinterpret_cast<const char*>(&c.chars), sizeof c.chars);
    paint_key_ += c.text;
    // The byte 0xFF occurs in no valid UTF-8 text, so it marks where one text ends.
    paint_key_ += '\xFF';
  }
  if (last_geometry_ && *last_geometry_ == geometry && paint_key_ == last_paint_key_) return;
  // Swapping keeps the memory of both strings for reuse; paint_key_ is cleared at the start of the
  // next call.
  std::swap(paint_key_, last_paint_key_);
  // Stored before "paint" is added, because the next call compares it with a bare snapshot.
  last_geometry_ = geometry;

  std::string paint = "[";
  for (const Captured& c : captured) {
    const k7_gui::JournalShape& s = *c.shape;
    if (paint.size() > 1) paint += ',';
    paint += '{';
    put_string(paint, "region", c.composer ? "composer" : "main");
    put_string(paint, "text", c.text);
    put_uint(paint, "chars", c.chars);
    put_key(paint, "x");
    put_float(paint, half_point(s.visual.left));
    put_key(paint, "y");
    put_float(paint, half_point(s.visual.top));
    put_key(paint, "w");
    put_float(paint, half_point(s.visual.width()));
    put_key(paint, "h");
    put_float(paint, half_point(s.visual.height()));
    put_key(paint, "clipped");
    paint += c.clipped ? "true" : "false";
    paint += '}';
  }
  paint += ']';
  // The snapshot is an object: "paint" goes in as its last key.
  if (geometry.size() < 2 || geometry.front() != '{' || geometry.back() != '}') geometry = "{}";
  // Takes off the closing brace to append a key: {"a":1} becomes {"a":1,"paint":[...]}, and {}
  // becomes {"paint":[...]} without a comma.
  geometry.pop_back();
  if (geometry.back() != '{') geometry += ',';
  geometry += "\"paint\":";
  geometry += paint;
  geometry += '}';

  const float at = ms_since_origin(t);
  ++seq_;
  // Comes after the step of seq_, because the picture's name carries that number.
  std::optional<std::string> shot = take_shot_name();
  if (file_) {
    std::string out = "{";
    put_string(out, "kind", "layout");
    put_uint(out, "seq", seq_);
    put_key(out, "atMs");
    put_float(out, at);
    put_key(out, "action");
    if (action_) k7_json::write_json_string(out, action_->name);
    else out += "null";
    put_key(out, "actionMs");
    if (action_) put_float(out, ms_between(action_->start, t));
    else out += "null";
    put_key(out, "actionFrame");
    // observe counts this frame only later, so an action's first frame is 0 here, while the diff
    // records call the same frame 1.
    if (action_) out += fmt::format("{}", action_->frames);
    else out += "null";
    put_key(out, "send");
    if (send_) k7_json::write_json_string(out, send_phase_text(send_->phase));
    else out += "null";
    put_key(out, "shot");
    if (shot) k7_json::write_json_string(out, *shot);
    else out += "null";
    put_key(out, "geometry");
    out += geometry;
    out += "}\n";
    write_record(out);
  }
}

// Reserves a picture for this layout once the send has left Wait, up to kMaxShots, and returns its
// file name; none means the record gets a null shot. The request itself is left in shot_wanted_
// for observe to pass on.
std::optional<std::string> UiTrace::take_shot_name() {
  if (!send_ || send_->phase.kind == SendPhase::Kind::Wait || !shots_dir_ || shots_taken_ >= kMaxShots) return std::nullopt;
  bool expected = false;
  // Lets only one picture be under way. It must be the last test: the exchange sets the flag, and
  // a later refusal would leave it set with no callback to clear it.
  if (!shot_in_flight_->compare_exchange_strong(expected, true)) return std::nullopt;
  ++shots_taken_;
  std::string name = fmt::format("{:04}-layout-{}.png", shots_taken_, seq_);
  std::string path = (std::filesystem::path(*shots_dir_) / name).string();
  // The callback holds its own share of the flag and a copy of the path, so it can run after this
  // object has been moved or destroyed. It has to be called even without an image, or the flag
  // stays set and no more pictures are taken.
  shot_wanted_ = ShotRequest{path, [flag = shot_in_flight_, path](const k7_gui::Image* image) {
                               if (image) (void)k7_gui::write_png(*image, path);
                               flag->store(false);
                             }};
  return name;
}

// Handles the end of one pass. The steps depend on their order: the comparisons need fingerprints_
// from the previous frame, the summary needs those of this frame, and the waste check reads
// self_repaint_ before it is cleared and set anew.
FrameRequests UiTrace::observe(std::span<const k7_gui::JournalShape> shapes, bool discard,
                               std::span<const k7_gui::RepaintCause> causes, double layout_ms) {
  FrameRequests out;
  // 1. This frame's regions.
  regions_in_frame_ = std::move(regions_);
  // A moved-from vector has no specified content, so it is emptied explicitly for the next pass.
  regions_.clear();
  if (!enabled()) {
    pending_geometry_.reset();
    return out;
  }
  // 2. A pass that will be discarded counts, nothing more.
  if (discard) {
    // Fingerprints, event counts and self_repaint_ are left alone, so the pass that replaces this
    // one is still compared with the last frame shown.
    pending_geometry_.reset();
    if (action_) ++action_->discards;
    return out;
  }
  const platform::SteadyTime t = now();
  const auto layout = static_cast<float>(layout_ms);

  // 3. The session's layout.
  if (pending_geometry_) complete_geometry(shapes, t);
  if (shot_wanted_) out.shot = std::exchange(shot_wanted_, std::nullopt);

  // 4. Frame interval and the last second's frames.
  const float interval = previous_frame_ ? ms_between(*previous_frame_, t) : 0.0f;
  previous_frame_ = t;
  // The new frame has age 0, so the trimming below leaves at least this one.
  frame_window_.emplace_back(t, layout);
  while (!frame_window_.empty() && t - frame_window_.front().first > 1s) frame_window_.pop_front();

  // 5-6. Fingerprints and the regions that changed.
  if (!walk_) walk_ = std::make_unique<RegionWalk>();
  walk_->run(shapes, regions_in_frame_, diff_);
  std::map<std::string, std::uint64_t> prints = walk_->fingerprints();
  std::vector<std::string> changed;
  // Only regions present in this frame are compared: a new one counts as changed, one that has
  // gone does not.
  for (const auto& [name, fp] : prints) {
    const auto it = fingerprints_.find(name);
    if (it == fingerprints_.end() || it->second != fp) changed.push_back(name);
  }

  // 7. The action's accounting.
  if (action_) {
    TraceAction& a = *action_;
    // The action's first interval reaches back before the action began and could hold a long idle
    // spell, so it is left out.
    if (a.frames > 0) a.max_interval_ms = std::max(a.max_interval_ms, interval);
    ++a.frames;
    if (changed.empty()) ++a.unchanged_frames;
    a.samples.push_back(layout);
    for (const std::string& name : changed) {
      auto [it, fresh] = a.regions.try_emplace(name);
      if (fresh) {
        // fingerprints_ still holds the previous frame here, which gives the region's state before
        // the action touched it.
        const auto before = fingerprints_.find(name);
        it->second.start = before == fingerprints_.end() ? 0 : before->second;
      }
      ++it->second.changed_frames;
      const std::uint64_t fp = prints[name];
      // Each distinct state is kept once: a region flickering between two looks adds two entries
      // however many frames it takes, while changed_frames counts them all.
      if (std::ranges::find(it->second.states, fp) == it->second.states.end()) it->second.states.push_back(fp);
    }
    if (!changed.empty()) a.last_change = t;
  }

  // 8. Wasted frames and their causes.
  bool wasted = false;
  std::vector<std::string> frame_causes;
  // Sorts unchanged frames by reason. After input or events the causes are only noted on the open
  // action. The trace's own repaint is not waste, though its causes are noted if an action is
  // open. What remains, an unchanged frame that neither input, events nor the trace called for, is
  // wasted.
  if (!changed.empty()) {
    // drawn for a change
  } else if (input_this_frame_ || pumped_since_frame_ > 0) {
    if (action_) frame_causes = format_repaint_causes(causes);
  } else if (!action_ && self_repaint_) {
    // the trace's own repaint, nothing waiting on it
  } else {
    frame_causes = format_repaint_causes(causes);
    wasted = !self_repaint_;
  }
  if (action_)
    for (const std::string& c : frame_causes) ++action_->unchanged_causes[c];

  // 9. The idle window.
  if (!idle_.start) {
    idle_ = IdleWindow{t, {}, 1, 0};
  } else {
    ++idle_.frames;
  }
  if (wasted) {
    ++idle_.wasted;
    for (const std::string& c : frame_causes) ++idle_.causes[c];
  }
  // Checked only when a frame arrives, so a window can be much longer than 5 s, and windowS gives
  // its true length. The reset leaves `start` empty, and the next frame opens a new window.
  if (whole_seconds(*idle_.start, t) >= 5) {
    if (idle_.wasted > 0 && file_) {
      std::string rec = "{";
      put_string(rec, "kind", "idle");
      put_key(rec, "windowS");
      put_float(rec, static_cast<float>(std::chrono::duration<double>(t - *idle_.start).count()));
      put_uint(rec, "frames", idle_.frames);
      put_uint(rec, "wasted", idle_.wasted);
      put_count_map(rec, "causes", idle_.causes);
      rec += "}\n";
      write_record(rec);
    }
    idle_ = IdleWindow{};
  }

  // 10. Flashes over the regions that changed.
  std::erase_if(flashes_, [&](const Flash& f) { return t - f.at >= kFlashLife; });
  // Only the first rectangle recorded under a name flashes, even if the name was recorded more
  // than once.
  for (const std::string& name : changed)
    for (const auto& [n, rect] : regions_in_frame_)
      if (n == name) {
        flashes_.push_back({rect, t});
        break;
      }

  // 11. Shape diffs.
  if (diff_) {
    if (action_ && file_)
      for (const std::string& name : changed) {
        const ShapeDiff d = walk_->diff(name);
        std::string rec = "{";
        put_string(rec, "kind", "diff");
        put_string(rec, "action", action_->name);
        put_uint(rec, "frame", action_->frames);
        put_string(rec, "region", name);
        put_key(rec, "shapes");
        rec += fmt::format("[{},{}]", d.before_count, d.after_count);
        put_key(rec, "before");
        if (d.before) k7_json::write_json_string(rec, *d.before);
        else rec += "null";
        put_key(rec, "after");
        if (d.after) k7_json::write_json_string(rec, *d.after);
        else rec += "null";
        rec += "}\n";
        write_record(rec);
      }
    // Runs without an open action too, so that an action's first diff has the frame before it to
    // compare with. It comes after the diffs, which need the older shapes.
    walk_->keep_as_previous();
  }

  // 12. This frame becomes the last one.
  fingerprints_ = std::move(prints);
  pumped_since_frame_ = 0;
  // Cleared once step 8 has used it; the steps below set it again if the trace itself asks for the
  // next frame.
  self_repaint_ = false;

  // 13. Settling.
  if (action_ && (t - action_->last_change >= kSettleQuiet || whole_seconds(action_->start, t) >= 15))
    write_action_summary();
  // An action still open needs another frame to be found settled, even if the GUI has nothing left
  // to draw. The mark keeps that frame from counting as wasted. Once the summary is written the
  // requests stop and the GUI can rest.
  if (action_) {
    self_repaint_ = true;
    ask_repaint(kSettleRepaint);
  }
  // 14. Flashes fade on the trace's own repaints.
  if (hud_visible_ && !flashes_.empty()) {
    // At 32 ms a repaint, a flash of 250 ms is drawn about eight times before it expires.
    self_repaint_ = true;
    ask_repaint(kFlashRepaint);
  }
  return out;
}

// --- the GUI wrappers -------------------------------------------------------------

namespace {

// The label lets the GUI's list of repaint causes show which repaints the trace asked for.
void hand_repaint(k7_gui::GuiContext& ctx, std::optional<double> seconds) {
  if (seconds) ctx.repaint()->request_after(*seconds, kOwnRepaintLabel);
}

}  // namespace

std::pair<SettleDirective, std::uint64_t> UiTrace::settle(k7_gui::GuiContext& ctx, bool idle) {
  const auto step = settle_step(idle);
  hand_repaint(ctx, take_repaint_request());
  return step;
}

void UiTrace::note_click(k7_gui::GuiContext& ctx, const std::vector<k7_gui::InputEvent>& input) {
  note_input(input);
  // Set after note_input, as the key press handled there may have changed what enabled() depends
  // on.
  ctx.shape_journal().set_recording(enabled());
  hand_repaint(ctx, take_repaint_request());
}

// Runs observe on the shapes drawn so far and carries out what it asks for: the picture, the
// overlays and the next repaint.
void UiTrace::observe_frame(k7_gui::GuiContext& ctx, double layout_ms) {
  const bool discard = ctx.will_discard();
  FrameRequests r = observe(ctx.shape_journal().shapes(), discard, ctx.repaint()->frame_causes(), layout_ms);
  ctx.shape_journal().set_recording(enabled());
  if (r.shot)
    ctx.request_screenshot([done = std::move(r.shot->done)](std::shared_ptr<const k7_gui::Image> image) {
      // Called whether or not there is an image, since this call is what frees the next picture to
      // be taken.
      done(image.get());
    });
  // Painted after observe has read the journal, so the overlay does not enter this frame's
  // fingerprints and cannot pass for a change in the regions under it.
  if (!discard && hud_visible_) {
    std::vector<std::string> lines;
    lines.reserve(hud_lines_.size() + 1);
    lines.push_back(hud_status_line());
    lines.insert(lines.end(), hud_lines_.begin(), hud_lines_.end());
    paint_trace_overlays(ctx, flashes_, now(), lines);
  }
  hand_repaint(ctx, take_repaint_request());
}

}  // namespace k7_diagnostics
