/*
 * Runs an "aws sso login" child process and turns its output into events that the handle's owner
 * collects without blocking. start_aws_sso_login checks the profile, finds the program, spawns it
 * and hands the two output pipes to reader threads, which send cleaned lines into a channel. A
 * detached waiter watches the child, joins the readers and then sends the final event, so the end
 * follows the last line. Handle and waiter share the child through a mutex-guarded slot, and an
 * empty slot is how the waiter learns of a cancel. poll_events drains the channel into the
 * handle's own state.
 */
#include "client/k7_aws/aws_login.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/k7_json/unicode.hpp"

namespace k7_aws {

namespace {

using namespace std::chrono_literals;

constexpr auto kWaiterPoll = 100ms;
constexpr auto kReaderGrace = 500ms;
// Bounds how long a reader sits in poll before it looks at `stop` again, so joining the readers is
// quick even when a pipe stays silent.
constexpr int kReaderPollMs = 20;

// char32_t is unsigned, so the first range needs no lower bound.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// One output pipe, read line by line until its end, a read error, or
// `stop` (set by the waiter once the child is gone and the grace passed).
void read_output(int fd, platform::Sender<LoginEvent> events, RepaintCallback repaint,
                 std::shared_ptr<std::atomic<bool>> stop) {
  std::array<char, 8192> buffer{};
  std::string line;
  // Stays set until the next newline, so an overlong line yields one shortened event instead of
  // several pieces.
  bool cut = false;  // the current line passed the cap; the rest is dropped
  bool open = true;
  auto emit = [&]() -> bool {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Bytes are repaired to UTF-8 per whole line, not per read, so a character split across two
    // 8192-byte reads stays intact.
    std::string text(k7_json::trim_white_space(k7_json::lossy_utf8(line)));
    line.clear();
    cut = false;
    if (text.empty()) return true;
    if (!events.send(LoginLine{std::move(text)})) return false;  // the handle is gone
    if (repaint) repaint();
    return true;
  };
  while (open && !stop->load()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReaderPollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    // A timeout is no error: the loop condition gets a fresh look at `stop`.
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // revents is not examined, because a hangup also makes the pipe readable and then shows here
    // as a read of 0 bytes.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && open; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == '\n') {
        open = emit();
      } else if (!cut) {
        // With the 65,536-byte cap, byte 65,537 sets `cut`; the bytes after it are discarded until
        // the newline.
        if (line.size() < kMaxLineBytes) line.push_back(c);
        else cut = true;
      }
    }
  }
  // Output that ends without a newline still counts as a line. When `open` is false the receiver
  // is gone and there is nobody to send to.
  if (open && !line.empty()) emit();
  ::close(fd);
}

// Sets `ended` and returns the failure text, if there is one. No text with `ended` true means exit
// status 0; no text with `ended` false means the child still runs. A failing status check also
// ends the login, so the waiter can't loop on it.
std::optional<std::string> child_outcome(ChildSlot& slot, bool& ended) {
  std::lock_guard lock(slot.mutex);
  ended = true;
  if (!slot.child) return std::string(kCancelledText);
  const auto state = slot.child->try_wait();
  if (!state) return fmt::format("AWS CLI failed ({})", platform::os_error_text(state.error().value()));
  if (!*state) {
    ended = false;
    return std::nullopt;
  }
  if (**state == 0) return std::nullopt;
  return fmt::format("aws sso login exited with status {}", **state);
}

// The arguments are taken by value because this thread is detached and may outlive the handle.
void wait_for_login(std::vector<std::thread> readers, std::shared_ptr<std::atomic<int>> readers_left,
                    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<ChildSlot> slot,
                    platform::Sender<LoginEvent> events, RepaintCallback repaint) {
  std::optional<std::string> error;
  for (;;) {
    bool ended = false;
    error = child_outcome(*slot, ended);
    if (ended) break;
    std::this_thread::sleep_for(kWaiterPoll);
  }
  // What the child wrote last is still in the pipes: the readers get a
  // grace to drain it, then stop (a grandchild may hold the pipes open).
  const auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
  while (readers_left->load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  stop->store(true);
  // Joining before the final send is what guarantees that no line can follow LoginFinished.
  for (std::thread& t : readers) t.join();
  (void)events.send(LoginFinished{std::move(error)});
  if (repaint) repaint();
}

}  // namespace

bool is_valid_profile_name(std::string_view name) {
  // A leading '-' could make the name look like another option on the command line.
  if (name.empty() || name.front() == '-') return false;
  for (std::size_t pos = 0; pos < name.size();) {
    // next_code_point moves `pos` forward, which is why the loop header has no step.
    const char32_t c = k7_json::next_code_point(name, pos);
    if (k7_json::is_white_space(c) || is_control(c)) return false;
  }
  return true;
}

std::vector<std::filesystem::path> find_aws_cli(const char* path_env, const char* home_env) {
  std::vector<std::filesystem::path> out;
  if (path_env) {
    for (const std::string& entry : platform::split_path_list_linux(path_env)) {
      // Empty and relative entries would run a program from wherever the
      // process stands (a cloned project): skipped.
      if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    }
  }
  // These come after the PATH entries, so PATH wins. A folder already in PATH is listed twice,
  // which costs one more lookup.
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) out.emplace_back(folder);
  if (home_env && *home_env) out.push_back(std::filesystem::path(home_env) / ".local" / "bin");
  return out;
}

std::optional<std::filesystem::path> find_aws_exe(const std::vector<std::filesystem::path>& folders,
                                                  std::string_view program) {
  for (const auto& folder : folders) {
    const std::filesystem::path candidate = folder / program;
    // Execute permission isn't tested here; a file that can't run shows up later as a spawn error.
    if (platform::is_regular_file(candidate.string())) return candidate;
  }
  return std::nullopt;
}

AwsSsoLogin& AwsSsoLogin::operator=(AwsSsoLogin&& other) noexcept {
  if (this != &other) {
    // The waiter holds its own share of the slot, so merely replacing child_slot_ would leave the
    // old child running with no handle to stop it.
    cancel();
    events_ = std::move(other.events_);
    profile_ = std::move(other.profile_);
    lines_ = std::move(other.lines_);
    result_ = std::move(other.result_);
    child_slot_ = std::move(other.child_slot_);
  }
  return *this;
}

AwsSsoLogin::~AwsSsoLogin() { cancel(); }

bool AwsSsoLogin::poll_events() {
  bool signed_in = false;
  while (auto event = events_.try_recv()) {
    if (auto* line = std::get_if<LoginLine>(&*event)) {
      lines_.push_back(std::move(line->text));
      if (lines_.size() > kMaxLines) lines_.pop_front();
    } else {
      auto& finished = std::get<LoginFinished>(*event);
      signed_in = !finished.error;
      // On success this stores an engaged outer optional around an empty inner one, which is what
      // ends running().
      result_ = std::move(finished.error);
    }
  }
  return signed_in;
}

void AwsSsoLogin::cancel() {
  if (!child_slot_) return;
  // The lock is held through kill and wait, so the waiter sees either a child it can query or an
  // empty slot. If the child has exited but the waiter hasn't checked yet, the login still
  // finishes as cancelled.
  std::lock_guard lock(child_slot_->mutex);
  if (!child_slot_->child) return;
  platform::Child child = std::move(*child_slot_->child);
  child_slot_->child.reset();
  child.kill();          // an exited child counts as ended
  (void)child.wait();    // reaped; its handles close with it
}

std::expected<AwsSsoLogin, std::string> start_aws_sso_login(std::string_view profile, RepaintCallback repaint,
                                                            const std::vector<std::filesystem::path>& folders) {
  const std::string name(k7_json::trim_white_space(profile));
  if (!is_valid_profile_name(name)) return std::unexpected(std::string(kBadProfileText));
  const auto program = find_aws_exe(folders);
  if (!program) return std::unexpected(std::string(kCliNotFoundText));

  platform::ProcessSpec launch;
  launch.program = program->string();
  launch.args = {"sso", "login", "--profile", name};
  // The child gets no terminal input to wait on.
  launch.stdin_stream = platform::StdStream::null();
  launch.stdout_stream = platform::StdStream::pipe();
  launch.stderr_stream = platform::StdStream::pipe();
  auto child = platform::spawn(launch);
  if (!child) return std::unexpected(fmt::format("Could not start the AWS CLI ({})",
                                                 platform::os_error_text(child.error().value())));
  // The readers own copies of the pipes; the child in the slot keeps none
  // that matter (a pipe ends when its writers are gone).
  const int out_fd = ::dup(child->stdout_fd());
  const int err_fd = ::dup(child->stderr_fd());
  if (out_fd < 0 || err_fd < 0) {
    // errno is saved first because the close calls below may overwrite it.
    const int code = errno;
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    child->kill();
    (void)child->wait();
    return std::unexpected(fmt::format("Could not start the AWS CLI ({})", platform::os_error_text(code)));
  }

  auto [tx, rx] = platform::make_channel<LoginEvent>();
  AwsSsoLogin login;
  login.events_ = std::move(rx);
  login.profile_ = name;
  login.child_slot_ = std::make_shared<ChildSlot>();
  // The slot must be filled before the waiter starts, since it reads an empty slot as a cancel.
  login.child_slot_->child = std::move(*child);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto readers_left = std::make_shared<std::atomic<int>>(2);
  std::vector<std::thread> readers;
  for (int fd : {out_fd, err_fd}) {
    readers.emplace_back([fd, tx, repaint, stop, readers_left] {
      read_output(fd, tx, repaint, stop);
      readers_left->fetch_sub(1);
    });
  }
  // The waiter takes over the reader threads and joins them; detaching it lets this function
  // return at once.
  std::thread(wait_for_login, std::move(readers), readers_left, stop, login.child_slot_, tx, repaint).detach();
  return login;
}

std::expected<AwsSsoLogin, std::string> start_aws_sso_login(std::string_view profile, RepaintCallback repaint) {
  return start_aws_sso_login(profile, std::move(repaint), find_aws_cli(std::getenv("PATH"), std::getenv("HOME")));
}

AwsSsoLogin failed_login(std::string_view profile, std::string error) {
  AwsSsoLogin login;
  login.profile_ = std::string(profile);
  // Wrapping the text in an inner optional marks the login as finished and failed. With no slot,
  // cancel() has nothing to do.
  login.result_ = std::optional<std::string>(std::move(error));
  return login;
}

AwsSsoLogin replayed_login(std::string_view profile, std::vector<LoginEvent> events) {
  AwsSsoLogin login;
  login.profile_ = std::string(profile);
  auto [tx, rx] = platform::make_channel<LoginEvent>();
  for (auto& event : events) (void)tx.try_send(std::move(event));
  login.events_ = std::move(rx);
  return login;
}

}  // namespace k7_aws
