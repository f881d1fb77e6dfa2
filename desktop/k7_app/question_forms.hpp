// The question form panel: one card listing the opened session's pending
// forms, a widget per field type, and the submit and reject requests it hands
// back; the answer check that runs before a reply is sent; and the host step
// that turns a request into ReplyForm or RejectForm.
//
//   if (!app.pending_forms.empty()) {
//     FormPanelResult r = question_forms_panel(region, inputs);   // inside card_frame
//     apply_form_result(app, r);
//   }
//
// Answers live in App::form_states, keyed by (project directory, session
// id) and form id, so they survive frames, reconnects and session switches.
// A form's state stays until the form leaves the pending list, also after a
// reply was sent: a reply that fails keeps everything the user typed.
// UI thread only; the pure parts (numbers, the check) any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_question/answers.hpp"
#include "client/k7_question/form.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/app_types.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

// A number typed into a number or integer field: one JSON number, white
// space around it allowed, kept in its form (unsigned, negative or double);
// none for anything else ("1e400", "0x10", "+1", ".5", "").
std::optional<k7_question::FormNumber> parse_form_number(std::string_view text);

// The state of a new form: every field's default as its answer.
FormState initial_form_state(const k7_question::EngineForm& form);

// Whether each field of `form` is visible, in field order: a field is when
// its conditions hold over the answers of the earlier visible fields (the
// hidden flag does not hide here; the panel skips drawing those itself).
std::vector<bool> visible_fields(const k7_question::EngineForm& form, const k7_question::FormAnswers& answers);

// The check before a submit, over the visible fields in order, first failure
// wins: an external field needs the answer true ("Complete and acknowledge
// the external action: {key}"); a typed number text that does not parse
// ("Expected a finite number: {key}"); no answer on a required field
// ("Missing required answer: {key}"; an optional one is left out); a number
// that is not finite, or an integer field's number with a fraction
// ("Expected integer: {key}" / "Expected finite number: {key}"). The answers
// to send on success.
std::expected<k7_question::FormAnswers, std::string> check_form_answers(const k7_question::EngineForm& form,
                                                                        const FormState& state);

enum class FormAction : std::uint8_t { Submit, Reject };
struct FormPanelResult {
  std::string form_id;
  FormAction action = FormAction::Submit;
  friend bool operator==(const FormPanelResult&, const FormPanelResult&) = default;
};

struct FormPanelInputs {
  std::string project_directory;
  std::string session_id;
  const std::vector<k7_question::EngineForm>* forms = nullptr;
  std::optional<std::string> reply_in_flight;
  std::map<SessionKey, TextMap<FormState>>* states = nullptr;
  bool session_loaded = true;
  bool enabled = true;
};

// The whole panel: "Questions / forms", then a scroll area (at most 200
// high) with one card per form. The last click of the frame wins.
std::optional<FormPanelResult> question_forms_panel(k7_gui::Region& region, const FormPanelInputs& inputs);

// The widgets of one field, by type; the answers in `state` change in place.
void form_field_editor(k7_gui::Region& region, const k7_question::FormField& field, FormState& state);

// Whether the panel's requests are acted on now: the engine is ready and
// nothing blocks or loads, the session is loaded and no benchmark runs.
bool forms_enabled(const App& app);

// Acts on the panel's request for the opened session: Reject sends
// RejectForm; Submit checks the answers (a failure becomes the form's error)
// and sends ReplyForm. An accepted command clears the error and marks the
// form's reply in flight. Nothing when the forms are not enabled, or the
// form is not one of the opened session's.
void apply_form_result(App& app, const std::optional<FormPanelResult>& result);

// A label wrapped at the available width, reported as a Label whose value
// is the text.
k7_gui::Response wrapped_label(k7_gui::Region& region, std::string_view id, std::string_view text, float size,
                               float weight, k7_gui::Color color, bool monospace = false);

}  // namespace k7_app
