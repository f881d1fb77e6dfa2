/*
 * Holds the session rename flow and the agent, model and reasoning pickers. Renaming starts in
 * begin_rename_session, which fills App::rename_session; while that is set, rename_modal draws the
 * dialog, and it clears it on cancel, on an unchanged title or once the command is sent. The
 * pickers derive the current choice from App each frame, let the menus edit a local copy, and pass
 * the result to the apply functions, which call App's setters only on a change. The model menu
 * also keeps a cache in GUI memory, because measuring and lower-casing the whole list each frame
 * would be wasteful.
 */
#include "desktop/k7_app/dialogs.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_app/text_rules.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/shortcut.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/text_field.hpp"

namespace k7_app {

// Compares and sends the trimmed text: with current "Foo", an edited " Foo " gives CloseUnchanged,
// while " Bar " gives Send with "Bar". Blank text returns the default result. Passing no current
// title skips the comparison.
RenameSubmit rename_submit(std::string_view edited, std::optional<std::string_view> current) {
  const std::string_view t = trim_white_space(edited);
  if (t.empty()) return {};
  if (current && *current == t) return {RenameSubmit::CloseUnchanged, {}};
  return {RenameSubmit::Send, std::string(t)};
}

float rename_dialog_width(float screen_width) {
  // std::clamp would hand a NaN straight back, since its comparisons are all false, so NaN needs
  // its own answer. Otherwise a screen of 400 gives 352, one of 1000 gives 360 and one of 150
  // gives 160.
  if (std::isnan(screen_width)) return 160.0f;
  return std::clamp(screen_width - 48.0f, 160.0f, 360.0f);
}

// Opens the dialog by storing the id and a copy of the title, which becomes the edit buffer. An id
// that is not in session_list opens nothing. rename_select_all stays set until the dialog has
// managed to focus its field.
void App::begin_rename_session(std::string_view session_id) {
  if (!nothing_blocks() || benchmark) return;
  for (const k7_engine::SessionHeader& s : session_list) {
    if (s.id != session_id) continue;
    rename_session.emplace(s.id, s.title);
    rename_select_all = true;
    return;
  }
}

// --- context menus ---------------------------------------------------------------

void session_row_menu(k7_gui::Region& region, const k7_gui::Response& row, std::string_view session_id,
                      std::optional<std::string>& rename) {
  // The width is measured from the label drawn below, so the two strings must stay the same.
  // `rename` is written only on a click; otherwise the caller's value is left as it was.
  const float width = widgets::popup_menu_width(region, {"Rename session…"});
  widgets::context_menu(region, row, width, [&](k7_gui::Region& body) {
    if (widgets::menu_item(body, "Rename session…", icon::Icon::Edit).clicked) rename = std::string(session_id);
  });
}

void tab_menu(k7_gui::Region& region, const k7_gui::Response& tab, std::string_view session_id,
              std::optional<std::string>& rename, std::optional<std::string>& close) {
  const float width = widgets::popup_menu_width(region, {"Rename session…", "Close tab"});
  widgets::context_menu(region, tab, width, [&](k7_gui::Region& body) {
    if (widgets::menu_item(body, "Rename session…", icon::Icon::Edit).clicked) rename = std::string(session_id);
    // The region is read again because the first entry has moved the cursor; `body` still
    // describes the space before it.
    k7_gui::Region next = k7_gui::current_region(*body.ctx);
    if (widgets::menu_item(next, "Close tab", icon::Icon::Close).clicked) close = std::string(session_id);
  });
}

// --- the dialog ----------------------------------------------------------------------

namespace {

void heading(k7_gui::GuiContext& ctx, std::string_view text, float width) {
  const widgets::StyleForm& style = widgets::current_style(ctx);
  auto job = k7_text_job::styled_text_job(text, style.text_styles.heading.size, 440.0f, widgets::palette_text());
  // The floor of 1 keeps the wrap width positive.
  job.wrap.max_width = std::max(width, 1.0f);
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  const k7_gui::Response r = k7_gui::allocate(ctx, "##heading", {galley->size.x, galley->size.y}, k7_gui::Sense::Hover);
  // Painting is skipped when the heading is out of view, but the label is still reported below.
  if (r.visible) k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *galley, {.fallback = widgets::palette_text()});
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::string(text), std::nullopt};
  });
}

}  // namespace

// Both flags are only ever set to true here, so a submit already raised by Enter in
// rename_dialog_body survives. "Save" is disabled under the same trimmed-empty rule that Enter
// uses.
void rename_dialog_buttons(k7_gui::Region& region, bool& submit, std::string_view title, bool& cancel) {
  widgets::ButtonSpec save;
  save.label = "Save";
  ImGui::BeginDisabled(trim_white_space(title).empty());
  if (widgets::button(region, save).clicked) submit = true;
  ImGui::EndDisabled();
  ImGui::SameLine(0.0f, 8.0f);
  widgets::ButtonSpec cancel_button;
  cancel_button.label = "Cancel";
  k7_gui::Region next = k7_gui::current_region(*region.ctx);
  if (widgets::button(next, cancel_button).clicked) cancel = true;
}

void rename_dialog_body(k7_gui::GuiContext& ctx, std::string& title, bool& select_all, bool& submit, bool& cancel) {
  const float width = rename_dialog_width(ctx.viewport().size.x);
  // The key that opened the dialog (Enter on a menu entry) is not its own.
  const bool first_frame = select_all;
  heading(ctx, "Rename session", width);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8.0f);
  k7_gui::Region region = k7_gui::current_region(ctx);
  region.available.x = width;
  widgets::TextField field = widgets::text_field(title, "Session name");
  field.desired_width = width;
  field.edit.label = "Session name";
  const k7_gui::Response r = field.show(region);
  if (select_all && k7_gui::focus_and_select_all(ctx, r.id)) select_all = false;
  if (!first_frame && k7_gui::key_pressed(ctx, k7_gui::Key::Enter)) submit = !trim_white_space(title).empty();
  // An Escape that closed a popup (the field's menu) is not the dialog's.
  if (k7_gui::consume_shortcut(ctx, {}, k7_gui::Key::Escape)) cancel = true;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8.0f);
  k7_gui::Region buttons = k7_gui::current_region(ctx);
  buttons.available.x = width;
  rename_dialog_buttons(buttons, submit, title, cancel);
}

// Runs each frame and does nothing unless a rename is open. The body edits the title in App
// directly and reports through the two local flags, which are acted on after the modal has been
// drawn.
void rename_modal(App& app, k7_gui::GuiContext& ctx) {
  if (!app.rename_session) return;
  bool submit = false, cancel = false;
  widgets::FramePreset frame = widgets::modal_frame();
  frame.inner_margin = {static_cast<std::int8_t>(kRenameMarginX), static_cast<std::int8_t>(kRenameMarginX),
                        static_cast<std::int8_t>(kRenameMarginY), static_cast<std::int8_t>(kRenameMarginY)};
  // The body lays itself out at rename_dialog_width, so the side margins are added on top here;
  // leaving them out would make the frame narrower than its content needs.
  const float width = rename_dialog_width(ctx.viewport().size.x) + 2.0f * kRenameMarginX;
  const k7_gui::ModalResult m = k7_gui::show_modal(
      ctx, {.id = "k7-rename-session", .title = "Rename session", .backdrop = widgets::scrim_color(), .size = {width, 0}},
      [&] {
        widgets::FrameScope scope(frame, width);
        rename_dialog_body(ctx, app.rename_session->second, app.rename_select_all, submit, cancel);
      });
  // Checked before submit, so a frame that raises both closes the dialog without sending.
  if (cancel || m.should_close()) {
    app.rename_session.reset();
    app.rename_select_all = false;
    return;
  }
  if (!submit) return;
  const auto& [id, edited] = *app.rename_session;
  // No current title is passed, so the unchanged case is decided by the loop below. That loop
  // reads session_list as it is now, not as it was when the dialog opened. A session no longer in
  // the list still gets its rename sent.
  const RenameSubmit s = rename_submit(edited, std::nullopt);
  if (s.kind == RenameSubmit::Stay) return;
  for (const k7_engine::SessionHeader& e : app.session_list) {
    if (e.id == id && e.title == s.title) {
      app.rename_session.reset();
      return;
    }
  }
  // A refused send keeps the dialog open with its text.
  if (app.send_engine_command(EngineCommand::RenameSession{id, s.title})) app.rename_session.reset();
}

// --- the agent, model and reasoning pickers -----------------------------------

PickerWidths picker_widths(float w) {
  // The 26 is the 20 wide vision cell plus three gaps of 2. A row of 400 gives agent 100,
  // reasoning 110 and model 400 - 210 - 26 = 164; a row of 1000 reaches the caps of 160, 110 and
  // 220.
  PickerWidths out;
  out.agent = std::min(0.25f * w, 160.0f);
  out.reasoning = std::min(0.35f * w, 110.0f);
  out.model = std::min(std::max(w - out.agent - out.reasoning - 26.0f, 1.0f), 220.0f);
  return out;
}

float model_menu_width(float widest, float screen_width) {
  // The screen limit is applied last and so beats the 280 minimum. Labels of 500 on a screen of
  // 1000 go to 480 and then 420; labels of 200 on a screen of 200 end at 176.
  const float screen = std::max(screen_width - 24.0f, 1.0f);
  float w = std::min(std::clamp(widest, 180.0f, 480.0f), screen);
  w = std::clamp(w, 280.0f, 420.0f);
  return std::min(w, screen);
}

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 go through
  // unsigned char first. The conversion works byte by byte, not by Unicode character.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::string model_query(std::string_view search) { return lower(trim_white_space(search)); }

// `query` must already be in the form model_query returns, since it is not lower-cased here. A
// match in the name or in the provider and model key is enough; the variant is dropped from the
// key, so searching for a variant name does not match through it.
bool model_matches_query(const k7_engine::ModelInfo& model, std::string_view query) {
  if (query.empty()) return true;
  if (lower(model.name).find(query) != std::string::npos) return true;
  const k7_engine::ModelRef base{model.model.id, model.model.provider_id, std::nullopt};
  return lower(k7_engine::model_ref_key(base)).find(query) != std::string::npos;
}

// The session's own agent wins even if the list does not hold it; the first listed agent is the
// fallback. None is returned only when there is neither.
std::optional<std::string> current_agent(const App& app) {
  if (app.opened_session_settings && app.opened_session_settings->agent) return app.opened_session_settings->agent;
  if (!app.agents.empty()) return app.agents.front().id;
  return std::nullopt;
}

std::optional<k7_engine::ModelRef> current_model(const App& app) { return app.current_model(); }

std::string agent_label(const App& app) {
  const auto id = current_agent(app);
  if (!id) return "Loading agent…";
  for (const auto& a : app.agents)
    if (a.id == *id) return a.name;
  // An agent that is set but not listed shows its raw id.
  return *id;
}

std::string model_label(const App& app) {
  const auto m = current_model(app);
  if (!m) return "Model unavailable";
  for (const auto& info : app.models)
    if (info.model == *m) return info.name;
  // A model that is set but not listed shows its reference key.
  return k7_engine::model_ref_key(*m);
}

void apply_agent_choice(App& app, const std::string& agent_id) {
  // The pickers call this each frame with the menu's slot, so the comparison is what keeps an
  // untouched menu from setting the agent again.
  if (current_agent(app) != agent_id) app.set_agent(agent_id);
}

void apply_model_choice(App& app, const k7_engine::ModelRef& chosen) {
  const auto now = current_model(app);
  // The same model of the same provider is the current one, whatever its variant.
  if (now && now->id == chosen.id && now->provider_id == chosen.provider_id) return;
  app.set_model(chosen.provider_id, chosen.id, chosen.variant);
}

// The provider and model stay the same and only the variant changes. Two absent variants compare
// equal, so choosing "Default" again does nothing, and without a current model there is nothing to
// change.
void apply_variant_choice(App& app, const std::optional<std::string>& variant) {
  const auto now = current_model(app);
  if (!now || now->variant == variant) return;
  app.set_model(now->provider_id, now->id, variant);
}

namespace {

// What the open model menu keeps between frames: its width (fixed while
// open), the lower-case search keys of the entries without a variant, and
// the rows matching the last query. Made when the menu opens; remade when
// the list changes under it.
struct ModelMenuCache {
  bool open = false;
  float width = 0.0f;
  // Kept only to be compared with the current list's address and never dereferenced, so it may
  // dangle after the list is reallocated.
  const k7_engine::ModelInfo* list = nullptr;
  std::size_t list_size = 0;
  // entries, names and keys run in parallel: position k in each describes the same model.
  std::vector<std::size_t> entries;  // indexes of the entries without a variant
  std::vector<std::string> names, keys;  // lower case, per entry
  std::optional<std::string> query;      // the query `matches` answers
  std::vector<std::size_t> matches;      // indexes into app.models
};

void fill_model_cache(k7_gui::GuiContext& ctx, ModelMenuCache& cache, const std::vector<k7_engine::ModelInfo>& models) {
  cache.list = models.data();
  cache.list_size = models.size();
  cache.entries.clear();
  cache.names.clear();
  cache.keys.clear();
  // An unset query differs from any text, the empty one included, so the next draw rebuilds
  // `matches`. Without this the old indexes would be applied to the new list.
  cache.query.reset();
  std::vector<widgets::ModelLabelEntry> labels;
  labels.reserve(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& m = models[i];
    // Variant entries still take part in measuring the width, although the next line keeps them
    // out of the searchable entries; they are offered by the reasoning picker instead.
    labels.push_back({m.name, m.model.provider_id, m.model.variant.has_value()});
    if (m.model.variant) continue;
    cache.entries.push_back(i);
    cache.names.push_back(lower(m.name));
    cache.keys.push_back(lower(k7_engine::model_ref_key({m.model.id, m.model.provider_id, std::nullopt})));
  }
  const float widest = widgets::widest_model_label_width(ctx, labels, 0.0f) + 54.0f;
  cache.width = model_menu_width(widest, ctx.viewport().size.x);
}

constexpr float kModelRowHeight = 32.0f;

}  // namespace

void model_picker(k7_gui::Region& region, App& app, float max_width) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Clicks are noted here and applied after the menu has been drawn, so that app.models is not
  // changed through them while its rows are being read.
  std::optional<k7_engine::ModelRef> chosen;
  bool connect = false;
  widgets::ButtonSpec desc;
  desc.label = model_label(app);
  desc.max_width = max_width;
  desc.kind = widgets::ButtonKind::Quiet;
  desc.trailing_icon = icon::Icon::ChevronDown;
  k7_gui::Region r = k7_gui::current_region(ctx);
  const k7_gui::Response trigger = widgets::button(r, desc);
  ModelMenuCache& cache = ctx.memory().get_or_insert_with<ModelMenuCache>(trigger.id.with("k7-model-menu"),
                                                                          [] { return ModelMenuCache{}; });
  // Labels are measured once, as the menu opens (the width stays while open).
  if ((trigger.clicked && !cache.open) || (cache.open && (cache.list != app.models.data() ||
                                                          cache.list_size != app.models.size())))
    fill_model_cache(ctx, cache, app.models);
  // Still last frame's value at this point: the first open frame sees false and moves the keyboard
  // focus, later frames see true and leave it where the user put it.
  const bool was_open = cache.open;
  bool open_now = false;
  const auto now = current_model(app);
  widgets::dropdown_for(r, trigger, cache.width, [&](k7_gui::Region&) {
    // This body is what sets open_now; a frame in which it does not run counts as closed and
    // clears the search below.
    open_now = true;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
    // The search field takes the keyboard as the menu opens.
    if (!was_open) ctx.take_focus(k7_gui::Id::of_imgui(ImGui::GetID("##text_field:Search models…")));
    k7_gui::Region field = k7_gui::current_region(ctx);
    const k7_gui::Response search = widgets::subtle_outline_frame(field, app.model_search, "Search models…");
    ImGui::PopStyleVar();
    const std::string query = model_query(app.model_search);
    // Matching runs only when the normalized query changes, so adding a trailing space costs
    // nothing. An empty query keeps every entry, and results follow the order of app.models.
    if (cache.query != query) {
      cache.matches.clear();
      for (std::size_t k = 0; k < cache.entries.size(); ++k)
        if (query.empty() || cache.names[k].find(query) != std::string::npos ||
            cache.keys[k].find(query) != std::string::npos)
          cache.matches.push_back(cache.entries[k]);
      cache.query = query;
    }
    widgets::FramePreset inner;
    inner.inner_margin = {6, 6, 6, 6};
    widgets::FrameScope frame(inner, ImGui::GetContentRegionAvail().x);
    k7_gui::Region list = k7_gui::current_region(ctx);
    auto spacing = widgets::compact_item_spacing(list);
    // The results scroll in an area of their own between the search and
    // "Connect providers…", as tall as its rows up to what the menu allows.
    // Its height is set here rather than taken from the space left: the
    // menu's body is itself as tall as its content.
    const float step = kModelRowHeight + ImGui::GetStyle().ItemSpacing.y;
    // Without matches, 24 leaves room for the hint line. Otherwise the height is one step per
    // match: if the spacing were 4, 10 matches would need 360, and anything beyond `cap` scrolls.
    const float rows_height = cache.matches.empty() ? 24.0f : step * static_cast<float>(cache.matches.size());
    const float cap = std::max(widgets::popup_max_height(ctx.viewport().size.y) - 120.0f, 64.0f);
    ImGui::BeginChild("model-results", {0.0f, std::min(rows_height, cap)}, false, ImGuiWindowFlags_NoBackground);
    // A new query shows its results from the top.
    if (search.changed) ImGui::SetScrollY(0.0f);
    if (cache.matches.empty()) {
      k7_gui::Region hint = k7_gui::current_region(ctx);
      widgets::hint_text(hint, "No models found");
    } else {
      // Only the rows in view are submitted. The clipper computes positions from `step`, so a row
      // must really be kModelRowHeight plus the spacing tall, or the list would drift while
      // scrolling.
      ImGuiListClipper clipper;
      clipper.Begin(static_cast<int>(cache.matches.size()), step);
      while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
          const k7_engine::ModelInfo& m = app.models[cache.matches[static_cast<std::size_t>(i)]];
          // The variant is left out, so the model stays marked as current whichever reasoning
          // choice is active.
          const bool current = now && now->id == m.model.id && now->provider_id == m.model.provider_id;
          ImGui::PushID(i);
          k7_gui::Region row = k7_gui::current_region(ctx);
          if (widgets::choice_option_row(row, m.name + " · " + m.model.provider_id, current).clicked)
            chosen = k7_engine::ModelRef{m.model.id, m.model.provider_id, std::nullopt};
          ImGui::PopID();
        }
      }
    }
    ImGui::EndChild();
    widgets::separator_line(list);
    k7_gui::Region row = k7_gui::current_region(ctx);
    // Drawn after the scrolling child has ended, so this entry stays in place whatever the results
    // do.
    if (widgets::choice_option_row(row, "Connect providers…", false).clicked) connect = true;
  });
  cache.open = open_now;
  // Closed, the search starts empty next time.
  if (!open_now) app.model_search.clear();
  if (chosen) apply_model_choice(app, *chosen);
  if (connect) choose_settings_page(app, kProvidersPage);
}

// Draws the pickers from left to right within region.available.x. When disabled they are still
// drawn but take no input; BeginDisabled and EndDisabled depend on the same flag and must stay
// paired.
void model_pickers_row(k7_gui::Region& region, App& app, bool enabled) {
  k7_gui::GuiContext& ctx = *region.ctx;
  if (!enabled) ImGui::BeginDisabled();
  const PickerWidths w = picker_widths(region.available.x);
  // Agent.
  {
    std::vector<widgets::ChoiceOption> options;
    std::vector<std::string_view> names;
    for (const auto& a : app.agents) {
      options.push_back({a.id, a.name});
      names.push_back(a.name);
    }
    // The menu edits this local copy. A click changes it and apply_agent_choice then sees a
    // difference; with no agent known and no click it stays unset and nothing is applied.
    std::optional<std::string> slot = current_agent(app);
    ImGui::PushID("k7-agent");
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::choice_menu(r, agent_label(app), w.agent, options,
                         [&](k7_gui::Region& body) { widgets::choice_options(body, options, slot); });
    ImGui::PopID();
    if (slot) apply_agent_choice(app, *slot);
  }
  ImGui::SameLine(0, 2);
  // Model, with its search.
  ImGui::PushID("k7-model");
  model_picker(region, app, w.model);
  ImGui::PopID();
  // Reasoning and vision, with a current model.
  if (const auto now = current_model(app)) {
    ImGui::SameLine(0, 2);
    // The empty id stands for no variant and is turned back into nullopt before it is applied.
    std::vector<widgets::ChoiceOption> options = {{"", "Default"}};
    bool vision = false;
    for (const auto& m : app.models) {
      if (m.model.id != now->id || m.model.provider_id != now->provider_id) continue;
      // One entry with image input is enough: the flag is gathered over the model's plain entry
      // and its variants, so it does not depend on the variant chosen.
      vision |= m.image_input;
      if (m.model.variant) options.push_back({*m.model.variant, *m.model.variant});
    }
    std::string slot = now->variant.value_or("");
    ImGui::PushID("k7-reasoning");
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::choice_menu(r, now->variant.value_or("Default"), w.reasoning, options, [&](k7_gui::Region& body) {
      widgets::dropdown_menu(body, "Reasoning");
      widgets::choice_options(body, options, slot);
    });
    ImGui::PopID();
    apply_variant_choice(app, slot.empty() ? std::nullopt : std::optional<std::string>(slot));
    ImGui::SameLine(0, 2);
    const std::string hover = vision
                                  ? "Vision: this model can read images, drawings and scanned PDF pages"
                                  : "No vision: this model reads text only. Images, drawings and scanned PDFs need a "
                                    "vision model";
    // The cell is allocated and reported with its text even when it is not visible; only the
    // icon's painting is skipped.
    const k7_gui::Response cell = k7_gui::allocate(ctx, "vision", {20, 28}, k7_gui::Sense::Hover);
    k7_gui::report(ctx, cell, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Image, true, hover, std::nullopt}; });
    if (cell.visible)
      icon::paint_icon(vision ? icon::Icon::Eye : icon::Icon::EyeOff, k7_gui::Painter::current(), cell.rect, 14.0f,
                       vision ? widgets::palette_text_muted() : widgets::palette_text_disabled());
  }
  if (!enabled) ImGui::EndDisabled();
}

}  // namespace k7_app
