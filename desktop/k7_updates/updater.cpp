/*
 * Runs the launcher script as a child process to check for an update or stage one, and turns the
 * outcome into a phase, a notice and a dialog flag. Each run happens in a worker that answers with
 * one message over a channel. Updater::poll takes that message and passes it to a handler, which
 * sets the phase and, for a newer version not yet staged, starts the download at once. The
 * updater's fields have no lock, so its methods belong on one thread. The restart marker is
 * written from whatever phase the updater is in.
 */
#include "desktop/k7_updates/updater.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_updates/discovery.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace k7_updates {

namespace {

// Each stream of the child is kept to its first MiB; the rest is read and
// dropped, so the child never blocks on a full pipe.
constexpr std::size_t kKeptOutput = std::size_t{1} << 20;

struct ChildRun {
  int exit_code = 0;
  std::string out, err;  // decoded, invalid sequences as U+FFFD
};

// Runs `launch` (both output streams piped) to its end, reading both pipes
// together. Fails with the system's error when it cannot start or be
// waited for.
std::expected<ChildRun, std::error_code> run_child(const platform::ProcessSpec& launch) {
  auto child = platform::spawn(launch);
  if (!child) return std::unexpected(child.error());
  std::string raw[2];
  // Both pipes are waited on at once: reading one to its end first could leave the child stuck on
  // the other, with neither side moving. A descriptor set to -1 is ignored by poll, which is how a
  // finished stream drops out.
  pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
  char buffer[64 * 1024];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included, so that leftover bytes are taken first and
      // the end then shows as 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // end of the stream (or an error: nothing more comes)
        continue;
      }
      // Cannot underflow, since no append goes past the limit. With 1,048,000 bytes kept the room
      // is 576, so a read of 65,536 adds 576 and later reads add nothing.
      const std::size_t room = kKeptOutput - raw[i].size();
      raw[i].append(buffer, std::min(static_cast<std::size_t>(n), room));
    }
  }
  // Waited for only after both streams ended; the exit code would not come while the child was
  // blocked writing.
  auto code = child->wait();
  if (!code) return std::unexpected(code.error());
  return ChildRun{*code, k7_json::lossy_utf8(raw[0]), k7_json::lossy_utf8(raw[1])};
}

std::string trimmed(std::string_view text) { return std::string(k7_json::trim_white_space(text)); }

// Runs the launcher script with `flag`: its output on exit 0, else the
// error text.
std::expected<ChildRun, std::string> run_launcher(const std::string& data_dir,
                                                  const std::optional<std::string>& running_version,
                                                  std::string_view flag, const GetEnv& getenv,
                                                  std::string_view start_failed, std::string_view failed) {
  auto command = launcher_command(data_dir, running_version, flag, getenv);
  if (!command) return std::unexpected(command.error());
  auto run = run_child(*command);
  if (!run) return std::unexpected(std::string(start_failed) + platform::os_error_text(run.error().value()));
  if (run->exit_code != 0) {
    // The script's stderr becomes the error text: "  boom \n" gives "boom", and a blank one falls
    // back to `failed`.
    std::string text = trimmed(run->err);
    return std::unexpected(text.empty() ? std::string(failed) : std::move(text));
  }
  return std::move(*run);
}

// A member of another type counts as missing, so "installed":5 gives nullopt, while an empty
// string is kept as a value.
std::optional<std::string> string_member(const k7_json::JsonRef& object, std::string_view key) {
  auto value = object.find(key);
  if (!value) return std::nullopt;
  auto text = value->as_string();
  if (!text) return std::nullopt;
  return std::string(*text);
}

void request_repaint(const k7_gui::RepaintHandle& repaint, std::string_view why) {
  if (repaint) repaint->request_now(why);
}

// The default launcher: one detached thread per worker. A thread that
// cannot start drops its sender, which the poll reads as a lost worker.
void start_thread(UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle repaint) {
  try {
    const bool check = job.kind == UpdateJob::Kind::Check;
    std::thread(check ? update_check_worker : update_stage_worker, std::move(job), std::move(done), std::move(repaint))
        .detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

// Takes the first line that starts with an opening brace and lets it decide: if it does not parse,
// later lines are not tried. For "x\n{...}" the first pass ends at 1 and moves on to 2, and the
// second finds no line feed and runs to the end of the text.
std::expected<UpdateCheck, std::string> parse_update_check(std::string_view output) {
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = output.size();
    std::string_view line = output.substr(pos, end - pos);
    pos = last ? end : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view text = k7_json::trim_white_space(line);
    if (text.empty() || text.front() != '{') continue;
    auto parsed = k7_json::parse_json(text);
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string("Invalid update check JSON."));
    UpdateCheck check;
    check.installed = string_member(*parsed, "installed");
    check.published = string_member(*parsed, "published");
    auto staged = parsed->find("staged");
    // Only a real JSON true counts; a missing member, null or the string "true" gives false, and a
    // newer version is then downloaded.
    check.staged = staged && staged->as_bool() == true;
    return check;
  }
  return std::unexpected(std::string("Invalid update check response."));
}

std::expected<UpdateCheck, std::string> run_update_check(const std::string& data_dir,
                                                         const std::optional<std::string>& running_version,
                                                         const GetEnv& getenv) {
  auto run = run_launcher(data_dir, running_version, "--check", getenv, "Could not check for updates: ",
                          "Update check failed.");
  if (!run) return std::unexpected(std::move(run.error()));
  return parse_update_check(run->out);
}

std::expected<void, std::string> run_update_stage(const std::string& data_dir,
                                                  const std::optional<std::string>& running_version,
                                                  const GetEnv& getenv) {
  auto run = run_launcher(data_dir, running_version, "--stage", getenv, "Could not download update: ",
                          "Update download failed.");
  if (!run) return std::unexpected(std::move(run.error()));
  return {};
}

// Works from the job it was given, not from the updater. A std::exception becomes a failed result,
// because an exception leaving a thread function ends the program. The event is sent before the
// repaint is asked for, so the poll of that frame can find it; a failed send means that the
// receiver is gone, and is ignored.
void update_check_worker(UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle repaint) {
  CheckFinished event{std::unexpected(std::string("Update check failed.")), job.manual};
  try {
    event.result = run_update_check(job.data_dir, job.running_version, job.getenv);
  } catch (const std::exception& e) {
    event.result = std::unexpected(std::string("Could not check for updates: ") + e.what());
  }
  (void)done.send(UpdateEvent(std::move(event)));
  request_repaint(repaint, "update check finished");
}

void update_stage_worker(UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle repaint) {
  StageFinished event{job.version, std::unexpected(std::string("Update download failed.")), job.manual};
  try {
    event.result = run_update_stage(job.data_dir, job.running_version, job.getenv);
  } catch (const std::exception& e) {
    event.result = std::unexpected(std::string("Could not download update: ") + e.what());
  }
  (void)done.send(UpdateEvent(std::move(event)));
  request_repaint(repaint, "update download finished");
}

// --- the record ---------------------------------------------------------------

void Updater::start(UpdateJob job, const k7_gui::RepaintHandle& repaint) {
  // The job gets copies, so the worker does not read updater fields that the polling thread may
  // change.
  job.data_dir = data_dir;
  job.running_version = running_version;
  job.getenv = getenv;
  auto [tx, rx] = platform::make_channel<UpdateEvent>();
  // The older receiver goes: a still running worker's answer is lost.
  worker = std::move(rx);
  if (launch_worker) launch_worker(std::move(job), std::move(tx), repaint);
  else start_thread(std::move(job), std::move(tx), repaint);
}

void Updater::start_worker(const k7_gui::RepaintHandle& repaint, bool manual) {
  // Stamped at the start, so a check that fails also waits the full interval before the next
  // automatic one.
  last_check = clock->now();
  phase = UpdatePhase::checking(manual);
  start(UpdateJob{.kind = UpdateJob::Kind::Check, .manual = manual}, repaint);
}

// Starts a worker only from Idle. A running check is joined by marking its phase manual; in
// Downloading or Ready the call just clears the notice and opens the dialog.
void Updater::check_for_updates(const k7_gui::RepaintHandle& repaint) {
  notice.reset();
  dialog_open = true;
  if (phase.kind == PhaseKind::Idle) start_worker(repaint, true);
  else if (phase.kind == PhaseKind::Checking) phase.manual = true;  // its failure must show now
  request_repaint(repaint, "update dialog opened");
}

void Updater::handle(CheckFinished event, const k7_gui::RepaintHandle& repaint) {
  const bool manual = event.manual;
  if (!event.result) {
    phase = UpdatePhase::idle();
    if (manual) {
      notice = UpdateNotice{NoticeKind::CheckFailed, std::move(event.result.error())};
      dialog_open = true;
    }
    return;
  }
  UpdateCheck& check = *event.result;
  // Filled once and before the comparison below, so even a first check with no known running
  // version can end as up to date.
  if (!running_version) running_version = check.installed;
  if (!check.published) {
    phase = UpdatePhase::idle();
    if (manual) {
      notice = UpdateNotice{NoticeKind::Info, "Quillmarsh is up to date."};
      dialog_open = true;
    }
    return;
  }
  // Versions are compared as text for equality only, so a published version that differs counts as
  // new, whether higher or lower.
  if (running_version && *running_version == *check.published) {
    phase = UpdatePhase::idle();
    if (manual) {
      notice = UpdateNotice{NoticeKind::Info, "Quillmarsh is up to date (" + *check.published + ")."};
      dialog_open = true;
    }
    return;
  }
  if (manual) dialog_open = true;
  if (check.staged) {
    phase = UpdatePhase::ready(std::move(*check.published));
    return;
  }
  // The phase takes a copy because the job on the next line moves the version away.
  phase = UpdatePhase::downloading(*check.published, manual);
  start(UpdateJob{.kind = UpdateJob::Kind::Stage, .version = std::move(*check.published), .manual = manual}, repaint);
}

void Updater::handle(StageFinished event) {
  if (event.result) {
    phase = UpdatePhase::ready(std::move(event.version));
    if (event.manual) dialog_open = true;
    return;
  }
  phase = UpdatePhase::idle();
  // An automatic download fails silently unless the dialog is open or a restart is pending; the
  // pending restart is dropped with it, so that a later download does not restart unasked.
  if (event.manual || restart_when_ready || dialog_open) {
    notice = UpdateNotice{NoticeKind::DownloadFailed, std::move(event.result.error())};
    dialog_open = true;
    restart_when_ready = false;
  }
}

// Meant to run once a frame and never waits for a worker. The order of the steps lets an answer
// that ends in Ready be announced, or turned into a restart request, in the same call.
RestartRequest Updater::poll(const k7_gui::RepaintHandle& repaint, bool chat_running) {
  // 1. The automatic check of a managed installation.
  if (auto_check && !worker && phase.kind == PhaseKind::Idle &&
      (!last_check ||
       std::chrono::duration_cast<std::chrono::seconds>(clock->now() - *last_check) >= kAutoCheckInterval))
    start_worker(repaint, false);

  // 2, 3. At most one message, never waiting.
  if (worker) {
    auto message = worker->try_recv();
    if (message || message.error() == platform::RecvError::Closed) {
      // Cleared before the handlers run, as a check result may start a stage worker in this same
      // slot; clearing it afterwards would drop that worker's receiver. An open channel with no
      // message skips this block and keeps the worker.
      worker.reset();
      if (message) {
        if (auto* check = std::get_if<CheckFinished>(&*message)) {
          // An automatic check watched from the dialog counts as manual.
          check->manual = check->manual || (phase.kind == PhaseKind::Checking && phase.manual);
          handle(std::move(*check), repaint);
        }
        else handle(std::get<StageFinished>(std::move(*message)));
      } else if (phase.kind == PhaseKind::Downloading) {
        // A lost download is a failed download: shown like any other.
        handle(StageFinished{phase.version, std::unexpected(std::string("Update worker exited unexpectedly.")),
                             phase.manual});
      } else {
        const bool manual = phase.kind == PhaseKind::Checking && phase.manual;
        handle(CheckFinished{std::unexpected(std::string("Update worker exited unexpectedly.")), manual}, repaint);
      }
      request_repaint(repaint, "update worker answered");
    }
  }

  // 5. A ready version: restart when asked to, else announce it once.
  if (phase.kind == PhaseKind::Ready && !chat_running) {
    if (restart_when_ready) {
      dialog_open = false;
      restart_when_ready = false;
      restart_request = RestartRequest::Restart;
    } else if (announced_version != phase.version) {
      announced_version = phase.version;
      dialog_open = true;
    }
  }

  // 6. The request lives one frame.
  const RestartRequest out = restart_request;
  restart_request = RestartRequest::None;
  return out;
}

// --- the restart marker -----------------------------------------------------------

std::string restart_marker_text(const Updater& updater, bool recover) {
  std::string text = "{\"version\":";
  if (updater.phase.kind == PhaseKind::Ready || updater.phase.kind == PhaseKind::Downloading)
    k7_json::write_json_string(text, updater.phase.version);
  else
    text += "null";
  text += recover ? ",\"recover\":true}\n" : ",\"recover\":false}\n";
  return text;
}

std::expected<std::string, std::string> write_restart_marker(const Updater& updater, bool recover) {
  namespace fs = std::filesystem;
  const fs::path dir(updater.data_dir);
  std::error_code ec;
  // create_directories reports an existing file where a folder goes as
  // success on some libraries: the folder test below settles it.
  fs::create_directories(dir, ec);
  // The last test keeps an error that is_directory itself reported from being replaced by
  // not_a_directory.
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected("Could not create update directory: " + platform::os_error_text(ec.value()));
  const fs::path target = dir / "restart.json";
  // Kept in the same folder as the target, so a rename between the two stays on one file system.
  const fs::path temp = dir / "restart.json.tmp";
  auto written = platform::write_file_atomically(target, temp, restart_marker_text(updater, recover));
  if (!written) return std::unexpected("Could not write restart marker: " + platform::os_error_text(written.error().value()));
  return target.string();
}

}  // namespace k7_updates
