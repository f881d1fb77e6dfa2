/*
 * Runs the file dialog on a detached thread and brings its answer back to the UI thread over a
 * channel. Starting a dialog puts the receiving end in the App's job slot, and the per-frame poll
 * empties that slot and attaches the chosen paths. The occupied slot is what keeps a second dialog
 * from starting.
 */
#include "desktop/k7_app/attach_dialog.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "desktop/k7_app/app.hpp"

namespace k7_app {

std::optional<AttachDialogResult> AttachJob::poll() {
  if (!receiver_) return std::nullopt;
  auto got = receiver_->try_recv();
  // Empty means the thread is still at work, so the slot stays occupied. A closed channel frees
  // the slot and becomes a failed outcome below.
  if (!got && got.error() == platform::RecvError::Empty) return std::nullopt;
  receiver_.reset();
  if (!got) return AttachDialogResult{{}, std::unexpected(std::string("the dialog stopped unexpectedly"))};
  return std::move(*got);
}

bool start_attach_dialog(App& app, std::string_view session_id, AttachKind kind,
                         const k7_gui::RepaintHandle& repaint) {
  if (app.benchmark || app.attach_job.running()) return false;
  auto [sender, receiver] = platform::make_channel<AttachDialogResult>();
  FileDialogRun run = app.file_dialog ? app.file_dialog : FileDialogRun(run_zenity_file_dialog);
  try {
    std::thread([sender = std::move(sender), repaint, run = std::move(run), session = std::string(session_id),
                 argv = file_dialog_argv(kind, app.project_directory, kAttachDialogTitle)]() mutable {
      // A failed send (the App is gone) is of no interest.
      (void)sender.send(AttachDialogResult{session, file_dialog_outcome(run(argv))});
      sender.close();
      if (repaint) repaint->request_now("file dialog");
    }).detach();
  } catch (const std::system_error& e) {
    app.attach_error = fmt::format(fmt::runtime(kFileDialogFailed), e.what());
    return false;
  }
  // The slot is filled only once the thread exists, so a failed start leaves it idle for another
  // try.
  app.attach_job.begin(std::move(receiver));
  return true;
}

void poll_attach_dialog(App& app) {
  auto result = app.attach_job.poll();
  if (!result) return;
  if (!result->outcome) {
    app.attach_error = fmt::format(fmt::runtime(kFileDialogFailed), result->outcome.error());
    return;
  }
  bool attached = false;
  std::optional<std::string> refused;
  for (const std::string& path : *result->outcome) {
    // For paths good, bad, good, attached ends true, the third call clears the error and refused
    // still holds the second's reason.
    attached |= app.attach_path(result->session_id, path);
    // A later success clears attach_error; the refusal must still show.
    if (app.attach_error) refused = app.attach_error;
  }
  if (refused) app.attach_error = std::move(refused);
  if (attached) app.mark_client_state_dirty(result->session_id);
}

}  // namespace k7_app
