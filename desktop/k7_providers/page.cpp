/*
 * Draws the providers page anew each frame from the connection state and returns the commands that
 * this frame's clicks produced. A loaded list gives one card per catalogue entry, and an open card
 * passes a shared command vector through its sections for connections, the AWS profile and the API
 * key. Text fields edit the state's strings in place, so their content lasts between frames. An
 * action that queues a credential command also marks the provider pending, which disables its
 * other actions until the result is applied.
 */
#include "desktop/k7_providers/page.hpp"

#include <algorithm>

#include "client/k7_json/unicode.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/hyperlink.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_providers {

namespace {

using k7_engine::EngineCommand;
using Commands = std::vector<EngineCommand>;

void vspace(float h) { ImGui::Dummy({0.0f, h}); }

// Asked for afresh before each widget, after any SameLine or cursor move that places it, because
// the layout position changes with everything drawn.
k7_gui::Region here(k7_gui::GuiContext& ctx) { return k7_gui::current_region(ctx); }

// A wrap of 0 leaves the text unwrapped. Callers that compute a width therefore clamp it to at
// least 1, or a very narrow window would turn wrapping off.
k7_gui::Response text_line(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float size,
                           float weight, k7_gui::Color color, float wrap = 0.0f) {
  auto job = k7_text_job::styled_text_job(text, size, weight, color);
  if (wrap > 0.0f) job.wrap.max_width = wrap;
  return widgets::job_label(ctx, id, std::move(job), text, color);
}

bool small_button(k7_gui::GuiContext& ctx, std::string_view label, bool enabled,
                  widgets::ButtonKind kind = widgets::ButtonKind::Soft) {
  widgets::ButtonSpec look;
  look.label = std::string(label);
  look.kind = kind;
  k7_gui::Region r = here(ctx);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = widgets::button(r, look).clicked;
  ImGui::EndDisabled();
  // Checks enabled again, so a disabled button reports no click whatever the widget returns.
  return clicked && enabled;
}

void notice(k7_gui::GuiContext& ctx, widgets::Tone tone, std::string_view text) {
  k7_gui::Region row = here(ctx);
  widgets::tone_row(row, tone, [&](k7_gui::Region& r, widgets::Tone t, k7_gui::Color c) { widgets::tone_note(r, t, c, text); });
}

bool has_key_method(const k7_engine::Integration& integration) {
  return std::ranges::any_of(integration.methods,
                             [](const auto& m) { return std::holds_alternative<k7_engine::KeyMethod>(m); });
}

// Points into the integration's methods; null means that the profile section is not drawn.
const k7_engine::ExternalMethod* profile_method(const k7_engine::Integration& integration) {
  for (const auto& m : integration.methods)
    if (const auto* e = std::get_if<k7_engine::ExternalMethod>(&m); e && e->id == kProfileMethodId) return e;
  return nullptr;
}

// Chooses between "Replace key" and "Save key". A key that comes from an environment variable does
// not count, since it is not a stored credential.
bool has_key_credential(const k7_engine::Integration& integration) {
  return std::ranges::any_of(integration.connections, [](const auto& c) {
    const auto* cred = std::get_if<k7_engine::CredentialConnection>(&c);
    return cred && cred->method == "key";
  });
}

void connections_section(ConnectionsState& state, k7_gui::GuiContext& ctx, const ProviderEntry& p,
                         const k7_engine::Integration& integration, bool pending, Commands& out) {
  k7_gui::Region sep = here(ctx);
  widgets::separator_line(sep);
  k7_gui::Region label = here(ctx);
  widgets::section_label(label, "Connections");
  for (std::size_t i = 0; i < integration.connections.size(); ++i) {
    const auto& connection = integration.connections[i];
    // The rows reuse the same widget ids, such as "##connection" and "Remove", and the index keeps
    // them apart.
    ImGui::PushID(static_cast<int>(i));
    const auto* cred = std::get_if<k7_engine::CredentialConnection>(&connection);
    // The lines below read env whenever cred is null, so they rely on a connection being one of
    // these two kinds. A third kind would need its own branch here.
    const auto* env = std::get_if<k7_engine::EnvConnection>(&connection);
    const std::string text = cred ? cred->label : "Environment variable " + env->name;
    const std::optional<std::string>& message = cred ? cred->message : env->message;
    // Taken before the text is drawn, while the cursor is still at the start of the row.
    const float row_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    text_line(ctx, "##connection", text, 12.5f, 440.0f, widgets::palette_text_secondary(),
              std::max(ImGui::GetContentRegionAvail().x - 140.0f, 1.0f));
    // The first connection counts as the active one, the same one that decides the badge on the
    // card.
    if (i == 0) {
      ImGui::SameLine(0.0f, 4.0f);
      k7_gui::Region badge = here(ctx);
      status_badge(badge, "Active", widgets::Tone::Info);
    }
    if (cred) {
      // SameLine measures from the window's left edge, so the screen position is converted first:
      // a row ending at 700 in a window at 100 puts the button at 700 - 100 - 70 = 530. If the
      // clamp gives 0, the button simply follows the previous item.
      ImGui::SameLine(std::max(row_right - ImGui::GetWindowPos().x - 70.0f, 0.0f));
      if (small_button(ctx, "Remove", !pending, widgets::ButtonKind::Quiet)) {
        // The pending argument was read before the card was drawn, so the card's buttons turn
        // disabled from the next frame.
        state.pending.emplace(p.id);
        out.push_back(EngineCommand{EngineCommand::DeleteCredential{std::string(p.id), cred->id}});
      }
    }
    if (message)
      text_line(ctx, "##status", *message, 12.0f, 440.0f, widgets::palette_warning(),
                std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    ImGui::PopID();
  }
}

void profile_section(ConnectionsState& state, k7_gui::GuiContext& ctx, const k7_engine::ExternalMethod& method,
                     bool pending, Commands& out) {
  vspace(4.0f);
  k7_gui::Region sep = here(ctx);
  widgets::separator_line(sep);
  k7_gui::Region label = here(ctx);
  widgets::section_label(label, "AWS profile");
  k7_gui::Region hint = here(ctx);
  widgets::hint_text(hint, "Sign in runs aws sso login on this computer. Use profile saves a profile that is already "
                           "signed in or uses static keys.");
  std::vector<std::string> options;
  // The first prompt keyed "profile" supplies the menu's names; with none, only the text field is
  // shown.
  for (const auto& prompt : method.prompts)
    if (prompt.key == "profile") {
      options = prompt.options;
      break;
    }
  // Read once so that the disabled fields and the choice of buttons below agree within the frame.
  // Locking the fields keeps the shown profile equal to the one being signed in.
  const bool signing_in = state.login && state.login->running();
  ImGui::BeginDisabled(signing_in);
  ImGui::BeginGroup();
  text_line(ctx, "##profile-caption", "Profile", 11.5f, 500.0f, widgets::palette_text_muted());
  vspace(3.0f);
  {
    k7_gui::Region f = here(ctx);
    framed_text_field(f, "profile", state.profile, "Profile name", 150.0f, false);
  }
  if (!options.empty()) {
    ImGui::SameLine(0.0f, 4.0f);
    k7_gui::Region m = here(ctx);
    options_menu_button(m, options, state.profile);
  }
  ImGui::EndGroup();
  ImGui::SameLine(0.0f, 8.0f);
  ImGui::BeginGroup();
  text_line(ctx, "##region-caption", "Region", 11.5f, 500.0f, widgets::palette_text_muted());
  vspace(3.0f);
  {
    k7_gui::Region f = here(ctx);
    framed_text_field(f, "region", state.region, "us-east-1", 110.0f, false);
  }
  ImGui::EndGroup();
  ImGui::EndDisabled();

  // A trimmed copy is checked and sent; the field keeps the text as typed, so spaces do not vanish
  // while someone is editing.
  const std::string profile(k7_json::trim_white_space(state.profile));
  const bool usable = k7_aws::is_valid_profile_name(profile) && !pending;
  if (signing_in) {
    k7_gui::Region s = here(ctx);
    widgets::spinner(s);
    ImGui::SameLine(0.0f, 6.0f);
    text_line(ctx, "##signing-in", "Finish signing in in your browser\xE2\x80\xA6", 12.0f, 440.0f,
              widgets::palette_text_muted());
    ImGui::SameLine(0.0f, 8.0f);
    // The login object stays in the state after a cancel, so its output is still drawn below.
    if (small_button(ctx, "Cancel", true)) state.login->cancel();
  } else {
    if (small_button(ctx, "Sign in with AWS SSO", usable)) {
      k7_gui::RepaintHandle repaint = ctx.repaint();
      // The callback holds its own copy of the repaint handle and no reference to the context,
      // because it is called after this frame to show new sign-in output.
      auto started = k7_aws::start_aws_sso_login(profile, [repaint] { repaint->request_now("aws sso login"); });
      state.login.reset();  // the older login is cancelled before the new one is kept
      // A start that fails is stored as a login as well, so its error reaches the notice below in
      // the same way as a later failure.
      state.login.emplace(started ? std::move(*started) : k7_aws::failed_login(profile, std::move(started.error())));
    }
    ImGui::SameLine(0.0f, 8.0f);
    // Skips the sign-in and connects straight away, for a profile that has its credentials
    // already.
    if (small_button(ctx, "Use profile", usable))
      out.push_back(bedrock_connect_command(state, profile, k7_json::trim_white_space(state.region)));
  }
  if (!state.login) return;
  const k7_aws::AwsSsoLogin& login = *state.login;
  if (!login.lines().empty()) {
    widgets::FramePreset box = widgets::card_frame();
    box.inner_margin = {10, 10, 8, 8};
    widgets::FrameScope frame(box, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 2.0f});
    const auto& lines = login.lines();
    // Shows only the tail of the output. The size comparison comes first because the unsigned
    // subtraction would wrap around for a short output.
    const std::size_t first = lines.size() > kShownOutputLines ? lines.size() - kShownOutputLines : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
      // Uses the index in the whole output, not in the visible tail, so a line keeps its id while
      // the tail moves on.
      ImGui::PushID(static_cast<int>(i));
      const std::string& line = lines[i];
      k7_gui::Region r = here(ctx);
      // The prefix must open the line, and the whole line becomes the link target. An address in
      // the middle of a sentence is drawn as plain text.
      if (line.starts_with("https://")) {
        if (widgets::hyperlink(r, line, {.size = 11.5f, .max_width = ImGui::GetContentRegionAvail().x}).clicked)
          ctx.open_url(line);
      } else {
        k7_text_job::TextFormat mono;
        mono.family = k7_text_job::FontFamily::monospace();
        mono.size = 11.5f;
        mono.color = widgets::palette_text_secondary();
        auto job = k7_text_job::TextJob::single_section(line, mono);
        job.wrap.max_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        widgets::job_label(ctx, "##line", std::move(job), line, widgets::palette_text_secondary());
      }
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
  }
  // While the sign-in runs without a result, neither notice appears.
  if (login.succeeded()) notice(ctx, widgets::Tone::Success, "Signed in to " + login.profile());
  else if (const auto* error = login.error()) notice(ctx, widgets::Tone::Danger, **error);
}

void key_section(ConnectionsState& state, k7_gui::GuiContext& ctx, const ProviderEntry& p,
                 const k7_engine::Integration& integration, bool pending, Commands& out) {
  vspace(4.0f);
  k7_gui::Region sep = here(ctx);
  widgets::separator_line(sep);
  k7_gui::Region label = here(ctx);
  widgets::section_label(label, p.id == kBedrockId ? "Bedrock API key" : "API key");
  // Creates an empty entry the first time the section is drawn. Map references survive later
  // insertions, so the field can edit the entry in place.
  std::string& typed = state.typed_keys[std::string(p.id)];
  k7_gui::Region f = here(ctx);
  const bool enter = framed_text_field(f, "api-key", typed, "Paste an API key",
                                       key_field_width(ImGui::GetContentRegionAvail().x), true);
  ImGui::SameLine(0.0f, 8.0f);
  const bool ready = !k7_json::is_blank(typed) && !pending;
  const bool clicked = small_button(ctx, has_key_credential(integration) ? "Replace key" : "Save key", ready);
  // Enter passes the same test as the button, so a blank key or a pending provider sends nothing.
  if ((clicked || enter) && ready) {
    // Moves the key into the command and empties the field at once. If the engine then refuses it,
    // the key has to be pasted again.
    std::string key = std::exchange(typed, std::string());
    state.pending.emplace(p.id);
    if (auto it = state.errors.find(p.id); it != state.errors.end()) state.errors.erase(it);
    out.push_back(EngineCommand{EngineCommand::ConnectKey{std::string(p.id), std::move(key)}});
  }
}

void provider_card(ConnectionsState& state, k7_gui::GuiContext& ctx, const ProviderEntry& p, Commands& out) {
  // Points into the state's list, which nothing on this page replaces while the card is being
  // drawn. Null means that the engine did not report this provider.
  const k7_engine::Integration* integration = ConnectionsState::lookup(state.providers.list, p.id);
  // Read before the toggle button, so a click opens or closes the card from the next frame.
  const bool open = state.expanded.contains(p.id);
  const bool pending = state.pending.contains(p.id);
  const bool connected = integration && !integration->connections.empty();
  widgets::FramePreset card = widgets::card_frame();
  card.inner_margin = {12, 12, 10, 10};
  card.fill = open ? widgets::palette_hover() : widgets::palette_raised();
  // Passes both ends because a string view need not end in a zero byte. The scope keeps equal
  // labels on different cards from sharing an id.
  ImGui::PushID(p.id.data(), p.id.data() + p.id.size());
  {
    widgets::FrameScope frame(card, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    k7_gui::Region avatar = here(ctx);
    widgets::initial_avatar(avatar, p.name, 30.0f);
    ImGui::SameLine(0.0f, 4.0f);
    ImGui::BeginGroup();
    text_line(ctx, "##name", p.name, 13.5f, 530.0f, widgets::palette_text());
    vspace(1.0f);
    // Holds back 200 px on the right: 80 for the row button, 110 for the badge and 10 to spare.
    text_line(ctx, "##description", p.description, 12.0f, 440.0f, widgets::palette_text_muted(),
              std::max(right - ImGui::GetCursorScreenPos().x - 200.0f, 1.0f));
    ImGui::EndGroup();
    const float bottom = ImGui::GetCursorScreenPos().y;
    // Right-aligned: [spinner] badge [row button], laid out from the right.
    const BadgeLook look = provider_badge(integration);
    // With the right edge at 800 the button starts at 720, the badge at 610 and the spinner at
    // 592. Without an integration there is no button and the badge moves to 690.
    float x = right;
    if (integration) {
      const char* row = open ? "Done" : connected ? "Manage" : "Connect";
      x -= 80.0f;
      ImGui::SetCursorScreenPos({x, top.y});
      widgets::ButtonSpec toggle;
      toggle.label = row;
      toggle.kind = widgets::ButtonKind::Soft;
      k7_gui::Region b = here(ctx);
      if (widgets::button(b, toggle).clicked) {
        if (open) state.expanded.erase(std::string(p.id));
        else state.expanded.emplace(p.id);
      }
    }
    x -= 110.0f;
    ImGui::SetCursorScreenPos({x, top.y + 6.0f});
    k7_gui::Region badge = here(ctx);
    status_badge(badge, look.text, look.tone);
    if (pending) {
      ImGui::SetCursorScreenPos({x - 18.0f, top.y + 8.0f});
      k7_gui::Region s = here(ctx);
      widgets::spinner(s);
    }
    // Brings the cursor back to the left edge, below the text or the 30 px avatar, whichever ends
    // lower. Otherwise the next content would start from the badge or spinner.
    ImGui::SetCursorScreenPos({top.x, std::max(bottom, top.y + 30.0f)});
    // Drawn outside the open check, so a failure is visible on a closed card too.
    if (auto it = state.errors.find(p.id); it != state.errors.end()) {
      vspace(4.0f);
      notice(ctx, widgets::Tone::Danger, it->second);
    }
    if (integration && open) {
      vspace(6.0f);
      if (!integration->connections.empty()) connections_section(state, ctx, p, *integration, pending, out);
      // The profile section needs both the Bedrock id and a matching method, while the key section
      // below depends on the method alone.
      if (p.id == kBedrockId)
        if (const auto* method = profile_method(*integration)) profile_section(state, ctx, *method, pending, out);
      if (has_key_method(*integration)) key_section(state, ctx, p, *integration, pending, out);
    }
  }
  ImGui::PopID();
}

}  // namespace

// Tests from the least to the most connected state. A message on the first connection gives "Sign
// in again"; messages on later ones show only in the open card.
BadgeLook provider_badge(const k7_engine::Integration* integration) {
  if (!integration) return {"Unavailable", std::nullopt};
  if (integration->connections.empty()) return {"Not connected", std::nullopt};
  const auto& first = integration->connections.front();
  // Works only if every kind of connection has an optional message member; a new kind without one
  // would not compile.
  const auto& message = std::visit([](const auto& c) -> const std::optional<std::string>& { return c.message; }, first);
  if (message) return {"Sign in again", widgets::Tone::Warning};
  return {"Connected", widgets::Tone::Success};
}

// Leaves 110 px for the button beside the field: 400 gives 290, 200 is raised to 120 and 600 is
// held at 320.
float key_field_width(float available) { return std::clamp(available - 110.0f, 120.0f, 320.0f); }

// Without a tone the badge takes neutral border and text colours. The text is also the widget id,
// so equal badges need separate id scopes, which the cards and connection rows provide.
k7_gui::Response status_badge(k7_gui::Region& region, std::string_view text, std::optional<widgets::Tone> tone) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::ToneColors colors =
      tone ? widgets::tone_colors(*tone)
           : widgets::ToneColors{widgets::palette_border(), widgets::palette_text_secondary(), widgets::palette_border()};
  widgets::FramePreset frame;
  frame.fill = colors.fill;
  frame.inner_margin = {8, 8, 2, 2};
  frame.rounding = {8, 8, 8, 8};
  widgets::FrameScope scope(frame);
  return text_line(ctx, text, text, 11.5f, 500.0f, colors.text);
}

// Returns whether Enter was pressed, not whether the text changed. The key section uses this to
// submit; the profile and region fields ignore it.
bool framed_text_field(k7_gui::Region& region, std::string_view id, std::string& buffer, std::string_view hint,
                       float width, bool secret) {
  k7_gui::GuiContext& ctx = *region.ctx;
  widgets::FramePreset frame = widgets::list_frame();
  frame.inner_margin = {8, 8, 2, 2};
  widgets::FrameScope scope(frame);
  k7_gui::LineEditStyle style;
  style.hint = k7_text_job::styled_text_job(hint, 12.5f, 440.0f, widgets::palette_text_muted());
  style.font.size = 12.5f;
  style.text_color = widgets::palette_text();
  style.cursor = widgets::palette_text();
  style.size = {std::max(width, 1.0f), 22.0f};
  style.masked = secret;
  style.obscured = secret;
  const k7_gui::Response r = k7_gui::line_edit(ctx, id, buffer, style);
  // The editor takes every key it is given, Enter among them (a single
  // line ignores it): an Enter pressed while it had the keyboard ends editing.
  bool enter = false;
  // Without this check, an Enter meant for another widget would submit the field.
  if (r.has_focus) {
    for (const k7_gui::FrameEvent& fe : ctx.events()) {
      const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
      if (k && k->down && k->key == k7_gui::Key::Enter) enter = true;
    }
  }
  return enter;
}

bool retry_notice(k7_gui::Region& region, widgets::Tone tone, std::string_view text, bool busy) {
  k7_gui::GuiContext& ctx = *region.ctx;
  bool clicked = false;
  // The click is written through a reference inside the callback, so the result depends on the row
  // calling it before it returns.
  widgets::tone_row(region, tone, [&](k7_gui::Region& row, widgets::Tone t, k7_gui::Color c) {
    k7_gui::Region note = row;  // the note leaves room for the button on its row
    // Takes the smaller of the two widths and holds back 72 px for the button: 400 leaves 328 for
    // the note.
    note.available.x = std::max(std::min(row.available.x, ImGui::GetContentRegionAvail().x) - 72.0f, 1.0f);
    widgets::tone_note(note, t, c, text);
    ImGui::SameLine(0.0f, 8.0f);
    clicked = small_button(ctx, "Retry", !busy);
  });
  return clicked;
}

void options_menu_button(k7_gui::Region& region, std::span<const std::string> options, std::string& buffer) {
  widgets::IconButtonSpec look;
  look.label = "Profiles";
  look.icon = icon::Icon::ChevronDown;
  look.size = 26.0f;
  look.icon_size = 14.0f;
  const k7_gui::Response trigger = widgets::icon_button(region, look);
  std::vector<std::string_view> texts(options.begin(), options.end());
  const float width = widgets::popup_menu_width(region, texts);
  std::vector<widgets::ChoiceOption> choices;
  // Each name serves as both value and label, and the menu works on the same string that the text
  // field edits.
  for (const std::string& o : options) choices.push_back({o, o});
  widgets::dropdown_for(region, trigger, width,
                        [&](k7_gui::Region& body) { widgets::choice_options(body, choices, buffer); });
}

std::vector<EngineCommand> providers_page(ConnectionsState& state, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  Commands out;
  widgets::hint_text(region,
                     "Connect the model providers the Engine can use. The Engine stores the credentials; this client "
                     "never saves them.");
  vspace(8.0f);
  k7_gui::Region area = here(ctx);
  widgets::scroll_area(area, "##providers", {}, [&](k7_gui::Region& inner) {
    // The switch cases leave by break and not by return, so the matching pop below always runs.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 8.0f});
    switch (state.providers.kind) {
      case ProviderListState::Kind::Loading: {
        widgets::spinner(inner);
        ImGui::SameLine(0.0f, 6.0f);
        k7_gui::Region h = here(ctx);
        widgets::hint_text(h, "Loading providers\xE2\x80\xA6");
        break;
      }
      case ProviderListState::Kind::Failed:
        // Uses the same flag as the normal list request, so the two cannot overlap. The error
        // stays on screen with Retry disabled until the answer replaces it.
        if (retry_notice(inner, widgets::Tone::Danger, state.providers.error, state.load_requested) &&
            !state.load_requested) {
          state.load_requested = true;
          out.push_back(EngineCommand{EngineCommand::LoadIntegrations{}});
        }
        break;
      case ProviderListState::Kind::Loaded:
        // Goes through the catalogue and not the engine's list: a provider missing from the list
        // shows as "Unavailable", and one outside the catalogue gets no card.
        for (const ProviderEntry& p : provider_catalogue()) provider_card(state, ctx, p, out);
        break;
    }
    ImGui::PopStyleVar();
  });
  return out;
}

}  // namespace k7_providers
