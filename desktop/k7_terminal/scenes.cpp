/*
 * Builds a scene that draws the terminal panel without a window and paints a fixed byte stream
 * into the second of its two tabs. The run callback picks the stream, draws one frame so that the
 * panel can start the selected tab's shell, and then feeds the bytes straight into that tab's
 * emulator. Further frames show the result, and the last one goes to the runner, whose code is
 * returned.
 */
#include "desktop/k7_terminal/scenes.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "desktop/k7_terminal/panel.hpp"
#include "gui/k7_gui/headless.hpp"

namespace k7_terminal {
namespace {

constexpr std::string_view kSampleFeed =
    "\x1b[31mred \x1b[32mgreen \x1b[33myellow \x1b[34mblue \x1b[35mmagenta \x1b[36mcyan\x1b[0m\r\n"
    "\x1b[91mbright red \x1b[38;5;208m208 \x1b[38;2;120;200;255mrgb\x1b[0m \x1b[41;97m on red \x1b[0m\r\n"
    "\x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \x1b[1;3mbold italic\x1b[0m \x1b[2mdim\x1b[0m \x1b[2;31mdim red\x1b[0m\r\n"
    "\x1b[4munderlined words\x1b[0m \x1b[4:3mcurly\x1b[0m \x1b[9mstruck\x1b[0m \x1b[7minverse\x1b[0m\r\n"
    "CJK \xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa emoji \xf0\x9f\x98\x80\xf0\x9f\x9a\x80 combining e\xcc\x81\r\n"
    "select this line to copy it\r\n"
    "$ ";

}  // namespace

widgets::Scene terminal_panel_scene() {
  return {.name = "terminal",
          .summary = "the terminal panel: two tabs, the second fed a stream, with a selection and the cursor",
          .size = {760, 360},
          .flags = {{"--feed", "FILE", "bytes fed to the terminal (default: colours, styles, CJK and emoji)"}},
          .run = [](widgets::SceneRun& run) {
            std::string feed(kSampleFeed);
            const bool sample = !run.flag("--feed");
            if (!sample) {
              std::ifstream in(*run.flag("--feed"), std::ios::binary);
              std::ostringstream bytes;
              // Inserting a stream buffer that yields no characters sets the failbit, so an empty
              // file ends here just like one that can't be opened.
              if (!in || !(bytes << in.rdbuf())) {
                *run.err << "Error: cannot read " << *run.flag("--feed") << "\n";
                return 1;
              }
              feed = std::move(bytes).str();
            }
            auto d = run.driver();
            TerminalMap terminals;
            const std::string key = "scene";
            TerminalTabs& tabs = terminals[key];
            add_terminal_tab(tabs, key);
            add_terminal_tab(tabs, key);
            TerminalPanelEnv env;
            env.host = terminal_host(d->gui());
            // A program that prints nothing of its own, so the picture is
            // the stream's.
            if (::access("/bin/cat", X_OK) == 0) env.start.shell = "/bin/cat";
            // The layout runs once per frame but captures this by reference, so only the first run
            // asks for focus.
            bool focus = true;
            const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
              k7_gui::fullscreen_window("terminal-scene", [&] {
                terminal_panel(ctx, terminals, key, "/", std::exchange(focus, false), env);
              });
            });
            k7_gui::FrameOutput last = d->frame(layout);
            TerminalTab& shown = tabs.tabs[tabs.selected];
            // A failed start leaves running empty; the scene then goes on without feeding.
            if (shown.running) {
              // The guard has to be gone before the next frame, because the lock is not recursive
              // and drawing needs it too.
              auto vt = shown.running->emulator->lock();
              vt->feed(feed);
              if (sample) {
                vt->start_selection(k7_vt::SelectionKind::Simple, {5, 0}, k7_vt::Side::Left);
                vt->update_selection({5, 15}, k7_vt::Side::Right);
              }
            }
            for (int i = 0; i < 3; ++i) last = d->frame(layout);
            const int code = run.finish(*d, last);
            terminals.clear();
            return code;
          }};
}

}  // namespace k7_terminal
