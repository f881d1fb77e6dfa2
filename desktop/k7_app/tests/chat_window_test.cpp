// The team chat view as the main window installs it: each of the view's
// requests reaches the main window's output under its own name.
#include <gtest/gtest.h>

#include "desktop/k7_app/team_chat_view.hpp"

namespace {

TEST(chat_window, ViewOutputsMapOntoThePanelOutput) {
  using k7_team_chat::ChatViewOutput;
  struct Case {
    ChatViewOutput in;
    k7_app::ChatPanelOutput want;
  };
  const Case cases[] = {
      {{}, {}},
      {{.open_preview = "/f/a.png"}, {.file_to_open = "/f/a.png"}},
      {{.attach_to_session = "/f/b.md"}, {.file_to_attach = "/f/b.md"}},
      {{.hide_chat = true}, {.close_requested = true}},
      {{.toggle_placement = true}, {.pin_toggle_requested = true}},
      {{.open_preview = "/x", .attach_to_session = "/y", .hide_chat = true, .toggle_placement = true},
       {.file_to_open = "/x", .file_to_attach = "/y", .close_requested = true, .pin_toggle_requested = true}},
  };
  for (const Case& c : cases) {
    const k7_app::ChatPanelOutput got = k7_app::chat_panel_output(c.in);
    EXPECT_EQ(got.file_to_open, c.want.file_to_open);
    EXPECT_EQ(got.file_to_attach, c.want.file_to_attach);
    EXPECT_EQ(got.close_requested, c.want.close_requested);
    EXPECT_EQ(got.pin_toggle_requested, c.want.pin_toggle_requested);
  }
}

}  // namespace
