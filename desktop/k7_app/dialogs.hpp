// The rename session dialog and the context menus of session rows and tabs,
// and the dialog's decision on submit.
//
//   rename_modal(app, ctx);             // a frame step: the modal while a rename is pending
//   session_row_menu(region, row_response, id, rename_request);
//   RenameSubmit s = rename_submit(app.rename_session->second, current_title);
//
// The menus and the dialog are UI thread only, inside a frame;
// `rename_submit` and `rename_dialog_width` are pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/k7_engine/catalog.hpp"

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

struct App;

struct RenameSubmit {
  enum Kind { Stay, CloseUnchanged, Send } kind = Stay;
  std::string title;  // the trimmed title (Send)
};

// Empty after trimming: the dialog stays open. The same as the session's
// current title (`current`, when the session is in the list): the dialog
// closes without a command. Otherwise the trimmed title is sent.
RenameSubmit rename_submit(std::string_view edited, std::optional<std::string_view> current);

// The dialog body's width: the screen width − 48, clamped to 160…360.
float rename_dialog_width(float screen_width);
// The dialog's frame (the kit's modal frame) keeps the body this far from
// its edges: 20 pt left and right, 16 pt above and below.
inline constexpr float kRenameMarginX = 20.0f, kRenameMarginY = 16.0f;

// The context menu of a session row (`row` is its response): opened by a
// secondary click on it; "Rename session…" writes the id into `rename`.
void session_row_menu(k7_gui::Region& region, const k7_gui::Response& row, std::string_view session_id,
                      std::optional<std::string>& rename);
// The context menu of a session tab: "Rename session…" (rename) and "Close
// tab" (close).
void tab_menu(k7_gui::Region& region, const k7_gui::Response& tab, std::string_view session_id,
              std::optional<std::string>& rename, std::optional<std::string>& close);

// The dialog's body: heading, the "Session name" field over `title` (with
// `select_all` set it takes focus with the whole text selected, and the
// flag is cleared), Enter and Escape, the buttons. `submit` and `cancel`
// start false every frame.
void rename_dialog_body(k7_gui::GuiContext& ctx, std::string& title, bool& select_all, bool& submit, bool& cancel);
// "Save" (enabled when the trimmed title is not empty) and "Cancel".
void rename_dialog_buttons(k7_gui::Region& region, bool& submit, std::string_view title, bool& cancel);

// The frame step: while a rename is pending, the modal "k7-rename-session"
// and what its flags do (drop, close unchanged, or send RenameSession and
// close once sent).
void rename_modal(App& app, k7_gui::GuiContext& ctx);

// --- the agent, model and reasoning pickers -----------------------------------

// Widths from W, the pickers row's width: agent at most A = min(0.25 W,
// 160), reasoning at most R = min(0.35 W, 110), model at most
// min(max(W − A − R − 26, 1), 220).
struct PickerWidths {
  float agent = 0, model = 0, reasoning = 0;
};
PickerWidths picker_widths(float row_width);

// The model menu: `widest` (widest_model_label_width's result) clamped to
// 180…480, at most the screen − 24, then to 280…420, then again at most the
// screen − 24.
float model_menu_width(float widest, float screen_width);

// An empty query takes every entry; else the lower-case display name, or
// else the lower-case "provider/model" key, contains it. The query is
// trimmed and lower-cased by the caller.
bool model_matches_query(const k7_engine::ModelInfo& model, std::string_view query);
// The search text as a query: trimmed of white space, in lower case.
std::string model_query(std::string_view search);

// The opened session's agent and model (the engine's settings for it, the
// default model when it reports none).
std::optional<std::string> current_agent(const App& app);
std::optional<k7_engine::ModelRef> current_model(const App& app);

// The labels: the agent's name (its id when unknown, "Loading agent…"
// without one); the model's display name (its key when not listed, "Model
// unavailable" without one).
std::string agent_label(const App& app);
std::string model_label(const App& app);

// Applies the pickers' slots: an agent other than the current one goes to
// App::set_agent; a model whose id or provider differs from the current
// one (the same pair changes nothing) and a variant other than the current
// one go to App::set_model.
void apply_agent_choice(App& app, const std::string& agent_id);
void apply_model_choice(App& app, const k7_engine::ModelRef& chosen);
void apply_variant_choice(App& app, const std::optional<std::string>& variant);

// The model picker: its button (at most `max_width` wide) and menu: the
// search field (focused as the menu opens, emptied while it is closed), the
// matching rows from the top (only the visible ones drawn), "No models
// found", and "Connect providers…" (the providers page of the settings,
// asking for the integrations once). The menu's width is fixed at opening.
void model_picker(k7_gui::Region& region, App& app, float max_width);

// The row: agent, model (with its search and "Connect providers…") and
// reasoning pickers, and the vision cell; drawn disabled when not enabled.
void model_pickers_row(k7_gui::Region& region, App& app, bool enabled);

}  // namespace k7_app
