/*
 * Exercises question forms from text to engine command: number parsing, field visibility, the
 * check before a submit, the host that sends replies, and the panel that edits answers. The forms
 * are written as JSON and go through decode_form, so a test works on a decoded form and not on one
 * built by hand. FormState is what the parts share: the panel writes answers and raw texts into
 * it, and the check and the host read it. The panel tests end at a FormPanelResult and the host
 * test starts from one, so that value is where the two halves meet.
 */
#include "desktop/k7_app/question_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using k7_question::EngineForm;
using k7_question::FormNumber;
using k7_question::FormValue;

// Wraps a JSON array of fields in a form object of session ses_1. The id is pasted in unescaped,
// so it must need no JSON escaping. A parse or decode failure is recorded with EXPECT, because
// ASSERT cannot be used in a function that returns a value; the caller then goes on with an empty
// form.
EngineForm form_of(std::string_view fields, std::string id = "frm_1") {
  const std::string text =
      R"({"id":")" + id + R"(","sessionID":"ses_1","title":"Setup","fields":)" + std::string(fields) + "}";
  auto v = k7_json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto form = k7_question::decode_form(v ? *v : k7_json::JsonValue());
  EXPECT_TRUE(form.has_value()) << (form ? "" : form.error());
  return form ? *form : EngineForm{};
}

// The wanted values name the stored type as well as the number: unsigned for 1, signed for -1,
// double for 1.5. 18446744073709551616 is 2^64, one more than a uint64 can hold, so it is kept as
// a double, while 1e400 is beyond a double's range and gives no number. Outer spaces are accepted,
// but a quoted number is a JSON string and is refused.
TEST(FormNumbers, OneJsonNumberKeptInItsForm) {
  struct Row {
    const char* text;
    std::optional<FormNumber> want;
  } rows[] = {
      {"1", FormNumber{std::uint64_t{1}}},
      {"-1", FormNumber{std::int64_t{-1}}},
      {"1.5", FormNumber{1.5}},
      {" 42 ", FormNumber{std::uint64_t{42}}},
      {"18446744073709551616", FormNumber{18446744073709551616.0}},
      {"1e400", std::nullopt},
      {"0x10", std::nullopt},
      {"+1", std::nullopt},
      {".5", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"\"1\"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(parse_form_number(r.text), r.want) << r.text;
  // "-0" is a number (whatever form the reader keeps for it), and zero.
  const auto zero = parse_form_number("-0");
  ASSERT_TRUE(zero.has_value());
  // 0.0 and -0.0 compare equal, so this holds whether or not the sign is kept.
  EXPECT_EQ(k7_question::form_number_to_double(*zero), 0.0);
}

// Visibility chains: a field hidden by its own condition hides the fields
// that depend on it, even with a stored answer; "neq" on a missing answer
// fails; the hidden flag does not hide from the check.
TEST(FormVisibility, ChainsThroughHiddenFieldsAndMissingAnswers) {
  // Traced with a = true: b wants a = false and is hidden; c wants b = "x" and falls with b; nx
  // has no condition and shows; d fails because nx has no answer; e wants a = true and shows.
  const EngineForm form = form_of(
      R"([{"type":"boolean","key":"a","hidden":true,"default":true},)"
      R"({"type":"string","key":"b","when":[{"key":"a","op":"eq","value":false}]},)"
      R"({"type":"string","key":"c","when":[{"key":"b","op":"eq","value":"x"}]},)"
      R"({"type":"string","key":"nx"},)"
      R"({"type":"string","key":"d","when":[{"key":"nx","op":"neq","value":"x"}]},)"
      R"({"type":"string","key":"e","when":[{"key":"a","op":"eq","value":true}]}])");
  FormState state = initial_form_state(form);
  // This answer is what makes the chain visible: without it c would be hidden for want of an
  // answer, and the test would not show that a hidden b counts as unanswered.
  state.answers.insert_or_assign("b", FormValue{std::string("x")});
  EXPECT_EQ(visible_fields(form, state.answers), (std::vector<bool>{true, false, false, true, false, true}));
}

TEST(FormCheck, SubmitTable) {
  // With web defaulting to true, ext is shown and the field called never is hidden. The name field
  // is required and has no default, so a row that leaves it alone still has that error waiting
  // behind the one it expects.
  const EngineForm form = form_of(
      R"([{"type":"boolean","key":"web","hidden":true,"default":true},)"
      R"({"type":"external","key":"ext","url":"https://x","when":[{"key":"web","op":"eq","value":true}]},)"
      R"({"type":"external","key":"never","url":"https://y","when":[{"key":"web","op":"eq","value":false}]},)"
      R"({"type":"integer","key":"count"},)"
      R"({"type":"number","key":"ratio"},)"
      R"({"type":"string","key":"name","required":true}])");
  struct Row {
    const char* what;
    // Applied to a fresh initial state, so rows do not build on one another.
    std::function<void(FormState&)> edit;
    std::string error;  // empty: passes
  };
  auto ack = [](FormState& s) { s.answers.insert_or_assign("ext", FormValue{true}); };
  const Row rows[] = {
      {"external unticked comes first", [](FormState&) {}, "Complete and acknowledge the external action: ext"},
      {"a bad number text before the required check",
       [&](FormState& s) {
         ack(s);
         // The name is still missing here, so getting the number error proves the order of the two
         // checks.
         s.number_texts["count"] = "ten";
       },
       "Expected a finite number: count"},
      {"missing required", [&](FormState& s) { ack(s); }, "Missing required answer: name"},
      {"1.5 in an integer",
       [&](FormState& s) {
         ack(s);
         // Fills the required name so that the missing-answer error cannot hide the integer error
         // this row is after.
         s.answers.insert_or_assign("name", FormValue{std::string()});
         s.answers.insert_or_assign("count", FormValue{FormNumber{1.5}});
       },
       "Expected integer: count"},
      {"an empty required text passes",
       [&](FormState& s) {
         ack(s);
         // An empty string is an answer that is present; required asks for presence, not for text.
         s.answers.insert_or_assign("name", FormValue{std::string()});
       },
       ""},
  };
  for (const Row& r : rows) {
    FormState s = initial_form_state(form);
    r.edit(s);
    const auto got = check_form_answers(form, s);
    if (r.error.empty()) {
      ASSERT_TRUE(got.has_value()) << r.what << ": " << got.error();
      // The hidden-flag default is sent; the field behind a failing condition is not demanded.
      EXPECT_TRUE(got->contains("web")) << r.what;
      EXPECT_FALSE(got->contains("never")) << r.what;
      // Answers that pass the app's check must also pass the validator in k7_question, so the two
      // may not drift apart.
      EXPECT_TRUE(k7_question::validate_form_answers(form, *got).has_value()) << r.what;
    } else {
      ASSERT_FALSE(got.has_value()) << r.what;
      EXPECT_EQ(got.error(), r.error) << r.what;
    }
  }
}

// The host: submit and reject through the command channel; a check failure
// stays on its own form; a sent reply keeps the answers.
TEST(FormHost, CommandsErrorsAndKeptAnswers) {
  testing_support::Harness h;
  App& app = *h.app;
  app.opened_session = "ses_1";
  app.session_loaded = true;
  app.pending_forms = {form_of(R"([{"type":"string","key":"q","required":true}])", "frm_1"),
                       form_of(R"([{"type":"string","key":"q","required":true}])", "frm_2")};
  // States are keyed by project directory and session together, then by form id; a different
  // directory here would leave the host looking at other states.
  auto& states = app.form_states[{app.project_directory, "ses_1"}];
  // Only frm_1 gets an answer, so submitting frm_2 must fail and submitting frm_1 must pass.
  states["frm_1"].answers.insert_or_assign("q", FormValue{std::string("kept")});

  apply_form_result(app, FormPanelResult{"frm_2", FormAction::Submit});
  EXPECT_EQ(states["frm_2"].error, "Missing required answer: q");
  EXPECT_FALSE(states["frm_1"].error.has_value());
  EXPECT_TRUE(h.worker.take_commands().empty());

  apply_form_result(app, FormPanelResult{"frm_1", FormAction::Submit});
  // Taking the commands also empties the channel, so later checks see just what was sent since.
  auto sent = h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* reply = std::get_if<k7_engine::command::ReplyForm>(&sent[0]);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->form_id, "frm_1");
  EXPECT_EQ(k7_json::to_json_text(k7_question::form_answers_to_json(reply->answers)), R"({"q":"kept"})");
  EXPECT_EQ(app.form_reply_in_flight, "frm_1");
  EXPECT_TRUE(states["frm_1"].answers.contains("q")) << "kept until the form leaves the list";

  // While a reply is in flight nothing else goes out.
  apply_form_result(app, FormPanelResult{"frm_2", FormAction::Reject});
  EXPECT_TRUE(h.worker.take_commands().empty());
  // No engine answers in this test, so the flag is cleared by hand; otherwise the next request
  // would be held back as well.
  app.form_reply_in_flight.reset();
  apply_form_result(app, FormPanelResult{"frm_2", FormAction::Reject});
  sent = h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<k7_engine::command::RejectForm>(sent[0]));
  // A form of another session is dropped.
  app.form_reply_in_flight.reset();
  // With nothing in flight, the changed session is the one reason left for dropping the request.
  app.opened_session = "ses_2";
  apply_form_result(app, FormPanelResult{"frm_1", FormAction::Reject});
  EXPECT_TRUE(h.worker.take_commands().empty());
}

// The panel through the headless driver: field editors turn clicks and
// typing into answers.
struct PanelRig {
  k7_gui::HeadlessDriver d{{.size = {520, 900}, .nodes = true}};
  std::vector<EngineForm> forms;
  std::map<SessionKey, TextMap<FormState>> states;
  // Kept across frames: run() draws several, and a result returned by an early one must outlast
  // later frames that return none.
  std::optional<FormPanelResult> result;
  k7_gui::FrameOutput out;
  PanelRig() {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
  }
  // Creates an empty state on first use. The key must match the directory and session passed to
  // the panel, and frm_1 is the default id of form_of.
  FormState& state() { return states[{"/proj", "ses_1"}]["frm_1"]; }
  void run(int frames = 4) {
    for (int i = 0; i < frames; ++i) {
      out = d.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeLight, 0);
        k7_gui::fullscreen_window("forms", [&] {
          k7_gui::Region region = k7_gui::current_region(ctx);
          FormPanelInputs in{"/proj", "ses_1", &forms, std::nullopt, &states, true, true};
          if (auto r = question_forms_panel(region, in)) result = r;
        });
      });
    }
  }
  // The pointer refers into out.nodes, so the next run() makes it invalid; look the node up again
  // after each run.
  const k7_gui::AccessNode* node(k7_gui::Role role, std::string_view label) {
    for (const auto& n : out.nodes)
      if (n.role == role && n.label == label) return &n;
    return nullptr;
  }
  void click(k7_gui::Role role, std::string_view label) {
    const k7_gui::AccessNode* n = node(role, label);
    // A failed ASSERT leaves just this helper, not the calling test, which goes on without the
    // click.
    ASSERT_NE(n, nullptr) << label;
    d.click_at({n->rect.left + 4, (n->rect.top + n->rect.bottom) / 2});
    run();
  }
};

TEST(FormPanel, FieldEditorsTurnInputIntoAnswers) {
  PanelRig r;
  r.forms = {form_of(
      R"([{"type":"integer","key":"n","title":"Count","required":true},)"
      R"({"type":"multiselect","key":"m","custom":true,"required":true,"options":[{"value":"a","label":"Alpha"}]}])")};
  r.state() = initial_form_state(r.forms[0]);
  r.run();
  // Letters in a number field leave it unanswered; a number answers it.
  r.click(k7_gui::Role::TextInput, "Integer");
  r.d.push(k7_gui::TextEvent{"1x"});
  r.run();
  // The raw text stays in the editor's state while the answer is absent, so a half-typed number is
  // not lost.
  EXPECT_EQ(r.state().number_texts["n"], "1x");
  EXPECT_FALSE(r.state().answers.contains("n"));
  // Removes the "x" of "1x"; the remaining "1" parses, and the answer appears as an unsigned 1.
  r.d.key(k7_gui::Key::Backspace);
  r.run();
  EXPECT_EQ(r.state().number_texts["n"], "1");
  ASSERT_TRUE(r.state().answers.contains("n"));
  EXPECT_EQ(r.state().answers.at("n"), FormValue{FormNumber{std::uint64_t{1}}});
  // Ticking an option, adding a custom value with spaces, unticking it.
  r.click(k7_gui::Role::CheckBox, "Alpha");
  r.click(k7_gui::Role::TextInput, "Custom selection");
  r.d.push(k7_gui::TextEvent{" own "});
  r.run();
  r.click(k7_gui::Role::Button, "Add");
  ASSERT_TRUE(r.state().answers.contains("m"));
  EXPECT_EQ(r.state().answers.at("m"), (FormValue{std::vector<std::string>{"a", " own "}}));
  EXPECT_EQ(r.state().custom_texts["m"], "");
  // An added value gets its own check box, labelled with the exact text, spaces included;
  // unticking it takes the value out of the answer.
  r.click(k7_gui::Role::CheckBox, " own ");
  EXPECT_EQ(r.state().answers.at("m"), FormValue{std::vector<std::string>{"a"}});
}

TEST(FormPanel, ExternalFieldLinkBoxAndSubmit) {
  PanelRig r;
  r.forms = {form_of(R"([{"type":"external","key":"x","url":"https://example.com/f","required":true}])")};
  r.run();
  // The external field: a link (the click asks to open it) and its box.
  ASSERT_NE(r.node(k7_gui::Role::Link, "Open external form"), nullptr);
  r.click(k7_gui::Role::CheckBox, "I completed the external action");
  ASSERT_TRUE(r.state().answers.contains("x"));
  EXPECT_EQ(r.state().answers.at("x"), FormValue{true});
  // "Submit answers" hands the request back.
  r.click(k7_gui::Role::Button, "Submit answers");
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, (FormPanelResult{"frm_1", FormAction::Submit}));
}

}  // namespace
}  // namespace k7_app
