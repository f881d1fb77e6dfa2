/*
 * Builds one provider page state per panel and draws them all side by side in a single scene. The
 * list comes from built-in JSON or the --fixture file and goes through the engine's own decoder.
 * Each loaded panel gets a copy of it through apply_provider_list and then only the changes its
 * caption names. Sign-ins are replayed from prepared events. The drawing step runs a few frames,
 * clicks one "Profiles" button and runs more frames so that the finished picture shows the open
 * menu.
 */
#include "desktop/k7_providers/scenes.hpp"

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "desktop/k7_providers/page.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/modal.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace k7_providers {

namespace {

// What the engine answers for the demo: Bedrock with a key and an AWS
// profile method and an environment connection, Anthropic with an expired
// key, DeepSeek without a key method, OpenAI absent.
constexpr std::string_view kBuiltInList = R"([
  {"id":"amazon-bedrock","name":"Amazon Bedrock",
   "methods":[{"type":"key"},
              {"type":"external","id":"aws-profile","label":"AWS profile",
               "form":[{"type":"string","key":"profile","title":"Profile",
                        "options":[{"value":"dev","label":"dev"},{"value":"prod","label":"prod"}]},
                       {"type":"string","key":"region","title":"Region"}]}],
   "connections":[{"type":"env","name":"AWS_BEARER_TOKEN_BEDROCK"}]},
  {"id":"anthropic","name":"Anthropic","methods":[{"type":"key"}],
   "connections":[{"type":"credential","id":"cred_anthropic_1","label":"Anthropic key","method":"key",
                   "status":{"message":"expired"}}]},
  {"id":"deepseek","name":"DeepSeek","methods":[{"type":"env","names":["DEEPSEEK_API_KEY"]}],"connections":[]}
])";

// Two opening lines, six numbered steps (3 to 8) and two closing lines make ten. With
// kShownOutputLines at 8 the two opening lines drop out, while the link, the ninth, stays visible.
std::vector<k7_aws::LoginEvent> ten_output_lines() {
  std::vector<std::string> texts = {"Attempting to automatically open the SSO authorization page in your browser.",
                                    "If the browser does not open, open the following URL:"};
  for (int i = 3; i <= 8; ++i) texts.push_back("step " + std::to_string(i) + " of the device flow");
  texts.push_back("https://device.sso.eu-west-1.amazonaws.example/?user_code=QWRT-ZXCV");
  texts.push_back("Then enter the code: QWRT-ZXCV");
  std::vector<k7_aws::LoginEvent> lines;
  // Alternative 0 of a login event is a line of output; alternative 1, used in panels(), ends the
  // sign-in.
  for (std::string& text : texts) lines.emplace_back(std::in_place_index<0>, std::move(text));
  return lines;
}

// Each panel owns its whole page state, so a change made by the page in one panel cannot show up
// in another.
struct Panel {
  std::string caption;
  k7_gui::Rect rect;
  ConnectionsState state;
};

// The order matters: draw() opens the menu in the panel at index 3, the first of the bottom row.
std::vector<Panel> panels(const std::vector<k7_engine::Integration>& list) {
  constexpr float kSmallW = 560.0f, kW = 470.0f, kTop = 32.0f, kGap = 16.0f;
  std::vector<Panel> out;
  // Passing the const list copies it into each state, so the panels share no data.
  const auto loaded = [&] {
    ConnectionsState s;
    s.apply_provider_list(list);
    return s;
  };
  // A fresh ConnectionsState is already in the Loading state, so nothing is applied to it.
  Panel loading{"loading", {kGap, kTop, kGap + kSmallW, kTop + 140.0f}, {}};
  out.push_back(std::move(loading));
  Panel failed{"failed list", {kGap, 220.0f, kGap + kSmallW, 360.0f}, {}};
  failed.state.apply_provider_list(std::unexpected(std::string("Engine JSON missing array data")));
  out.push_back(std::move(failed));
  Panel badges{"every badge; DeepSeek pending; an error notice on Anthropic",
               {2 * kGap + kSmallW, kTop, 2 * kGap + 2 * kSmallW, 530.0f}, loaded()};
  badges.state.pending.emplace("deepseek");
  badges.state.errors.emplace("anthropic", "Invalid API key [redacted] (HTTP 400)");
  out.push_back(std::move(badges));
  const float top = 580.0f, bottom = 1450.0f;
  const std::string captions[] = {"Bedrock open, profiles menu", "signing in (ten lines, eight shown)", "signed in",
                                  "sign-in failed"};
  // The row exactly fills the scene: the left edges are 16, 502, 988 and 1474, and the last panel
  // ends at 1944, leaving a 16 pt margin in 1960.
  for (int i = 0; i < 4; ++i) {
    const float left = kGap + static_cast<float>(i) * (kW + kGap);
    Panel p{captions[i], {left, top, left + kW, bottom}, loaded()};
    p.state.expanded.emplace(kBedrockId);
    // Set after the list was applied, so these values win over any profile that a fixture's
    // credential filled in.
    p.state.profile = "dev";
    p.state.region = "eu-west-1";
    if (i == 1) p.state.login.emplace(k7_aws::replayed_login("dev", ten_output_lines()));
    if (i == 2) {
      auto events = ten_output_lines();
      // Keeps the first three lines; the end event without a text that follows means success,
      // whereas the next panel's end event carries an error text.
      events.resize(3);
      events.emplace_back(std::in_place_index<1>);
      p.state.login.emplace(k7_aws::replayed_login("dev", std::move(events)));
    }
    if (i == 3) {
      std::vector<k7_aws::LoginEvent> events;
      events.emplace_back(std::in_place_index<0>, "Error loading SSO Token: Token for dev does not exist");
      events.emplace_back(std::in_place_index<1>, std::string("aws sso login exited with status 255"));
      p.state.login.emplace(k7_aws::replayed_login("dev", std::move(events)));
    }
    // Takes in the replayed events before the first frame. It polls the login directly because
    // poll_sso_login() would answer the success with a connect command and mark Bedrock pending.
    if (p.state.login) p.state.login->poll_events();
    out.push_back(std::move(p));
  }
  return out;
}

// A file that cannot be read, invalid JSON or a value other than an array each comes back as an
// error text, which draw() prints.
std::expected<std::vector<k7_engine::Integration>, std::string> integration_list(const widgets::SceneRun& run) {
  std::string text(kBuiltInList);
  if (const auto file = run.flag("--fixture")) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + *file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto value = k7_json::parse_json(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(std::string("the fixture is not a JSON array of integrations"));
  return k7_engine::decode_integrations(*value);
}

int draw(widgets::SceneRun& run) {
  auto list = integration_list(run);
  if (!list) {
    *run.err << "Error: " << list.error() << "\n";
    return 1;
  }
  // The layout below refers to these panels, so they must outlive every frame; their states carry
  // over from one frame to the next.
  std::vector<Panel> all = panels(*list);
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      Panel& p = all[i];
      // The caption takes the 24 pt above its panel, which is why panel rows need at least that
      // much free space over them.
      const k7_gui::Rect caption{p.rect.left, p.rect.top - 24.0f, p.rect.right, p.rect.top};
      k7_gui::fixed_area(ctx, "k7-providers-scene-caption-" + std::to_string(i), caption, [&] {
        k7_gui::Region r = k7_gui::current_region(ctx);
        widgets::muted_caption(r, std::string_view(p.caption));
      });
      k7_gui::fixed_area(ctx, "k7-providers-scene-" + std::to_string(i), p.rect, [&] {
        widgets::FramePreset frame = widgets::modal_frame();
        widgets::paint_frame(p.rect, frame);
        ImGui::SetCursorScreenPos({p.rect.left + 12.0f, p.rect.top + 12.0f});
        // The 24 pt taken off each dimension leaves the 12 pt inset on both sides. EndChild must
        // be called whatever BeginChild returns.
        ImGui::BeginChild("page", {p.rect.width() - 24.0f, p.rect.height() - 24.0f}, false,
                          ImGuiWindowFlags_NoBackground);
        k7_gui::Region region = k7_gui::current_region(ctx);
        (void)providers_page(p.state, region);  // a scene sends nothing
        ImGui::EndChild();
      });
    }
  });
  k7_gui::FrameOutput last;
  // The search below needs the node rectangles of a frame already laid out.
  for (int i = 0; i < 3; ++i) last = d->frame(layout);
  // Open the profiles menu of the first open Bedrock card.
  const k7_gui::Rect& open_panel = all[3].rect;
  for (const auto& node : last.nodes) {
    const float x = (node.rect.left + node.rect.right) / 2, y = (node.rect.top + node.rect.bottom) / 2;
    // All four bottom panels have Bedrock expanded, so the label alone is ambiguous; the
    // horizontal range picks the first of them. Without a match nothing is clicked and the scene
    // is still finished.
    if (node.label == "Profiles" && x > open_panel.left && x < open_panel.right) {
      d->click_at({x, y});
      break;
    }
  }
  // The click takes effect in later frames, and the last of these is the one handed to finish().
  for (int i = 0; i < 4; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

}  // namespace

// The height is the bottom row's end at 1450 plus the same 16 pt margin; moving or adding panels
// means changing the size too.
widgets::Scene providers_scene() {
  return {.name = "providers",
          .summary = "the providers page in each state: loading, failed list, badges, Bedrock open, sign-in",
          .size = {1960, 1466},
          .flags = {{"--fixture", "INTEGRATIONS.json",
                     "the provider list as the engine answers it (a JSON array of integrations)"}},
          .run = draw};
}

}  // namespace k7_providers
