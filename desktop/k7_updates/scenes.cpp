/*
 * Draws the update dialog in fixed states for a picture, without starting a check or a download. A
 * table of named variants is turned into Updater objects whose worker launcher does nothing, and
 * these go to the dialog's own drawing functions: update_dialog for one named state as a modal,
 * update_dialog_body for a grid of all states. Both ways end alike: three frames are drawn and the
 * last one goes to the run's finish. The scene description at the end hands draw to the scene
 * runner.
 */
#include "desktop/k7_updates/scenes.hpp"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/k7_updates/dialog.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/modal.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"

namespace k7_updates {

namespace {

struct Variant {
  std::string name;
  UpdatePhase phase;
  std::optional<UpdateNotice> notice;
  bool chat = false;
  bool restart_when_ready = false;
  std::optional<std::string> running = "1.0.0";
};

// The name is what --phase is matched against and also part of a grid cell's area id, so it must
// stay unique; the flag's help text repeats the list by hand. Fields are filled by position: {},
// false, true sets notice, chat and restart_when_ready.
std::vector<Variant> variants() {
  return {
      {"idle", UpdatePhase::idle(), {}},
      {"idle-unknown", UpdatePhase::idle(), {}, false, false, std::nullopt},
      {"idle-info", UpdatePhase::idle(), UpdateNotice{NoticeKind::Info, "Quillmarsh is up to date (1.0.0)."}},
      {"idle-check-failed", UpdatePhase::idle(),
       UpdateNotice{NoticeKind::CheckFailed, "Could not check for updates: Permission denied (os error 13)"}},
      {"idle-download-failed", UpdatePhase::idle(), UpdateNotice{NoticeKind::DownloadFailed, "update archive digest mismatch"}},
      {"checking", UpdatePhase::checking(true), {}},
      {"downloading", UpdatePhase::downloading("9.9.9", true), {}},
      {"downloading-restart", UpdatePhase::downloading("9.9.9", true), {}, false, true},
      {"ready-chat", UpdatePhase::ready("9.9.9"), {}, true},
      {"ready", UpdatePhase::ready("9.9.9"), {}},
      {"ready-unknown", UpdatePhase::ready("9.9.9"), {}, false, false, std::nullopt},
  };
}

Updater updater_of(const Variant& v) {
  Updater u;
  u.phase = v.phase;
  u.notice = v.notice;
  u.restart_when_ready = v.restart_when_ready;
  u.running_version = v.running;
  u.dialog_open = true;
  // A scene starts nothing.
  u.launch_worker = [](UpdateJob, platform::Sender<UpdateEvent>, k7_gui::RepaintHandle) {};
  return u;
}

int draw(widgets::SceneRun& run) {
  std::vector<Variant> all = variants();
  if (const auto phase = run.flag("--phase")) {
    const auto it = std::ranges::find(all, *phase, &Variant::name);
    if (it == all.end()) {
      *run.err << "Error: unknown phase " << *phase << "\n";
      return 1;
    }
    Updater u = updater_of(*it);
    const bool chat = it->chat;
    // One dialog is shown over the usual window size unless another is asked.
    if (run.size.x == 1420.0f && run.size.y == 1000.0f) run.size = {1280, 800};
    auto d = run.driver();
    const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) { update_dialog(u, ctx, chat); });
    k7_gui::FrameOutput last;
    // The dialog measures its height in its first frame, so only the last of the three is used.
    for (int i = 0; i < 3; ++i) last = d->frame(layout);
    return run.finish(*d, last);
  }
  // Every variant in a grid of three columns, each in the dialog's frame.
  std::vector<Updater> updaters;
  for (const Variant& v : all) updaters.push_back(updater_of(v));
  // The third column starts at 8 + 2 x 476 = 960 and ends at 960 + 460 = 1420, the page's width.
  // Eleven variants make four rows, the last from 758 to 992, so a twelfth still fits the 1000
  // high page and a thirteenth does not.
  constexpr float kWidth = 420.0f, kCell = kWidth + 40.0f + 16.0f, kRow = 250.0f;
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      const float x = 8.0f + kCell * static_cast<float>(i % 3), y = 8.0f + kRow * static_cast<float>(i / 3);
      const k7_gui::Rect rect{x, y, x + kWidth + 40.0f, y + kRow - 16.0f};
      k7_gui::fixed_area(ctx, "k7-update-scene-" + all[i].name, rect, [&] {
        widgets::FramePreset frame = widgets::modal_frame();
        widgets::paint_frame(rect, frame);
        // The cell is 460 wide and the content 420, which leaves 20 on each side.
        ImGui::SetCursorScreenPos({rect.left + 20.0f, rect.top + 16.0f});
        ImGui::BeginGroup();
        k7_gui::Region region = k7_gui::current_region(ctx);
        region.available.x = kWidth;
        UpdateDialogOutcome ignored;
        update_dialog_body(region, updaters[i], all[i].chat, kWidth, ignored);
        ImGui::EndGroup();
      });
    }
  });
  k7_gui::FrameOutput last;
  for (int i = 0; i < 3; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

}  // namespace

widgets::Scene update_dialog_scene() {
  return {.name = "update-dialog",
          .summary = "the update dialog: every phase and notice on one page, or one with --phase at 1280 x 800",
          .size = {1420, 1000},
          .flags = {{"--phase", "NAME",
                     "one of idle, idle-unknown, idle-info, idle-check-failed, idle-download-failed, checking, "
                     "downloading, downloading-restart, ready-chat, ready, ready-unknown; drawn as the modal"}},
          .run = draw};
}

}  // namespace k7_updates
