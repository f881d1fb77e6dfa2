// Shared by the chat's drawing tests: a headless kit harness with the
// program's fonts and a TeamChat on a fake clock, optionally pointed at a
// running fake chat service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "desktop/k7_team_chat/tests/chat_gui_rig.hpp"
#include "platform/clock.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace chat_view_test {

struct ViewRig {
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  std::string env;
  std::unique_ptr<k7_team_chat::TeamChat> chat;
  kit_test::Harness h;

  explicit ViewRig(std::string endpoint = "", k7_gui::Vec2 size = {480, 600}, bool dark = false)
      : env(std::move(endpoint)), h(dark, size) {
    k7_team_chat::ChatOptions o;
    o.clock = clock;
    o.getenv = [this](const char*) -> const char* { return env.empty() ? nullptr : env.c_str(); };
    chat = std::make_unique<k7_team_chat::TeamChat>(std::move(o));
  }
  void set(const k7_chat_client::ChatSnapshot& s) { chat->state->store_if_changed(s); }
  k7_gui::FrameOutput frame(const std::function<void(k7_gui::Region&)>& body) { return h.frame(body); }
  // Two frames: the second is laid out with what the first measured.
  k7_gui::FrameOutput settle(const std::function<void(k7_gui::Region&)>& body) {
    h.frame(body);
    return h.frame(body);
  }
};

inline k7_chat_client::ChatSnapshot signed_in_snapshot() {
  k7_chat_client::ChatSnapshot s;
  s.auth = "signed_in";
  s.org = "torvale-internal";
  s.workspace = "Torvale";
  s.user = "u-ada";
  s.name = "Ada Rossi";
  s.email = "ada@example.com";
  s.connected = true;
  s.channels = {"generale", "progetto"};
  return s;
}

// The node, click-point and wait helpers of the chat's drawing tests.
using chat_gui_test::centre_of;
using chat_gui_test::node;
inline bool eventually(const std::function<bool()>& ready) { return chat_gui_test::wait_for(ready); }

// The POST bodies that reached `path`, in order.
inline std::vector<std::string> posted(const k7_fake_chat::FakeChat& service, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& e : service.log())
    if (e.method == "POST" && e.target == path) out.push_back(e.body);
  return out;
}

}  // namespace chat_view_test
