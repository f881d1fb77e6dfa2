#include "desktop/k7_chat_scene/chat_scene.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>
#include <cmath>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/chat_panel.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "platform/clock.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"

namespace k7_chat_scene {

namespace {

using k7_chat_client::ChatMessage;
using k7_chat_client::ChatSnapshot;

constexpr std::uint64_t kSceneNow = 1'772'705'400'000;  // 2026-03-05 10:10 UTC

// The demo with fixed times and a few more messages in #generale, so that
// one page shows every kind of bubble.
ChatSnapshot scene_snapshot(const std::filesystem::path& files) {
  k7_fake_chat::Scenario sc = k7_fake_chat::demo_scenario(files);
  ChatSnapshot s = sc.account;
  s.auth = "signed_in";
  std::uint64_t last = 0;
  for (const ChatMessage& m : s.messages) last = std::max(last, m.ts);
  const std::int64_t shift = static_cast<std::int64_t>(kSceneNow - 3'600'000) - static_cast<std::int64_t>(last);
  for (ChatMessage& m : s.messages) m.ts = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.ts) + shift);
  std::uint64_t seq = s.messages.size();
  auto add = [&](const char* user, const char* name, std::string text, std::uint64_t minutes_ago) -> ChatMessage& {
    ChatMessage m;
    m.seq = ++seq;
    m.id = fmt::format("scene-{:02}", seq);
    m.channel = "generale";
    m.user = user;
    m.name = name;
    m.text = std::move(text);
    m.ts = kSceneNow - minutes_ago * 60'000;
    s.messages.push_back(std::move(m));
    return s.messages.back();
  };
  add("u-marco", "Marco Bianchi (ufficio)", "Buongiorno! Oggi rivediamo il login.", 50);
  add("u-marco", "Marco Bianchi (ufficio)", "Ho aggiornato la bozza, dateci un'occhiata.", 49);
  add("u-anna", "Anna Verdi (pc)", "@Ada Rossi puoi controllare la schermata?", 40).mentions = {"u-ada"};
  ChatMessage& reply = add("u-ada", "Ada Rossi (portatile)", "Certo, la guardo adesso.", 35);
  reply.reply_to = "scene-" + fmt::format("{:02}", seq - 1);
  for (const ChatMessage& m : sc.account.messages)
    if (m.file) {
      ChatMessage& f = add("u-luca", "Luca Neri", m.text, 30);
      f.file = m.file;
    }
  ChatMessage& missing = add("u-luca", "Luca Neri", "Allegato: video-demo.mp4", 20);
  missing.file = k7_chat_client::ChatFile{"file-missing", "video-demo.mp4", 48'234'112, "video/mp4", "",
                                          (files / "non-ancora.mp4").string(), std::nullopt};
  add("u-ada", "Ada Rossi (portatile)", "Perfetto, grazie a tutti.", 10);
  return s;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

widgets::Scene chat_scene() {
  return {
      .name = "chat",
      .summary = "a signed-in team chat: channels, messages of every kind, suggestions and the composer",
      .size = {1000, 800},
      .flags = {{"--fixture", "SNAPSHOT.json", "draw this snapshot instead of the demo"},
                {"--endpoint", "URL", "connect to a running chat service (k7-fake-chat)"},
                {"--agent", "SCRIPT", "run the agent mode over the scene (a JSON file, or - for stdin)"}},
      .run = [](widgets::SceneRun& run) {
        const std::filesystem::path files =
            std::filesystem::temp_directory_path() / fmt::format("k7-chat-scene-{}", ::getpid());
        const auto endpoint = run.flag("--endpoint");
        auto clock = std::make_shared<platform::FakeClock>(platform::SteadyTime{} + std::chrono::milliseconds(kSceneNow));
        k7_team_chat::ChatOptions options;
        if (!endpoint) options.clock = clock;
        const std::string env = endpoint.value_or("");
        options.getenv = [env](const char*) -> const char* { return env.empty() ? nullptr : env.c_str(); };
        k7_team_chat::TeamChat chat(std::move(options));
        if (endpoint && !chat.endpoint) {
          *run.err << "Error: not a usable chat endpoint: " << *endpoint << "\n";
          return 1;
        }
        if (!endpoint) {
          ChatSnapshot s;
          if (const auto fixture = run.flag("--fixture")) {
            const auto text = read_text(*fixture);
            if (!text) {
              *run.err << "Error: cannot read " << *fixture << "\n";
              return 1;
            }
            auto json = k7_json::parse_json(*text);
            if (!json) {
              *run.err << "Error: " << *fixture << ": " << json.error() << "\n";
              return 1;
            }
            auto parsed = k7_chat_client::parse_chat_snapshot(*json);
            if (!parsed) {
              *run.err << "Error: " << *fixture << ": " << parsed.error() << "\n";
              return 1;
            }
            s = std::move(*parsed);
          } else {
            s = scene_snapshot(files);
          }
          chat.state->store_if_changed(std::move(s));
        }
        auto d = run.driver();
        float body_height = 220.0f;
        k7_team_chat::ChatViewOutput output;
        const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
          const k7_team_chat::ChatFrame frame = chat.frame_step(ctx);
          k7_gui::fullscreen_window("chat-scene", [&] {
            k7_gui::Region region = k7_gui::current_region(ctx);
            const ChatSnapshot& s = *frame.snapshot;
            if (!frame.signed_in) return;
            const float width = region.available.x;
            const float height = region.available.y;
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            float column_left = origin.x;
            if (width >= 500.0f) {
              ImGui::BeginChild("k7-team-chat-sidebar-column", {196.0f, height}, false, ImGuiWindowFlags_NoBackground);
              k7_gui::Region side = k7_gui::current_region(ctx);
              widgets::ScrollAreaOptions o;
              widgets::scroll_area(side, "k7-team-chat-sidebar", o, [&](k7_gui::Region& inner) {
                k7_team_chat::chat_channel_sidebar(inner, chat, s);
              });
              ImGui::EndChild();
              column_left += 204.0f;
            }
            ImGui::SetCursorScreenPos({column_left, origin.y});
            ImGui::BeginGroup();
            k7_gui::Region column = k7_gui::current_region(ctx);
            column.available = {origin.x + width - column_left, height};
            // The frame's copy: the snapshot with our messages still on their way.
            auto merged = frame.snapshot;
            widgets::ScrollAreaOptions list;
            list.max_size = std::max(height - body_height, 64.0f);
            list.auto_shrink = false;
            list.stick_to_end = true;
            const std::int64_t today =
                k7_team_chat::day_number(static_cast<std::uint64_t>(std::max<std::int64_t>(
                                             chat.options().clock->wall_ms(), 0)),
                                         s.utc_offset_minutes);
            ImGui::PushID("k7-team-chat-messages");
            widgets::scroll_area(column, "k7-team-chat-messages", list, [&](k7_gui::Region& inner) {
              k7_team_chat::chat_message_list(inner, chat, merged, frame.local, today, output);
            });
            ImGui::PopID();
            const float before = ImGui::GetCursorScreenPos().y;
            k7_gui::Region body = k7_gui::current_region(ctx);
            body.available.x = column.available.x;
            k7_team_chat::chat_panel_body(body, chat, s, "", output, false, true);
            const float measured = ImGui::GetCursorScreenPos().y - before;
            if (std::fabs(measured - body_height) > 0.5f) {
              body_height = measured;
              ctx.request_discard("chat panel body height");
            }
            ImGui::EndGroup();
          });
        });
        if (const auto script = run.flag("--agent")) {
          auto result = k7_agent::run_agent_script(*d, *script, layout);
          std::error_code ec;
          std::filesystem::remove_all(files, ec);
          if (!result) {
            *run.err << "Error: " << result.error() << "\n";
            return 1;
          }
          return *result ? 0 : 1;
        }
        k7_gui::FrameOutput last;
        for (int i = 0; i < 3; ++i) last = d->frame(layout);
        if (!endpoint && !run.flag("--fixture")) {
          const ChatSnapshot s = *chat.snapshot();
          // Our messages on their way: one sending, one failed.
          ChatMessage sending;
          sending.id = "local-1";
          sending.channel = "generale";
          sending.user = s.user;
          sending.name = s.name;
          sending.text = "Invio la bozza tra un attimo.";
          sending.ts = kSceneNow - 60'000;
          ChatMessage failed = sending;
          failed.id = "local-2";
          failed.text = "Questo non è partito.";
          failed.send_failed = true;
          failed.ts = kSceneNow - 30'000;
          chat.outgoing->push({s.org, sending});
          chat.outgoing->push({s.org, failed});
          // A reply, two files and the "@" list in the draft.
          chat.reply_target = k7_team_chat::MessageKey{s.org, "scene-42"};
          std::vector<std::string> two;
          for (const auto& m : s.messages)
            if (m.file && m.file->local_path && std::filesystem::is_regular_file(*m.file->local_path) && two.size() < 2)
              two.push_back(*m.file->local_path);
          chat.add_draft_files(two);
          for (int i = 0; i < 3; ++i) last = d->frame(layout);
          d->gui().take_focus(k7_team_chat::chat_draft_editor_id());
          d->push(k7_gui::TextEvent{"ciao @An"});
          for (int i = 0; i < 4; ++i) last = d->frame(layout);
          // Hover an own message to show its actions.
          for (const auto& n : last.nodes)
            if (n.role == k7_gui::Role::Label && (n.value == "✓" || n.label == "✓")) {
              d->move_to({n.rect.left - 30.0f, (n.rect.top + n.rect.bottom) * 0.5f});
              break;
            }
          for (int i = 0; i < 3; ++i) last = d->frame(layout);
        }
        const int code = run.finish(*d, last);
        std::error_code ec;
        std::filesystem::remove_all(files, ec);
        return code;
      }};
}

}  // namespace k7_chat_scene
