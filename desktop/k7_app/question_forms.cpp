/*
 * Draws an engine's pending question forms as cards and turns a click on submit or reject into an
 * engine command. Each frame question_forms_panel walks the forms down to form_field_editor, which
 * edits the form's FormState in place, while a click only travels back up as a FormPanelResult.
 * apply_form_result then finds the form and its state again, runs check_form_answers for a submit,
 * and sends the command or stores the error that the card shows. Drawing and checking both take
 * visibility from visible_fields, so they agree on which fields count. Number fields keep their
 * typed text beside the parsed answer, so unfinished input survives between frames.
 */
#include "desktop/k7_app/question_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "client/k7_json/json.hpp"
#include "client/k7_question/visibility.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/hyperlink.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/text_field.hpp"

namespace k7_app {

using k7_question::EngineForm;
using k7_question::FormAnswers;
using k7_question::FormField;
using k7_question::FormFieldType;
using k7_question::FormNumber;
using k7_question::FormValue;

std::optional<FormNumber> parse_form_number(std::string_view text) {
  auto value = k7_json::parse_json(text);
  // Valid JSON of another kind, such as "true" or a quoted "5", parses but is refused here, so
  // only a bare number goes on to the conversion.
  if (!value || !value->is_number()) return std::nullopt;
  auto converted = k7_question::form_value_from_json(*value);
  if (!converted || !converted->number()) return std::nullopt;
  return *converted->number();
}

// Fields without a default get no entry at all, and a missing entry is what the rest of the code
// treats as unanswered. If a key repeats, the last default wins.
FormState initial_form_state(const EngineForm& form) {
  FormState state;
  for (const FormField& f : form.fields)
    if (f.default_value) state.answers.insert_or_assign(f.key, *f.default_value);
  return state;
}

std::vector<bool> visible_fields(const EngineForm& form, const FormAnswers& answers) {
  std::vector<bool> out;
  out.reserve(form.fields.size());
  // Holds just the answers of fields already found visible, and the conditions are tested against
  // it rather than against all answers. If B depends on A and A is not shown, an old answer to A
  // is still in `answers` but not in here, so it cannot keep B on screen. Since the map grows in
  // field order, a condition sees earlier fields only.
  FormAnswers visible;
  for (const FormField& f : form.fields) {
    const bool shown = k7_question::form_conditions_hold(f, visible);
    out.push_back(shown);
    if (!shown) continue;
    if (auto it = answers.find(f.key); it != answers.end()) visible.insert_or_assign(f.key, it->second);
  }
  return out;
}

// Builds the reply from the visible fields alone: an answer left over from a field that has since
// disappeared stays in the state but is not sent.
std::expected<FormAnswers, std::string> check_form_answers(const EngineForm& form, const FormState& state) {
  const std::vector<bool> visible = visible_fields(form, state.answers);
  FormAnswers send;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    if (!visible[i]) continue;
    const FormField& f = form.fields[i];
    const auto answer = state.answers.find(f.key);
    // Null stands for unanswered and is tested before each use below.
    const FormValue* value = answer == state.answers.end() ? nullptr : &answer->second;
    if (f.type == FormFieldType::external && !(value && value->boolean() && *value->boolean()))
      return std::unexpected(fmt::format("Complete and acknowledge the external action: {}", f.key));
    // The typed text is checked before the missing-answer test because the editor drops the answer
    // when its text does not parse. With "12x" in a required field the user is told that a finite
    // number is expected, not that the answer is missing; in an optional field the bad text would
    // otherwise be skipped silently. Empty text counts as nothing typed.
    if (auto t = state.number_texts.find(f.key);
        t != state.number_texts.end() && !t->second.empty() && !parse_form_number(t->second))
      return std::unexpected(fmt::format("Expected a finite number: {}", f.key));
    if (!value) {
      if (f.required) return std::unexpected(fmt::format("Missing required answer: {}", f.key));
      continue;
    }
    if (const FormNumber* n = value->number()) {
      // Covers numbers that did not come from typing, such as defaults. In an integer field 2.5 is
      // refused for its fraction; in a number field it passes, and only a value that is not finite
      // fails.
      const double d = k7_question::form_number_to_double(*n);
      const bool integer = f.type == FormFieldType::integer;
      if (!std::isfinite(d) || (integer && !k7_question::form_number_is_integral(*n)))
        return std::unexpected(fmt::format("Expected {}: {}", integer ? "integer" : "finite number", f.key));
    }
    send.insert_or_assign(f.key, *value);
  }
  return send;
}

// --- drawing ---------------------------------------------------------------------

k7_gui::Response wrapped_label(k7_gui::Region& region, std::string_view id, std::string_view text, float size,
                               float weight, k7_gui::Color color, bool monospace) {
  k7_gui::GuiContext& ctx = *region.ctx;
  auto job = k7_text_job::styled_text_job(text, size, weight, color);
  if (monospace) {
    k7_text_job::TextFormat f;
    f.family = k7_text_job::FontFamily::monospace();
    f.size = size;
    f.weight = weight;
    f.color = color;
    job = k7_text_job::TextJob::single_section(std::string(text), f);
  }
  // At least 1, so a column with no room left never yields a zero or negative wrap width.
  job.wrap.max_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  return widgets::job_label(ctx, id, std::move(job), text, color);
}

namespace {

// Asks the context for the region as it is now; the argument serves only to reach that context.
// Callers do this before each widget because the ones drawn earlier, or a SameLine, have moved the
// layout on.
k7_gui::Region here(k7_gui::Region& region) { return k7_gui::current_region(*region.ctx); }

widgets::ButtonSpec action_button(std::string label, widgets::ButtonKind kind) {
  widgets::ButtonSpec b;
  b.label = std::move(label);
  b.kind = kind;
  b.height = 28;
  b.margin_x = 8;
  return b;
}

// Edits `text` in place and returns whether it changed this frame; storing the result as an answer
// is left to the caller.
bool single_text_input(k7_gui::Region& region, std::string& text, std::string_view hint, float width) {
  k7_gui::Region r = here(region);
  widgets::TextField field = widgets::text_field(text, hint);
  field.desired_width = width;
  return field.show(r).changed;
}

}  // namespace

void form_field_editor(k7_gui::Region& region, const FormField& field, FormState& state) {
  const widgets::Palette p = widgets::palette();
  // The key stands in for a missing title: a required field with the key "age" and no title reads
  // "age *".
  const std::string title = field.title.value_or(field.key) + (field.required ? " *" : "");
  wrapped_label(region, "title", title, 13.0f, 440.0f, p.text);
  if (field.description) wrapped_label(region, "description", *field.description, 12.0f, 440.0f, p.text_muted);
  auto& answers = state.answers;
  const auto it = answers.find(field.key);
  // Points into the answers map, so each case below reads or copies through it before it erases or
  // assigns the entry; after an erase the pointer would dangle.
  const FormValue* answer = it == answers.end() ? nullptr : &it->second;
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);

  switch (field.type) {
    case FormFieldType::string: {
      std::string text = answer && answer->text() ? *answer->text() : std::string();
      bool changed = false;
      if (!field.options.empty()) {
        ImGui::PushID("select");
        std::vector<widgets::ChoiceOption> options;
        for (const auto& o : field.options) options.push_back({o.value, o.label});
        // Text on the closed menu: the label of the option whose value is the current answer, else
        // the answer itself when it was typed freely, else the prompt to choose.
        const std::string shown = [&] {
          for (const auto& o : field.options)
            if (o.value == text) return o.label;
          return text.empty() ? std::string("Choose…") : text;
        }();
        k7_gui::Region r = here(region);
        widgets::choice_menu(r, shown, std::min(avail, 320.0f), options, [&](k7_gui::Region& body) {
          std::string current = text;
          // Picking the option that is already set is not a change, so the answer is not written
          // again.
          if (widgets::choice_options(body, options, current) && current != text) {
            text = current;
            changed = true;
          }
        });
        ImGui::PopID();
      }
      // With both options and `custom`, the menu and the text field edit the same `text`, so a
      // picked option's value also appears in the field, and typing over it replaces the choice.
      if (field.options.empty() || field.custom) {
        const std::string hint = field.placeholder ? *field.placeholder : field.custom ? "Custom answer" : "Answer";
        // The `|=` keeps the call unconditional. Written as `changed || ...`, the field would not
        // be drawn in the frame in which the menu made a change.
        changed |= single_text_input(region, text, hint, avail);
      }
      if (changed) answers.insert_or_assign(field.key, FormValue{text});
      if (field.format) widgets::hint_text(region, fmt::format("Format: {}", *field.format));
      if (field.pattern) widgets::hint_text(region, fmt::format("Pattern: {}", *field.pattern));
      break;
    }
    case FormFieldType::boolean: {
      const bool* b = answer ? answer->boolean() : nullptr;
      // The menu works on string values, so the three states are coded as "2" for no answer, "1"
      // for yes and "0" for no, matching the options below.
      std::string choice = !b ? "2" : *b ? "1" : "0";
      const std::vector<widgets::ChoiceOption> options = {{"2", "Unanswered"}, {"1", "Yes"}, {"0", "No"}};
      ImGui::PushID("boolean");
      k7_gui::Region r = here(region);
      widgets::choice_menu(r, !b ? "Choose…" : *b ? "Yes" : "No", 160.0f, options,
                           [&](k7_gui::Region& body) { widgets::choice_options(body, options, choice); });
      ImGui::PopID();
      // Runs every frame, not just after a click: without a click it writes back the value it
      // read, or erases a key that is already absent. Picking "Unanswered" removes the entry,
      // which differs from storing false.
      if (choice == "2") answers.erase(field.key);
      else answers.insert_or_assign(field.key, FormValue{choice == "1"});
      break;
    }
    case FormFieldType::multiselect: {
      std::vector<std::string> list = answer && answer->list() ? *answer->list() : std::vector<std::string>{};
      bool changed = false;
      // Erasing before adding keeps a value from appearing twice. A value ticked again goes to the
      // end, so the list follows the order of ticking, not that of the options.
      auto toggle = [&](const std::string& value, bool now) {
        std::erase(list, value);
        if (now) list.push_back(value);
        changed = true;
      };
      for (std::size_t i = 0; i < field.options.size(); ++i) {
        const auto& o = field.options[i];
        bool ticked = std::find(list.begin(), list.end(), o.value) != list.end();
        ImGui::PushID(static_cast<int>(i));
        k7_gui::Region r = here(region);
        if (widgets::checkbox(r, o.label, ticked).changed) toggle(o.value, ticked);
        ImGui::PopID();
      }
      if (field.custom) {
        // The text being typed lives in the form state under the field's key, so it lasts between
        // frames and is no part of the answer until "Add" is clicked.
        std::string& input = state.custom_texts[field.key];
        ImGui::PushID("custom");
        // Leaves 80 for the "Add" button beside the input, which is never narrower than 40: 300
        // available gives 220, and 100 gives 40.
        const float input_w = std::max(avail - 80.0f, 40.0f);
        k7_gui::Region row = here(region);
        single_text_input(row, input, "Custom selection", input_w);
        ImGui::SameLine();
        k7_gui::Region br = here(region);
        if (widgets::button(br, action_button("Add", widgets::ButtonKind::Plain)).clicked) {
          // The casts to unsigned char matter: std::isspace is undefined for negative values,
          // which the bytes of non-ASCII text can be where char is signed.
          std::string_view trimmed = input;
          while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
          while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
          if (!trimmed.empty()) {
            // An entry already in the list is not added a second time, but the input is emptied
            // either way.
            if (std::find(list.begin(), list.end(), input) == list.end()) {
              list.push_back(input);
              changed = true;
            }
            input.clear();
          }
        }
        ImGui::PopID();
        // The loop runs over a copy because toggle changes `list`, and because `v`, passed to
        // toggle by reference, must not refer to an element that is being erased. Taken after the
        // "Add" step, it shows a new entry in the same frame.
        const std::vector<std::string> snapshot = list;
        for (std::size_t i = 0; i < snapshot.size(); ++i) {
          const std::string& v = snapshot[i];
          const bool is_option = std::any_of(field.options.begin(), field.options.end(),
                                             [&](const auto& o) { return o.value == v; });
          if (is_option) continue;
          bool ticked = true;
          // The option checkboxes above use their plain index as ID; the large offset keeps the
          // custom entries from sharing those IDs.
          ImGui::PushID(static_cast<int>(1000000 + i));
          k7_gui::Region r = here(region);
          if (widgets::checkbox(r, v, ticked).changed && !ticked) toggle(v, false);
          ImGui::PopID();
        }
      }
      if (changed) answers.insert_or_assign(field.key, FormValue{list});
      break;
    }
    case FormFieldType::external: {
      if (field.url) {
        k7_gui::Region r = here(region);
        if (widgets::hyperlink(r, "Open external form").clicked) region.ctx->open_url(*field.url);
      }
      // Only true is ever stored here: unticking erases the entry, and check_form_answers then
      // refuses the form until the box is ticked again.
      bool ticked = answer && answer->boolean() && *answer->boolean();
      k7_gui::Region r = here(region);
      if (widgets::checkbox(r, "I completed the external action", ticked).changed) {
        if (ticked) answers.insert_or_assign(field.key, FormValue{true});
        else answers.erase(field.key);
      }
      break;
    }
    case FormFieldType::number:
    case FormFieldType::integer: {
      // The text is filled from the answer only when the entry is first created. Refilling it each
      // frame would overwrite what the user is typing, for example by rewriting "1.0" in the
      // number's own text form.
      auto [text_it, inserted] = state.number_texts.try_emplace(field.key);
      if (inserted && answer && answer->number())
        text_it->second = k7_json::to_json_text(k7_question::to_json(*answer->number()));
      std::string& text = text_it->second;
      if (single_text_input(region, text, field.type == FormFieldType::integer ? "Integer" : "Number", avail)) {
        // The old answer goes first, so text that does not parse leaves none. Typing "12" stores
        // 12; going on to "12x" removes it, and a submit cannot send the outdated 12.
        answers.erase(field.key);
        if (auto n = parse_form_number(text)) answers.insert_or_assign(field.key, FormValue{*n});
      }
      if (field.minimum || field.maximum) {
        // An open end is shown as infinity: a minimum of 1 without a maximum reads "Range: 1 … ∞".
        auto bound = [](const std::optional<FormNumber>& n, const char* none) {
          return n ? k7_json::to_json_text(k7_question::to_json(*n)) : std::string(none);
        };
        widgets::hint_text(region, fmt::format("Range: {} … {}", bound(field.minimum, "−∞"), bound(field.maximum, "∞")));
      }
      break;
    }
  }
  if (!field.required) {
    k7_gui::Region r = here(region);
    if (widgets::button(r, action_button("Clear answer", widgets::ButtonKind::Plain)).clicked) {
      // Both entries must go. If the text stayed, the number field would still show it, and a
      // malformed one would go on blocking the submit. The next frame then creates an empty text,
      // as there is no answer to fill it from.
      answers.erase(field.key);
      state.number_texts.erase(field.key);
    }
  }
}

namespace {

void question_form_body(k7_gui::Region& region, const EngineForm& form, FormState& state, bool enabled,
                        std::optional<FormPanelResult>& result) {
  if (!enabled) ImGui::BeginDisabled();
  // Worked out once, before the fields are drawn, so an edit made in this frame shows or hides
  // dependent fields from the next frame on.
  const std::vector<bool> visible = visible_fields(form, state.answers);
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const FormField& f = form.fields[i];
    // A field with `hidden` set is just not drawn. check_form_answers does not look at that flag,
    // so the field's stored answer is still sent.
    if (!visible[i] || f.hidden) continue;
    // Keys may repeat in a bad form: the position keeps the widgets apart.
    ImGui::PushID(f.key.data(), f.key.data() + f.key.size());
    ImGui::PushID(static_cast<int>(i));
    k7_gui::Region r = here(region);
    form_field_editor(r, f, state);
    ImGui::PopID();
    ImGui::PopID();
  }
  k7_gui::Region row = here(region);
  if (widgets::button(row, action_button("Submit answers", widgets::ButtonKind::Soft)).clicked)
    result = FormPanelResult{form.id, FormAction::Submit};
  ImGui::SameLine();
  k7_gui::Region row2 = here(region);
  if (widgets::button(row2, action_button("Reject form", widgets::ButtonKind::Plain)).clicked)
    result = FormPanelResult{form.id, FormAction::Reject};
  if (!enabled) ImGui::EndDisabled();
}

void question_form_card(k7_gui::Region& region, const EngineForm& form, const FormPanelInputs& in,
                        std::optional<FormPanelResult>& result) {
  const widgets::Palette p = widgets::palette();
  wrapped_label(region, "form-title", form.title, 13.0f, 670.0f, p.text);
  // The reference leads into the shared map, so edits persist between frames, and a missing entry
  // is created on first use. apply_form_result builds the same keys; if the two differed, it would
  // check another state than the one edited here.
  FormState& state = (*in.states)[{in.project_directory, form.session_id}][form.id];
  question_form_body(region, form, state, in.enabled, result);
  if (in.reply_in_flight == form.id)
    wrapped_label(region, "waiting", "Waiting for Engine confirmation…", 13.0f, 440.0f, p.text_muted);
  if (state.error) wrapped_label(region, "error", *state.error, 13.0f, 440.0f, widgets::palette_danger());
  if (!in.session_loaded)
    wrapped_label(region, "reconnecting", "Backend reconnecting · answers retained", 13.0f, 440.0f, p.text_muted);
  k7_gui::Region sep = here(region);
  widgets::separator_line(sep);
}

}  // namespace

std::optional<FormPanelResult> question_forms_panel(k7_gui::Region& region, const FormPanelInputs& in) {
  std::optional<FormPanelResult> result;
  // Both pointers default to null in FormPanelInputs; without either of them nothing is drawn and
  // no request is returned.
  if (!in.forms || !in.states) return result;
  wrapped_label(region, "forms-header", "Questions / forms", 13.0f, 530.0f, widgets::palette_text());
  widgets::ScrollAreaOptions area_options;
  area_options.max_size = 200;
  // The separator keeps directory and session apart: "/p1" with "2" and "/p" with "12" would
  // otherwise give the same ID.
  const std::string id = "k7-questions" + in.project_directory + '\x1f' + in.session_id;
  k7_gui::Region area = here(region);
  widgets::scroll_area(area, id, area_options, [&](k7_gui::Region& inner) {
    for (const EngineForm& form : *in.forms) {
      // The cards use the same widget IDs, such as "form-title", so the form's ID is pushed to
      // tell them apart.
      ImGui::PushID(form.id.data(), form.id.data() + form.id.size());
      k7_gui::Region r = here(inner);
      question_form_card(r, form, in, result);
      ImGui::PopID();
    }
  });
  return result;
}

bool forms_enabled(const App& app) { return app.switch_gate() && app.session_loaded && !app.benchmark; }

void apply_form_result(App& app, const std::optional<FormPanelResult>& result) {
  // Also guards the dereference of `opened_session` in the search below.
  if (!result || !forms_enabled(app) || app.pending_forms.empty() || !app.opened_session) return;
  // The request carries only a form ID, so the form is looked up in the current list and must
  // belong to the opened session as well; one that has left the list meanwhile is ignored.
  const auto form = std::find_if(app.pending_forms.begin(), app.pending_forms.end(), [&](const EngineForm& f) {
    return f.id == result->form_id && f.session_id == *app.opened_session;
  });
  if (form == app.pending_forms.end()) return;
  FormState& state = app.form_states[{app.project_directory, form->session_id}][form->id];
  bool sent = false;
  if (result->action == FormAction::Reject) {
    sent = app.send_engine_command(k7_engine::command::RejectForm{form->session_id, form->id});
  } else {
    auto answers = check_form_answers(*form, state);
    if (!answers) {
      // Nothing is sent; question_form_card shows this text under the form until a later command
      // is accepted. A reject skips the check, so incomplete answers do not hold it up.
      state.error = std::move(answers.error());
      return;
    }
    sent = app.send_engine_command(k7_engine::command::ReplyForm{std::move(*answers), form->session_id, form->id});
  }
  // The state stays until the form leaves the pending list, so a reply that
  // fails keeps what was typed.
  if (sent) {
    state.error.reset();
    app.form_reply_in_flight = form->id;
  }
}

}  // namespace k7_app
