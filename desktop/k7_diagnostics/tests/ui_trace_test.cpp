// The UI trace's settings, its action bookkeeping (presses, named actions,
// summaries and their warnings), the automatic switching and the send and
// tick records, on a fake clock.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "desktop/k7_diagnostics/tests/ui_trace_rig.hpp"

namespace k7_diagnostics {
namespace {

using namespace std::chrono_literals;
using namespace ui_trace_testing;

// Builds a fake environment over a map that the lambda owns, so a map made in the call expression
// may die before the lookup is used. A name that is absent gives nullopt, while a name mapped to
// "" gives an empty string; the HUD and DIFF rows below depend on that difference.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Each row is one environment and the four settings it must give. Malformed values raise no error:
// they read as if the variable were unset, which is 0 for the switch count and nullopt for the
// text to send.
TEST(UiTraceSettings, VariablesAndTheirBadValues) {
  struct Row {
    std::map<std::string, std::string> vars;
    bool hud, diff;
    std::uint32_t switches;
    std::optional<std::string> send;
  };
  // The byte 0xff cannot occur in UTF-8, so this text must be refused as a whole rather than sent
  // in part.
  const std::string not_utf8 = "h\xff";
  // HUD and DIFF are switched on by being present, even as "0" or "". SWITCH takes a decimal
  // number with an optional plus sign that fits 32 bits: 4294967295 is kept, and one more gives 0
  // instead of wrapping or clamping. SEND is refused when it is blank, the wide space U+3000
  // included, but "  hi" keeps its leading spaces.
  const Row rows[] = {
      {{}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_HUD", "0"}}, true, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_HUD", ""}, {"QUILLMARSH_UI_TRACE_DIFF", ""}}, true, true, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "+5"}}, false, false, 5, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "7"}}, false, false, 7, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "4294967295"}}, false, false, 4294967295u, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "0"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "-1"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", " 5"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "5x"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "+"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "4294967296"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SWITCH", "99999999999999999999999"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SEND", "   \t "}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SEND", "\u3000"}}, false, false, 0, std::nullopt},
      {{{"QUILLMARSH_UI_TRACE_SEND", "  hi"}}, false, false, 0, "  hi"},
      {{{"QUILLMARSH_UI_TRACE_SEND", not_utf8}}, false, false, 0, std::nullopt},
  };
  for (const Row& r : rows) {
    const UiTraceSettings s = ui_trace_settings(env_of(r.vars));
    // The label shows the first variable in map order, so the row with two variables is reported
    // under its DIFF one. The empty row needs its own text because begin() of an empty map must
    // not be dereferenced.
    const std::string what = r.vars.empty() ? "(none)" : r.vars.begin()->first + "=" + r.vars.begin()->second;
    EXPECT_EQ(s.hud, r.hud) << what;
    EXPECT_EQ(s.diff, r.diff) << what;
    EXPECT_EQ(s.switches, r.switches) << what;
    EXPECT_EQ(s.send_text, r.send) << what;
  }
  // Paths are taken as they are.
  const UiTraceSettings paths = ui_trace_settings(env_of({{"QUILLMARSH_UI_TRACE", "a b.jsonl"},
                                                          {"QUILLMARSH_UI_TRACE_SEND_STATS", "s.jsonl"},
                                                          {"QUILLMARSH_UI_TRACE_SHOTS", "shots"}}));
  EXPECT_EQ(paths.trace_path, "a b.jsonl");
  EXPECT_EQ(paths.send_stats_path, "s.jsonl");
  EXPECT_EQ(paths.shots_dir, "shots");
}

// Failing outputs must neither throw nor stop the rest of the trace from being created, and what
// does get created must be closed to other users.
TEST(UiTraceSettings, OutputsThatCannotBeMadeStayOffSilently) {
  k7_testing::ScratchDir dir;
  // A regular file used as a parent folder makes both opening a file and creating a folder below
  // it fail, whatever the rights of the user running the test.
  k7_testing::write_bytes(dir / "file", "x");
  auto clock = std::make_shared<platform::FakeClock>();
  // The three outputs fail in two ways: two paths lead through a regular file, and the statistics
  // path names a folder that does not exist.
  UiTrace off = UiTrace::create({.trace_path = (dir / "file" / "ui.jsonl").string(),
                                 .send_text = "hi",
                                 .send_stats_path = (dir / "missing" / "s.jsonl").string(),
                                 .shots_dir = (dir / "file" / "shots").string()},
                                clock);
  EXPECT_FALSE(off.file_open());
  EXPECT_FALSE(off.enabled());
  EXPECT_EQ(off.send_text(), "hi") << "the send runs without any file";
  EXPECT_EQ(off.send_phase(), SendPhase{});

  // A trace file is the user's: created 0600; new shot folders 0700.
  UiTrace on = UiTrace::create({.trace_path = (dir / "ui.jsonl").string(), .shots_dir = (dir / "a" / "b").string()},
                               clock);
  EXPECT_TRUE(on.file_open());
  struct stat st{};
  // ASSERT, because after a failed stat the zeroed mode would make the checks below meaningless.
  ASSERT_EQ(::stat((dir / "ui.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the group and other bits are checked here, while the trace file above must match 0600
  // exactly.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_TRUE(make_shots_dir((dir / "a" / "b").string())) << "an existing folder serves";
  // A path that exists but is no folder fails, as does an empty one.
  EXPECT_FALSE(make_shots_dir((dir / "file").string()));
  EXPECT_FALSE(make_shots_dir(""));
}

// --- presses and named actions ----------------------------------------------------

TEST(UiTraceActions, PressesOpenPendingActionsNamedAfterTheKey) {
  using k7_gui::Key;
  using k7_gui::KeyEvent;
  const k7_gui::Modifiers none{};
  struct Row {
    std::vector<k7_gui::InputEvent> input;
    std::optional<std::string> action;
  };
  // Keys that print a character, space and comma included, all give the bare "key:", so the trace
  // does not tell what was typed; other keys add their name. A release, a key event with its
  // fourth field set, a pointer move and a text event open nothing.
  const Row rows[] = {
      {{k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true, std::nullopt}}, "click"},
      {{k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, true, std::nullopt}}, "click"},
      {{KeyEvent{Key::A, true, none}}, "key:"},
      {{KeyEvent{Key::Num7, true, none}}, "key:"},
      {{KeyEvent{Key::Space, true, none}}, "key:"},
      {{KeyEvent{Key::Comma, true, none}}, "key:"},
      {{KeyEvent{Key::Escape, true, none}}, "key:Escape"},
      {{KeyEvent{Key::Enter, true, none}}, "key:Enter"},
      {{KeyEvent{Key::Down, true, none}}, "key:ArrowDown"},
      {{KeyEvent{Key::F5, true, none}}, "key:F5"},
      {{KeyEvent{Key::Escape, false, none}}, std::nullopt},
      {{KeyEvent{Key::A, true, none, true}}, std::nullopt},
      {{k7_gui::PointerMoveEvent{3, 4}, k7_gui::TextEvent{"a"}}, std::nullopt},
      // The first press of the frame wins.
      {{k7_gui::PointerMoveEvent{3, 4}, KeyEvent{Key::Tab, true, none},
        k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true, std::nullopt}},
       "key:Tab"},
  };
  for (const Row& r : rows) {
    // A new rig for each row, since an action left open by one row would affect the next.
    TraceRig rig;
    rig.trace.note_input(r.input);
    EXPECT_EQ(rig.trace.current_action(), r.action) << (r.action ? *r.action : "none");
    // Rows that expect no action have nothing to look into.
    if (rig.trace.action()) {
      EXPECT_TRUE(rig.trace.action()->pending);
    }
  }
  // Off, a press opens nothing.
  UiTrace inert;
  inert.note_input(rows[0].input);
  EXPECT_EQ(inert.current_action(), std::nullopt);
}

TEST(UiTraceActions, TheHudChordTogglesWhateverTheSettings) {
  using k7_gui::Key;
  using k7_gui::KeyEvent;
  auto clock = std::make_shared<platform::FakeClock>();
  // Neither a file nor the HUD is asked for here, so the chord has to work on a trace that is
  // otherwise off.
  UiTrace t = UiTrace::create({}, clock);
  const k7_gui::Modifiers ctrl_alt{.ctrl = true, .alt = true};
  const k7_gui::Modifiers all{.ctrl = true, .shift = true, .alt = true, .super = true};
  // Both events are valid chords, as extra modifiers do no harm. If both counted, the HUD would be
  // switched on and off again within the frame and end up hidden.
  const std::vector<k7_gui::InputEvent> chord = {KeyEvent{Key::P, true, ctrl_alt}, KeyEvent{Key::P, true, all}};
  t.note_input(chord);
  EXPECT_TRUE(t.hud_visible()) << "only the first chord of a frame counts";
  // A delay of 0.0 asks for a repaint at once, so that the HUD appears without waiting for more
  // input. Taking the request also clears it, which the nullopt check further down relies on.
  EXPECT_EQ(t.take_repaint_request(), 0.0);
  EXPECT_EQ(t.current_action(), "key:") << "the press itself opens a pending action once the HUD shows";
  // Each of these misses one condition: Alt, Ctrl, an unset fourth field, or the key going down.
  const std::vector<k7_gui::InputEvent> not_chords = {KeyEvent{Key::P, true, {.ctrl = true}},
                                                      KeyEvent{Key::P, true, {.alt = true}},
                                                      KeyEvent{Key::P, true, ctrl_alt, true},
                                                      KeyEvent{Key::P, false, ctrl_alt}};
  t.note_input(not_chords);
  EXPECT_TRUE(t.hud_visible());
  EXPECT_EQ(t.take_repaint_request(), std::nullopt);
  t.note_input(std::vector<k7_gui::InputEvent>{KeyEvent{Key::P, true, all}});
  EXPECT_FALSE(t.hud_visible());
}

TEST(UiTraceActions, FirstNamedActionOfAFrameWinsAndNamesThePress) {
  TraceRig rig;
  rig.regions = {{"main", {0, 0, 500, 500}}};
  // This frame is the baseline. Later shapes are compared with it, and as it comes before the
  // press it is not counted in the action's frames.
  rig.frame({rect_shape({10, 10, 20, 20})});
  rig.advance(16ms);
  // A click, named by the view in the same frame; a second name is ignored.
  rig.trace.note_input(std::vector<k7_gui::InputEvent>{
      k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true, std::nullopt}});
  // The press above left a pending action, so this call names that action instead of starting
  // another one.
  rig.trace.begin_action("open_session", "ses_1");
  rig.trace.begin_action("send_prompt", "ses_1");
  ASSERT_TRUE(rig.trace.action());
  EXPECT_EQ(rig.trace.action()->name, "open_session");
  EXPECT_EQ(rig.trace.action()->detail, "ses_1");
  EXPECT_FALSE(rig.trace.action()->pending);
  rig.frame({rect_shape({10, 10, 30, 30})});
  // Once a frame of it was seen, a new action ends it.
  rig.advance(16ms);
  // The open action has been observed in one frame, so this call writes its summary before taking
  // its place. Without that frame the call would be ignored, like the one for "send_prompt".
  rig.trace.begin_action("toggle_terminal", "k");
  EXPECT_EQ(rig.trace.current_action(), "toggle_terminal");
  const auto actions = rig.records("action");
  // One record only: "toggle_terminal" is still running and has not been summarised.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].get("name").as_string(), "open_session");
  EXPECT_EQ(actions[0].get("detail").as_string(), "ses_1");
  EXPECT_EQ(actions[0].get("frames").as_unsigned(), 1u);
  EXPECT_EQ(actions[0].get("regions").get("main").get("changedFrames").as_unsigned(), 1u);

  // Two named actions before any frame: only the first is kept.
  rig.trace.begin_action("project_search", "");
  // No frame has been observed since "toggle_terminal" began, so the later name is dropped.
  EXPECT_EQ(rig.trace.current_action(), "toggle_terminal");

  // Off, views' calls do nothing.
  UiTrace inert;
  inert.begin_action("open_session", "x");
  EXPECT_EQ(inert.current_action(), std::nullopt);
}

// A press that no view names and that changes no region must end without a record and must leave
// the HUD showing the previous action.
TEST(UiTraceActions, APressThatChangesNothingLeavesNoTrace) {
  TraceRig rig;
  rig.regions = {{"main", {0, 0, 500, 500}}};
  const std::vector<JournalShape> same = {rect_shape({10, 10, 20, 20})};
  rig.frame(same);
  // A real action comes first, so that there is a record and a HUD text which the idle press could
  // wrongly add to or replace. It changes "main" after 20 ms and settles at the frame 500 ms
  // later.
  rig.trace.begin_action("open_profile", "");
  rig.advance(20ms);
  rig.frame({rect_shape({10, 10, 40, 40})});
  rig.advance(500ms);
  rig.frame({rect_shape({10, 10, 40, 40})});
  ASSERT_EQ(rig.records("action").size(), 1u);
  const std::vector<std::string> hud = rig.trace.hud_lines();
  ASSERT_FALSE(hud.empty());

  rig.trace.note_input(std::vector<k7_gui::InputEvent>{
      k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true, std::nullopt}});
  // The limit of 30 passes, or 1.5 s on the fake clock, makes a trace that never settles fail the
  // check below instead of hanging the test.
  for (int i = 0; i < 30 && rig.trace.action(); ++i) {
    rig.advance(50ms);
    rig.frame({rect_shape({10, 10, 40, 40})});
  }
  EXPECT_FALSE(rig.trace.action()) << "settled";
  EXPECT_EQ(rig.records("action").size(), 1u);
  // The lines are still those of "open_profile".
  EXPECT_EQ(rig.trace.hud_lines(), hud);
}

// --- summaries --------------------------------------------------------------------

TEST(UiTraceSummary, ActionRecordByteForByteWithItsHudLines) {
  TraceRig rig;
  rig.regions = {{"main", {0, 0, 500, 500}}, {"sidebar", {500, 0, 1000, 800}}};
  rig.frame({rect_shape({10, 10, 20, 20}), rect_shape({600, 10, 700, 20})});
  // Counters are reported as differences from their values when the action began. Starting the
  // first at the largest 64-bit value tests wrap-around: going from there to 1 counts as 2.
  rig.counters = {std::numeric_limits<std::uint64_t>::max(), 7, 1, 0};
  // This time passes before the action begins and must not show up in settleMs.
  rig.advance(10ms);
  // The quotes in the detail must come out escaped in the record.
  rig.trace.begin_action("open_session", "ses_\"1\"");
  rig.trace.count_updates(3);
  // Frame 1 (+16 ms): main changes; frame 2 (+50 ms): nothing changes, a
  // repaint from app.cpp; frame 3 (+34 ms): the sidebar changes twice over.
  rig.advance(16ms);
  rig.frame({rect_shape({10, 10, 30, 30}), rect_shape({600, 10, 700, 20})}, {}, 2.0);
  rig.advance(50ms);
  // Nothing moves in this frame, so its causes are tallied under unchangedCauses. The trace's own
  // repaint is left out, which leaves app.cpp:12 alone.
  rig.frame({rect_shape({10, 10, 30, 30}), rect_shape({600, 10, 700, 20})},
            {cause("timer", "src/app.cpp", 12), cause("ui-trace", "ui_trace.cpp", 9)}, 4.0);
  rig.advance(34ms);
  rig.frame({rect_shape({10, 10, 30, 30}), rect_shape({600, 10, 720, 20})}, {}, 3.0);
  rig.frame({}, {}, 9.0, true);  // a discarded pass only counts
  // Against the starting values this gives differences of 2, 1, 2 and 1, in the order http,
  // feedSubscriptions, timelinesBuilt, viewsRestored.
  rig.counters = {1, 8, 3, 1};
  // Time after the last change does not count: settleMs stays at 16 + 50 + 34 = 100, and the
  // longest interval stays at 50.
  rig.advance(20ms);
  rig.trace.write_action_summary();

  const auto lines = rig.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The layout times 2, 4 and 3 sort to 2, 3, 4. The p50 index is 2 * 0.5 = 1, giving 3.0, and the
  // p95 index 1.9 rounds to 2, giving 4.0. The discarded pass's 9.0 ms is in none of them.
  EXPECT_EQ(lines[0],
            R"({"kind":"action","name":"open_session","detail":"ses_\"1\"","settleMs":100.0,"frames":3,)"
            R"("unchangedFrames":1,"unchangedCauses":{"app.cpp:12":1},"discards":1,)"
            R"("showMs":{"p50":3.0,"p95":4.0,"max":4.0},"maxIntervalMs":50.0,"events":3,"http":2,)"
            R"("feedSubscriptions":1,"timelinesBuilt":2,"viewsRestored":1,)"
            R"("regions":{"main":{"changedFrames":1,"intermediate":0},"sidebar":{"changedFrames":1,"intermediate":0}},)"
            R"("warnings":[]})");
  // An action without warnings takes a single HUD line.
  ASSERT_EQ(rig.trace.hud_lines().size(), 1u);
  EXPECT_EQ(rig.trace.hud_lines()[0],
            "open_session 100 ms \u00b7 3 frames \u00b7 http 2 \u00b7 feed 1 \u00b7 built 2 \u00b7 restored 1");
}

TEST(UiTraceSummary, WarningsForRegionsThatFlickerOrComeBack) {
  TraceRig rig;
  rig.regions = {{"composer", {0, 600, 1000, 800}}, {"main", {0, 0, 1000, 600}}};
  // Draws one bar in each region and varies nothing but its right edge, so a region changes
  // exactly when its number differs from the previous frame's.
  const auto frame_with = [&](float main_w, float composer_w) {
    rig.advance(16ms);
    rig.frame({rect_shape({0, 0, main_w, 10}), rect_shape({0, 700, composer_w, 710})});
  };
  // Baseline before the action; "ended unchanged" is judged against this state.
  frame_with(10, 10);
  rig.trace.begin_action("send_prompt", "s");
  // main: 10 → 20 → 30 → 40 (two intermediate states); composer: 10 → 20 →
  // 10, back where it started (that warning wins over its one intermediate).
  frame_with(20, 20);
  frame_with(30, 10);
  frame_with(40, 10);
  rig.trace.write_action_summary();
  const auto actions = rig.records("action");
  ASSERT_EQ(actions.size(), 1u);
  // Each change but the last counts as an intermediate state: two changes give 1 for the composer,
  // and three give 2 for main.
  EXPECT_EQ(actions[0].get("regions").get("composer").get("intermediate").as_unsigned(), 1u);
  EXPECT_EQ(actions[0].get("regions").get("composer").get("changedFrames").as_unsigned(), 2u);
  EXPECT_EQ(actions[0].get("regions").get("main").get("intermediate").as_unsigned(), 2u);
  const std::vector<std::string> expected = {"composer: changed in 2 frames and ended unchanged",
                                             "main: 2 intermediate states over 3 frames"};
  ASSERT_EQ(actions[0].get("warnings").size(), 2u);
  EXPECT_EQ(actions[0].get("warnings").at(0).as_string(), expected[0]);
  EXPECT_EQ(actions[0].get("warnings").at(1).as_string(), expected[1]);
  // The summary line comes first, then one line for each warning in the order of the record.
  ASSERT_EQ(rig.trace.hud_lines().size(), 3u);
  EXPECT_EQ(rig.trace.hud_lines()[1], expected[0]);
  EXPECT_EQ(rig.trace.hud_lines()[2], expected[1]);
}

TEST(UiTraceSummary, SettlesAfter400QuietMsOrAfter15Seconds) {
  // Nothing changes: settled at the first frame 400 ms after the start, all
  // frames unchanged, the trace repainting itself every 400 ms meanwhile.
  {
    TraceRig rig;
    rig.regions = {{"main", {0, 0, 500, 500}}};
    rig.frame({rect_shape({1, 1, 5, 5})});
    rig.trace.begin_action("toggle_team_chat", "open");
    int frames = 0;
    // Settling is noticed while a frame is observed, so the fake clock has to move and a frame has
    // to follow. Passes at 100, 200, 300 and 400 ms make four.
    while (rig.trace.action()) {
      rig.advance(100ms);
      rig.frame({rect_shape({1, 1, 5, 5})});
      ++frames;
      if (rig.trace.action()) {
        // An idle window would draw no further frame, and the action would then never be seen to
        // settle; the trace therefore asks for a frame itself, in seconds.
        EXPECT_EQ(rig.trace.take_repaint_request(), 0.4);
        EXPECT_TRUE(rig.trace.self_repaint());
      }
    }
    EXPECT_EQ(frames, 4);
    const auto a = rig.records("action");
    ASSERT_EQ(a.size(), 1u);
    // settleMs is the time of the last change, not of the frame that noticed the quiet. With no
    // change at all it is 0, although 400 ms have passed.
    EXPECT_EQ(a[0].get("settleMs").as_double(), 0.0);
    EXPECT_EQ(a[0].get("frames").as_unsigned(), 4u);
    EXPECT_EQ(a[0].get("unchangedFrames").as_unsigned(), 4u);
    EXPECT_FALSE(rig.trace.self_repaint());
  }
  // A region that changes every 100 ms: settled at 15 whole seconds.
  {
    TraceRig rig;
    rig.regions = {{"main", {0, 0, 500, 500}}};
    rig.frame({rect_shape({1, 1, 5, 5})});
    rig.trace.begin_action("open_session", "s");
    int i = 0;
    // Changes 100 ms apart never leave 400 quiet ms, so only the 15 second limit can end the
    // action: 150 passes of 100 ms. The bound of 1000 keeps a broken limit from looping forever.
    while (rig.trace.action() && i < 1000) {
      rig.advance(100ms);
      ++i;
      // The right edge grows by one point each pass, so no two frames look the same.
      rig.frame({rect_shape({1, 1, 5.0f + static_cast<float>(i), 5})});
    }
    EXPECT_EQ(i, 150);
    const auto a = rig.records("action");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].get("settleMs").as_double(), 15000.0);
    EXPECT_EQ(a[0].get("regions").get("main").get("changedFrames").as_unsigned(), 150u);
  }
}

// --- automatic switching ----------------------------------------------------------

TEST(UiTraceSwitching, WaitsThreeSecondsThenStepsTwoSecondsApartAndCloses) {
  struct Row {
    std::uint32_t switches;
    std::vector<SettleDirective> steps;
  };
  using D = SettleDirective;
  // With five switches the fourth step reopens the same session instead of switching, and it still
  // counts towards the total.
  const Row rows[] = {{1, {D::Switch}}, {5, {D::Switch, D::Switch, D::Switch, D::Reopen, D::Switch}}};
  for (const Row& r : rows) {
    TraceRig rig({.switches = r.switches});
    EXPECT_EQ(rig.trace.settle_step(true).first, D::Nothing);
    EXPECT_EQ(rig.trace.take_repaint_request(), 3.0) << "a repaint at the due time";
    rig.advance(2999ms);
    EXPECT_EQ(rig.trace.settle_step(true).first, D::Nothing);
    // The request holds the time that remains, 3000 - 2999 ms, and not a fresh full wait.
    EXPECT_EQ(rig.trace.take_repaint_request(), 0.001);
    rig.advance(1ms);
    // The step is due now, but a busy window puts it off. The trace asks to look again after 50
    // ms, and the step is not lost.
    EXPECT_EQ(rig.trace.settle_step(false).first, D::Nothing) << "not idle: later";
    EXPECT_EQ(rig.trace.take_repaint_request(), 0.05);
    std::vector<D> steps;
    for (std::uint64_t d = 1; d <= r.switches; ++d) {
      const auto [directive, done] = rig.trace.settle_step(true);
      steps.push_back(directive);
      EXPECT_EQ(done, d);
      EXPECT_EQ(rig.trace.take_repaint_request(), 2.0);
      // The test plays the view's part and opens the action itself. The frame that follows lets
      // the next begin_action end this one and write its record.
      rig.trace.begin_action(directive == D::Reopen ? "auto_same" : "auto_switch", "s");
      rig.frame({});
      // One millisecond short of the two second gap nothing may happen; the last millisecond is
      // added at the end of the loop body.
      rig.advance(1999ms);
      EXPECT_EQ(rig.trace.settle_step(true).first, D::Nothing);
      (void)rig.trace.take_repaint_request();
      rig.advance(1ms);
    }
    EXPECT_EQ(steps, r.steps) << r.switches;
    // The gap also applies after the last step, which gives that action time to be observed before
    // the window closes.
    EXPECT_EQ(rig.trace.settle_step(true).first, D::Close);
    EXPECT_FALSE(rig.trace.action()) << "the last action is summarised";
    std::vector<std::string> names;
    for (const auto& a : rig.records("action")) names.emplace_back(*a.get("name").as_string());
    std::vector<std::string> expected;
    for (D d : r.steps) expected.emplace_back(d == D::Reopen ? "auto_same" : "auto_switch");
    // One record for each step, in order, shows that neither the switching nor the closing lost an
    // action.
    EXPECT_EQ(names, expected);
  }
  UiTrace off;
  EXPECT_EQ(off.settle_step(true).first, SettleDirective::Nothing);
  EXPECT_EQ(off.take_repaint_request(), std::nullopt);
}

// --- the send and tick records ----------------------------------------------------

TEST(UiTraceSend, PhaseRecordsCountFromTheFirstOne) {
  TraceRig rig({.send_text = "hi"});
  ASSERT_EQ(rig.trace.send_phase(), SendPhase{});
  rig.advance(3s);
  // Before any phase is written, the age runs from the creation of the trace.
  EXPECT_DOUBLE_EQ(rig.trace.send_phase_age(), 3.0);
  // This first record sets the zero of atMs, so it reads 0.0 although the clock is already at 3 s.
  rig.trace.write_send_phase({SendPhase::Kind::Created, 0});
  rig.advance(1500ms);
  rig.trace.write_send_phase({SendPhase::Kind::Typing, 12});
  EXPECT_EQ(rig.trace.send_phase(), (SendPhase{SendPhase::Kind::Typing, 12}));
  rig.advance(250ms);
  // The age restarts with each phase, while atMs keeps counting from the first record.
  EXPECT_DOUBLE_EQ(rig.trace.send_phase_age(), 0.25);
  rig.trace.write_send_phase({SendPhase::Kind::Finished, 0});
  // The second literal needs its own delimiter: the text Typing(12)" contains the two characters
  // that would end a plain raw string.
  const std::vector<std::string> expected = {R"({"kind":"send","atMs":0.0,"phase":"Created"})",
                                             R"j({"kind":"send","atMs":1500.0,"phase":"Typing(12)"})j",
                                             R"({"kind":"send","atMs":1750.0,"phase":"Finished"})"};
  EXPECT_EQ(rig.lines(), expected);
  const SendPhase::Kind kinds[] = {SendPhase::Kind::Wait, SendPhase::Kind::Sent, SendPhase::Kind::Running,
                                   SendPhase::Kind::Failed};
  const std::string texts[] = {"Wait", "Sent", "Running", "Failed"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(send_phase_text({kinds[i], 0}), texts[i]);
}

TEST(UiTraceSend, TickEverySecondOfPasses) {
  TraceRig rig({.send_text = "hi", .send_stats_path = std::nullopt});
  // A second trace on the rig's clock, as the rig's own has no statistics file. The rig lends its
  // scratch folder and moves the time.
  UiTrace t = UiTrace::create({.send_text = "hi", .send_stats_path = rig.path("stats.jsonl")}, rig.clock);
  // Passes of 1, 2, 3 ms every 300 ms, one discarded: the fourth pass, 900 ms
  // after the first, is still in the window; the fifth (1.2 s) ends it.
  const double times[] = {1, 2, 3, 4, 5};
  // Passes run at 0, 300, 600, 900 and 1200 ms. A tick is written from within a pass, so the
  // window closes at the first pass a second or more after its start, and that pass is included.
  for (int i = 0; i < 5; ++i) {
    t.write_tick(times[i], i == 1);
    rig.advance(300ms);
  }
  const auto lines = lines_of(rig.dir / "stats.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  const auto tick = k7_json::parse_json(lines[0]);
  ASSERT_TRUE(tick);
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock->now().time_since_epoch()).count();
  // The discarded pass is missing from frames, 4 against 5 passes, but its time counts: 1 + 2 + 3
  // + 4 + 5 = 15. The p95 index is 4 * 0.95 = 3.8, rounded to 4, which gives 5.0. Doubled braces
  // are how fmt prints a single one.
  EXPECT_EQ(lines[0], fmt::format(R"({{"kind":"tick","unixMs":{},"phase":"Wait","frames":4,"passes":5,)"
                                  R"("showMsTotal":15.0,"show":{{"p50":3.0,"p95":5.0,"max":5.0}}}})",
                                  wall - 300));
  // Without a send, or without its file, no tick.
  TraceRig quiet;
  quiet.trace.write_tick(1.0, false);
  quiet.advance(2s);
  quiet.trace.write_tick(1.0, false);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(UiTraceCauses, FileNamesAndLinesWithoutTheTracesOwn) {
  // Folders are cut off after either kind of slash, and a bare file name passes through. Order and
  // duplicates are kept, which lets callers count how often a place asked for a repaint.
  const std::vector<k7_gui::RepaintCause> causes = {cause("a", "/src/desktop/app.cpp", 10),
                                                    cause("ui-trace", "/src/ui_trace.cpp", 5),
                                                    cause("b", "C:\\src\\view.cpp", 7), cause("a", "plain.cpp", 1),
                                                    cause("a", "/src/desktop/app.cpp", 10)};
  const std::vector<std::string> expected = {"app.cpp:10", "view.cpp:7", "plain.cpp:1", "app.cpp:10"};
  EXPECT_EQ(format_repaint_causes(causes), expected);
}

}  // namespace
}  // namespace k7_diagnostics
