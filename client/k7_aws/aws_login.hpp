// AWS single sign-on through the AWS command-line interface: "aws sso login
// --profile NAME", its output lines (the address to open among them) and its
// end, reported over a channel the UI thread polls.
//
//   auto login = k7_aws::start_aws_sso_login("dev", [repaint] { repaint->request_now("aws"); });
//   AwsSsoLogin handle = login ? std::move(*login) : k7_aws::failed_login("dev", login.error());
//   if (handle.poll_events()) connect();     // each frame; true once, on success
//   handle.cancel();                          // or drop the handle
//
// A login runs on three threads: one reader per output pipe and a waiter.
// The waiter checks the child every 100 ms; once it ended (or the login was
// cancelled) the readers get 500 ms to drain what is left, then they stop,
// so a program that outlives the child holding its pipes (a browser) never
// keeps the login running. Lines are trimmed, blank ones skipped, invalid
// UTF-8 replaced, and cut at 64 KiB; Finished always comes after the last
// Line. The handle is the UI thread's; the threads hold only shares of the
// channel, the child's slot and the repaint callback.
//
// The program is looked for in the absolute PATH entries (empty and
// relative ones are skipped), then /opt/homebrew/bin, /usr/local/bin,
// /usr/bin and HOME/.local/bin. Windows (later): "aws.exe", also under
// ProgramFiles/Amazon/AWSCLIV2.
#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/channel.hpp"
#include "platform/process.hpp"

namespace k7_aws {

inline constexpr std::string_view kBadProfileText = "Enter an AWS profile name";
inline constexpr std::string_view kCliNotFoundText =
    "AWS CLI not found. Install it (brew install awscli) and run aws configure sso.";
inline constexpr std::string_view kCancelledText = "AWS SSO login cancelled";

// The program's file name on this system.
inline constexpr std::string_view kAwsProgram = "aws";
inline constexpr std::string_view kAwsProgramWindows = "aws.exe";

// Lines longer than this are cut; the newest kMaxLines are kept.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxLines = 1000;

// Not empty, not starting with "-", no white space (Unicode White_Space)
// and no control character (U+0000..U+001F, U+007F..U+009F).
bool is_valid_profile_name(std::string_view name);

// The candidate folders, in order (see above). Null values are unset.
std::vector<std::filesystem::path> find_aws_cli(const char* path_env, const char* home_env);
// The first candidate's `program` that is a regular file, or none.
std::optional<std::filesystem::path> find_aws_exe(const std::vector<std::filesystem::path>& folders,
                                                  std::string_view program = kAwsProgram);

struct LoginLine {
  std::string text;  // trimmed, never empty
  friend bool operator==(const LoginLine&, const LoginLine&) = default;
};
struct LoginFinished {
  std::optional<std::string> error;  // none: signed in
  friend bool operator==(const LoginFinished&, const LoginFinished&) = default;
};
using LoginEvent = std::variant<LoginLine, LoginFinished>;

// Asks the window for a repaint; any thread.
using RepaintCallback = std::function<void()>;

// The running child, shared by the handle and the waiter; emptied by cancel.
struct ChildSlot {
  std::mutex mutex;
  std::optional<platform::Child> child;
};

class AwsSsoLogin {
 public:
  AwsSsoLogin(AwsSsoLogin&&) noexcept = default;
  AwsSsoLogin& operator=(AwsSsoLogin&& other) noexcept;
  AwsSsoLogin(const AwsSsoLogin&) = delete;
  AwsSsoLogin& operator=(const AwsSsoLogin&) = delete;
  // Cancels a login still running.
  ~AwsSsoLogin();

  // Takes in every queued event without waiting; true when a successful
  // Finished was taken in by this call.
  bool poll_events();
  // Ends the running child (killed and reaped); its login then finishes
  // with "AWS SSO login cancelled". Nothing more once done.
  void cancel();

  const std::string& profile() const { return profile_; }
  const std::deque<std::string>& lines() const { return lines_; }
  bool running() const { return !result_; }
  bool succeeded() const { return result_ && !*result_; }
  // The failure text once failed.
  const std::optional<std::string>* error() const { return result_ && *result_ ? &*result_ : nullptr; }

 private:
  friend std::expected<AwsSsoLogin, std::string> start_aws_sso_login(std::string_view, RepaintCallback,
                                                                       const std::vector<std::filesystem::path>&);
  friend AwsSsoLogin failed_login(std::string_view, std::string);
  friend AwsSsoLogin replayed_login(std::string_view, std::vector<LoginEvent>);
  AwsSsoLogin() = default;

  platform::Receiver<LoginEvent> events_;
  std::string profile_;
  std::deque<std::string> lines_;
  // None while running; then none inside for success, or the failure.
  std::optional<std::optional<std::string>> result_;
  std::shared_ptr<ChildSlot> child_slot_;
};

// Starts "aws sso login --profile P" (P trimmed) found among `folders`
// (find_aws_cli's by default). Fails with kBadProfileText,
// kCliNotFoundText, or "Could not start the AWS CLI (" + the system's
// error + ")". Returns at once.
std::expected<AwsSsoLogin, std::string> start_aws_sso_login(std::string_view profile, RepaintCallback repaint,
                                                            const std::vector<std::filesystem::path>& folders);
std::expected<AwsSsoLogin, std::string> start_aws_sso_login(std::string_view profile, RepaintCallback repaint);

// A login that already failed with `error`: no lines, no child, `profile`
// as given.
AwsSsoLogin failed_login(std::string_view profile, std::string error);

// A login without a child whose events are `events`, taken in by the next
// poll_events (scenes and benchmarks); it keeps running unless a Finished is
// among them.
AwsSsoLogin replayed_login(std::string_view profile, std::vector<LoginEvent> events);

}  // namespace k7_aws
