/*
 * Builds three still pages of the team chat by filling TeamChat objects with prepared snapshots
 * and drawing them through a driver for a few frames. Each scene follows one path: make a chat,
 * store a snapshot in its state, set the fields a user would have typed, draw, and hand the last
 * frame to run.finish. The chat scene goes further and plays input between frames, so its steps
 * depend on their order. The chats are declared before the driver and are captured by reference in
 * the layout, so they have to outlive both.
 */
#include "desktop/k7_chat_scene/chat_scene.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/chat_panel.hpp"
#include "desktop/k7_team_chat/account.hpp"
#include "desktop/k7_team_chat/sign_in.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "gui/k7_gui/modal.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "platform/clock.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"

namespace k7_chat_scene {

namespace {

using k7_chat_client::ChatMessage;
using k7_chat_client::ChatSnapshot;

// In milliseconds, as are the message and device times derived from it. Ages shown on the pages
// come out the same on every run because they are measured from here and not from the computer's
// clock.
constexpr std::uint64_t kSceneNow = 1'772'705'400'000;  // 2026-03-05 10:10 UTC

// The demo with fixed times and a few more messages in #generale, so that
// one page shows every kind of bubble.
ChatSnapshot scene_snapshot(const std::filesystem::path& files) {
  // The scenario stays alive to the end of the function: its messages are read again below, after
  // `s` has started to grow.
  k7_fake_chat::Scenario sc = k7_fake_chat::demo_scenario(files);
  ChatSnapshot s = sc.account;
  s.auth = "signed_in";
  std::uint64_t last = 0;
  for (const ChatMessage& m : s.messages) last = std::max(last, m.ts);
  // Moves the demo's messages as a block, so that the newest lands one hour before the scene's now
  // and the gaps between them stay as they were. The subtraction is signed because the demo's
  // times may be later than the target, which makes the shift negative. With no messages `last`
  // stays 0, but then there is nothing to shift.
  const std::int64_t shift = static_cast<std::int64_t>(kSceneNow - 3'600'000) - static_cast<std::int64_t>(last);
  for (ChatMessage& m : s.messages) m.ts = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.ts) + shift);
  // Numbering goes on from the count of demo messages: after 12 of them the first added one is
  // number 13 with the id "scene-13".
  std::uint64_t seq = s.messages.size();
  // The returned reference points into s.messages, and the next call may reallocate that vector.
  // Finish changing a message before adding another.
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
  // The added messages run from 50 minutes ago down to 10. The demo ends 60 minutes ago, so
  // appending them keeps the list in time order.
  add("u-marco", "Marco Bianchi (ufficio)", "Buongiorno! Oggi rivediamo il login.", 50);
  add("u-marco", "Marco Bianchi (ufficio)", "Ho aggiornato la bozza, dateci un'occhiata.", 49);
  add("u-anna", "Anna Verdi (pc)", "@Ada Rossi puoi controllare la schermata?", 40).mentions = {"u-ada"};
  ChatMessage& reply = add("u-ada", "Ada Rossi (portatile)", "Certo, la guardo adesso.", 35);
  // At this point `seq` is the reply's own number, so seq - 1 names the message added just before
  // it, Anna's question. Adding a message between the two would make the reply quote the wrong
  // one.
  reply.reply_to = "scene-" + fmt::format("{:02}", seq - 1);
  // Walks the scenario's own list and not s.messages, because add() appends to the latter and
  // would invalidate the loop's iterators.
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

// Binary mode keeps the bytes as they are on disk. Only a failure to open gives nullopt; an empty
// file gives an empty string, which is left to the JSON parser to judge.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The chat panel as the floating chat draws it: the menu frame at `rect`,
// the view inside its margins.
void chat_panel_at(k7_gui::GuiContext& ctx, std::string_view id, k7_gui::Rect rect, k7_team_chat::TeamChat& chat) {
  // The frame is painted over the whole of `rect`, and the view gets what remains after stroke and
  // margin on each side. With a stroke of 1 and margins of 6, a 360 wide rect leaves 360 - 7 - 7 =
  // 346 for the chat.
  const widgets::FramePreset frame = widgets::menu_frame();
  k7_gui::fixed_area(ctx, id, rect, [&] {
    widgets::paint_frame(rect, frame);
    const float left = frame.stroke.width + frame.inner_margin.left, top = frame.stroke.width + frame.inner_margin.top;
    const float right = frame.stroke.width + frame.inner_margin.right,
                bottom = frame.stroke.width + frame.inner_margin.bottom;
    // The cursor has to move before current_region is taken, so that the region starts inside the
    // margins and not at the frame's corner.
    ImGui::SetCursorScreenPos({rect.left + left, rect.top + top});
    k7_gui::Region region = k7_gui::current_region(ctx);
    // A window smaller than the margins would give a negative size, so each side is held at 1 or
    // more.
    k7_team_chat::team_chat_view(region, chat, {std::max(rect.width() - left - right, 1.0f),
                                                std::max(rect.height() - top - bottom, 1.0f)},
                                 "", false);
  });
}

// A chat on the scene's fixed clock; `env` is its endpoint variable.
std::unique_ptr<k7_team_chat::TeamChat> scene_chat(std::shared_ptr<const platform::Clock> clock, std::string env) {
  // The replacement getenv ignores the name it is asked for and answers with `env`, or with null
  // when that is empty, as for a variable that is not set. The pointer it returns is into the
  // lambda's own copy, so it lasts as long as the stored function does.
  k7_team_chat::ChatOptions options;
  options.clock = std::move(clock);
  options.getenv = [env = std::move(env)](const char*) -> const char* { return env.empty() ? nullptr : env.c_str(); };
  return std::make_unique<k7_team_chat::TeamChat>(std::move(options));
}

std::shared_ptr<platform::FakeClock> scene_clock() {
  // The clock's distance from its epoch is set to kSceneNow milliseconds, so that clock times and
  // the snapshot's message times can be compared directly.
  return std::make_shared<platform::FakeClock>(platform::SteadyTime{} + std::chrono::milliseconds(kSceneNow));
}

// The sign-in screen in its three states, side by side: connecting to an
// endpoint that was refused, the e-mail step after a failed request, the
// code step with part of the code typed.
int draw_sign_in(widgets::SceneRun& run) {
  const auto clock = scene_clock();
  // Plain http off this computer: refused, so the chat never connects.
  auto refused = scene_chat(clock, "http://chat.example.com:8080");
  // An address nothing listens on: the event thread finds the service
  // unreachable and leaves the snapshot below as it is.
  auto email = scene_chat(clock, "http://127.0.0.1:1");
  auto code = scene_chat(clock, "http://127.0.0.1:1");
  // One snapshot serves both chats: it is stored as signed_out for the e-mail step, then changed
  // and stored again for the code step. The address is filled in only for the second, while the
  // first shows it as typed input.
  ChatSnapshot s;
  s.auth = "signed_out";
  email->state->store_if_changed(s);
  email->email_input = "Ada.Rossi@Example.com";
  email->error_text = fmt::format(fmt::runtime(k7_chat_client::kUnreachableFormat), "connessione rifiutata");
  s.auth = "code_sent";
  s.email = "ada.rossi@example.com";
  code->state->store_if_changed(s);
  code->code_input = "1234";
  code->name_input = "Ada Rossi";
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    const k7_gui::Vec2 size = ctx.viewport().size;
    // Three panels and four gaps of 12 share the width: at 1128 that is (1128 - 48) / 3 = 360
    // each, at 12 to 372, 384 to 744 and 756 to 1116. The lower limit of 13 for the bottom keeps
    // the panels at least 1 high, since their top is at 12.
    const float width = std::max((size.x - 48.0f) / 3.0f, 1.0f), bottom = std::max(size.y - 12.0f, 13.0f);
    chat_panel_at(ctx, "k7-chat-sign-in-connecting", {12, 12, 12 + width, bottom}, *refused);
    chat_panel_at(ctx, "k7-chat-sign-in-email", {24 + width, 12, 24 + 2 * width, bottom}, *email);
    chat_panel_at(ctx, "k7-chat-sign-in-code", {36 + 2 * width, 12, 36 + 3 * width, bottom}, *code);
  });
  k7_gui::FrameOutput last;
  // An immediate mode layout can use sizes measured in the frame before, so several frames are
  // drawn and only the last is kept.
  for (int i = 0; i < 4; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

// The account page of a signed-in chat: four devices (this one, today,
// yesterday, a date), a notice and the service's last error.
int draw_settings(widgets::SceneRun& run) {
  const auto clock = scene_clock();
  auto chat = scene_chat(clock, "http://127.0.0.1:1");
  ChatSnapshot s;
  s.auth = "signed_in";
  s.email = "ada.rossi@example.com";
  s.name = "Ada Rossi";
  s.org = "torvale-internal";
  // One hour east of UTC, so the page's local time is 11:10. The offset matters for the devices
  // below, whose day is a matter of local time.
  s.utc_offset_minutes = 60;
  s.proactive_enabled = true;
  constexpr std::uint64_t kDay = 86'400'000;
  // Last seen one minute, two hours, one day and forty days ago. In local time these are 11:09 and
  // 09:10 on 5 March, 11:10 on 4 March, and 24 January, which gives one device for each way of
  // showing a time.
  s.devices = {{"dev-1", "Portatile di Ada", kSceneNow - 60'000, true},
               {"dev-2", "Telefono", kSceneNow - 2 * 3'600'000, false},
               {"dev-3", "Computer dell'ufficio", kSceneNow - kDay, false},
               {"dev-4", "Tablet", kSceneNow - 40 * kDay, false}};
  s.last_error = "Sincronizzazione dei dispositivi non riuscita: riprova più tardi.";
  chat->state->store_if_changed(s);
  chat->set_notice(fmt::format(fmt::runtime(k7_team_chat::kRevokedFormat), "Telefono vecchio"));
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    const k7_gui::Vec2 size = ctx.viewport().size;
    k7_gui::fixed_area(ctx, "k7-chat-settings-scene", {0, 0, size.x, size.y}, [&] {
      ImGui::SetCursorScreenPos({16, 16});
      k7_gui::Region region = k7_gui::current_region(ctx);
      // The section is told its size explicitly: the window less 16 on each side, so 620 by 760
      // leaves 588 by 728.
      region.available = {std::max(size.x - 32.0f, 1.0f), std::max(size.y - 32.0f, 1.0f)};
      k7_team_chat::chat_account_settings_section(*chat, region);
    });
  });
  k7_gui::FrameOutput last;
  for (int i = 0; i < 4; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

}  // namespace

widgets::Scene chat_scene() {
  return {
      .name = "chat",
      .summary = "a signed-in team chat panel: header, channels, messages of every kind, suggestions, the composer "
                 "with the \"@\" list, and the status toast",
      .size = {1000, 800},
      .flags = {{"--fixture", "SNAPSHOT.json", "draw this snapshot instead of the demo"},
                {"--endpoint", "URL", "connect to a running chat service (k7-fake-chat)"},
                {"--agent", "SCRIPT", "run the agent mode over the scene (a JSON file, or - for stdin)"}},
      .run = [](widgets::SceneRun& run) {
        // The process id keeps two runs at the same time from sharing, and deleting, each other's
        // folder.
        const std::filesystem::path files =
            std::filesystem::temp_directory_path() / fmt::format("k7-chat-scene-{}", ::getpid());
        const auto endpoint = run.flag("--endpoint");
        auto clock = scene_clock();
        k7_team_chat::ChatOptions options;
        // With a running service the clock is left at the default of ChatOptions, since the
        // service's messages carry real times and would not fit the scene's fixed one.
        if (!endpoint) options.clock = clock;
        const std::string env = endpoint.value_or("");
        options.getenv = [env](const char*) -> const char* { return env.empty() ? nullptr : env.c_str(); };
        k7_team_chat::TeamChat chat(std::move(options));
        // An address that was given but left the chat without an endpoint ends the run here,
        // before anything is drawn.
        if (endpoint && !chat.endpoint) {
          *run.err << "Error: not a usable chat endpoint: " << *endpoint << "\n";
          return 1;
        }
        // With --endpoint the state is left for the service to fill, and --fixture is not looked
        // at. Otherwise the snapshot comes from the fixture or the demo. The fixture's error exits
        // come before scene_snapshot is called, so they have no folder to clean up.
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
        const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
          const k7_gui::Vec2 size = ctx.viewport().size;
          chat_panel_at(ctx, "k7-chat-scene", {0, 0, size.x, size.y}, chat);
        });
        // The agent starts from the stored snapshot alone: the outgoing messages, draft and hover
        // prepared further down are not part of what it sees.
        if (const auto script = run.flag("--agent")) {
          auto result = k7_agent::run_agent_script(*d, *script, layout);
          std::error_code ec;
          // Removed before the result is looked at, so that the failing and the succeeding exit
          // both leave no folder behind. The error_code form keeps a failed removal from throwing.
          std::filesystem::remove_all(files, ec);
          if (!result) {
            *run.err << "Error: " << result.error() << "\n";
            return 1;
          }
          return *result ? 0 : 1;
        }
        // The first frames draw the panel before any input is played, so that its widgets exist
        // when focus and text are sent to them.
        k7_gui::FrameOutput last;
        for (int i = 0; i < 3; ++i) last = d->frame(layout);
        // The extras name people, channels and ids of the demo, so a fixture or a live service is
        // drawn without them.
        if (!endpoint && !run.flag("--fixture")) {
          // A copy, because the chat's state may be replaced while the steps below still read the
          // messages.
          const ChatSnapshot s = *chat.snapshot();
          // Our messages on their way: one sending, one failed.
          ChatMessage sending;
          sending.id = "local-1";
          sending.channel = "generale";
          sending.user = s.user;
          sending.name = s.name;
          sending.text = "Invio la bozza tra un attimo.";
          sending.ts = kSceneNow - 60'000;
          // Copied before the changes, so both messages share channel and sender and differ in id,
          // text, time and the failed mark.
          ChatMessage failed = sending;
          failed.id = "local-2";
          failed.text = "Questo non è partito.";
          failed.send_failed = true;
          failed.ts = kSceneNow - 30'000;
          // Each entry carries the organisation next to the message, taken from the snapshot so
          // that it matches the one on screen.
          chat.outgoing->push({s.org, sending});
          chat.outgoing->push({s.org, failed});
          // A reply, two files and the "@" list in the draft.
          chat.reply_target = k7_team_chat::MessageKey{s.org, "scene-42"};
          std::vector<std::string> two;
          for (const auto& m : s.messages)
            if (m.file && m.file->local_path && std::filesystem::is_regular_file(*m.file->local_path) && two.size() < 2)
              two.push_back(*m.file->local_path);
          // At most two files, and only those that exist on disk at this moment; a message whose
          // file is not there is passed over.
          chat.add_draft_files(two);
          chat.set_notice(std::string(k7_team_chat::kSignedInNotice));
          for (int i = 0; i < 3; ++i) last = d->frame(layout);
          // Focus comes before the text, since typed text goes to whatever has the focus. The text
          // ends in the unfinished word "@An" with the cursor behind it, which is what opens the
          // list of names.
          d->gui().take_focus(k7_team_chat::chat_draft_editor_id());
          d->push(k7_gui::TextEvent{"ciao @An"});
          for (int i = 0; i < 4; ++i) last = d->frame(layout);
          // Hover an own message to show its actions.
          for (const auto& n : last.nodes)
            if (n.role == k7_gui::Role::Label && (n.value == "✓" || n.label == "✓")) {
              // Aims 30 to the left of the first check mark, at half its height, which falls on
              // the bubble: a mark at left 400, from 200 to 216, gives the point (370, 208). The
              // frames after the loop let the hover take effect; without a mark the pointer stays
              // where it was.
              d->move_to({n.rect.left - 30.0f, (n.rect.top + n.rect.bottom) * 0.5f});
              break;
            }
          for (int i = 0; i < 3; ++i) last = d->frame(layout);
        }
        // The folder is removed only after finish has run, because the messages and the draft
        // refer to files in it by path.
        const int code = run.finish(*d, last);
        std::error_code ec;
        std::filesystem::remove_all(files, ec);
        return code;
      }};
}

// The width is chosen for the three panels of draw_sign_in; another width still works, as they
// divide what they get.
widgets::Scene chat_sign_in_scene() {
  return {.name = "chat-sign-in",
          .summary = "the chat's sign-in screen: connecting to a refused endpoint, the e-mail step with an error, "
                     "the code step",
          .size = {1128, 560},
          .flags = {},
          .run = draw_sign_in};
}

widgets::Scene chat_settings_scene() {
  return {.name = "chat-settings",
          .summary = "the chat account page: name, assistant switch, devices, a notice and the service's last error",
          .size = {620, 760},
          .flags = {},
          .run = draw_settings};
}

}  // namespace k7_chat_scene
