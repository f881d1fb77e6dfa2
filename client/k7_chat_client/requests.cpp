/*
 * Builds the JSON bodies of the chat's POSTs, sends them from detached threads and judges the
 * replies. A run_* body blocks on its POST, and the requests whose outcome matters go through
 * runner_outcome or send_failure into the slots and flag of RequestShared. Where a repaint is
 * asked for, it comes last, so the frame it brings finds the outcome in place. An accepted text
 * sets sent_flag and leaves no words, while a batch of files leaves a summary as well. A message
 * must be pushed to OutgoingSlot before its send runs, or a refusal finds no entry to mark.
 */
#include "client/k7_chat_client/requests.hpp"

#include "client/k7_http/http.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "client/k7_chat_client/model.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_chat_client {

using k7_json::JsonValue;

// Replaces the text of its own kind only: a second failure overwrites an untaken first one, but
// leaves a waiting success alone.
void RequestResultSlot::put(RequestOutcome outcome) {
  std::lock_guard lock(mutex_);
  (outcome.success ? held_.success : held_.failure) = std::move(outcome.text);
}

// Reads and empties both texts under one lock, so an outcome is handed out once and one put in
// meanwhile is kept for the next call.
RequestResultSlot::Taken RequestResultSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(held_, {});
}

void OutgoingSlot::push(Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

// An id that is not in the list, such as an entry already removed, is passed over silently.
void OutgoingSlot::mark_failed(std::string_view id) {
  std::lock_guard lock(mutex_);
  for (auto& [org, m] : entries_)
    if (m.id == id) {
      m.send_failed = true;
      return;
    }
}

// The mutex is not recursive, so `f` must not call back into this slot.
void OutgoingSlot::with(const std::function<void(std::vector<Entry>&)>& f) {
  std::lock_guard lock(mutex_);
  f(entries_);
}

std::vector<OutgoingSlot::Entry> OutgoingSlot::copy() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::expected<void, std::string> start_chat_thread(std::function<void()> body) {
  // The HTTP library is set up here, not in the detached thread: a program
  // (or test) ending while that thread starts would otherwise tear the
  // library down under its set-up.
  k7_http::global_init();
  // The outer handler catches a thread that could not be started; the inner one catches what the
  // body throws, since an exception leaving a thread's function ends the program.
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // Out of memory inside a request: the request is lost, the program
        // goes on.
      }
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ---------------------------------------------------------------------------
// Bodies

namespace {

JsonValue str(std::string_view s) { return JsonValue::of_string(s); }
// An absent value goes out as an explicit null, so its key stays in the object.
JsonValue opt_str(const std::optional<std::string>& s) { return s ? str(*s) : JsonValue::null(); }
JsonValue str_array(const std::vector<std::string>& items) {
  std::vector<JsonValue> out;
  for (const auto& i : items) out.push_back(str(i));
  return JsonValue::array(std::move(out));
}

}  // namespace

JsonValue send_body(const MessageSend& m) {
  return JsonValue::object({{"id", str(m.id)},
                            {"channel", str(m.channel)},
                            {"dm", JsonValue::of_bool(m.dm)},
                            {"to", opt_str(m.to)},
                            {"text", str(m.text)},
                            {"replyTo", opt_str(m.reply_to)},
                            {"mentions", str_array(m.mentions)}});
}

JsonValue suggestion_send_body(std::string_view channel, std::string_view text) {
  return JsonValue::object({{"channel", str(channel)}, {"text", str(text)}, {"fromAgent", JsonValue::of_bool(true)}});
}

// The body carries the file's path, not its contents.
JsonValue send_file_body(std::string_view channel, bool dm, const std::optional<std::string>& to,
                         std::string_view path) {
  // Bytes of the path that are not UTF-8 become U+FFFD.
  std::string shown;
  for (std::size_t pos = 0; pos < path.size();) k7_json::append_utf8(shown, k7_json::next_code_point(path, pos));
  return JsonValue::object(
      {{"channel", str(channel)}, {"dm", JsonValue::of_bool(dm)}, {"to", opt_str(to)}, {"path", str(shown)}});
}

JsonValue delete_body(std::string_view id) { return JsonValue::object({{"id", str(id)}, {"action", str("delete")}}); }

JsonValue edit_body(std::string_view id, std::string_view text, const std::vector<std::string>& mentions) {
  return JsonValue::object(
      {{"id", str(id)}, {"action", str("edit")}, {"text", str(text)}, {"mentions", str_array(mentions)}});
}

JsonValue mute_body(std::string_view channel, bool muted) {
  return JsonValue::object(
      {{"mute", JsonValue::object({{"channel", str(channel)}, {"muted", JsonValue::of_bool(muted)}})}});
}

JsonValue config_body(std::string_view key, JsonValue value) {
  return JsonValue::object({{std::string(key), std::move(value)}});
}

std::string normalized_email(std::string_view email) { return k7_json::lowercase(k7_json::trim_white_space(email)); }

JsonValue invite_body(std::string_view channel, std::string_view email) {
  return JsonValue::object({{"channel", str(channel)}, {"email", str(normalized_email(email))}});
}

JsonValue auth_start_body(std::string_view email) { return JsonValue::object({{"email", str(email)}}); }

JsonValue auth_verify_body(std::string_view code, std::string_view name) {
  return JsonValue::object({{"code", str(code)}, {"name", str(k7_json::trim_white_space(name))}});
}

JsonValue empty_body() { return JsonValue::object({}); }

JsonValue revoke_body(std::string_view device_id) { return JsonValue::object({{"id", str(device_id)}}); }

// Without an id the key is left out altogether, unlike the null that opt_str writes in the send
// bodies.
JsonValue proactive_body(std::string_view action, const std::optional<std::string>& id) {
  if (!id) return JsonValue::object({{"action", str(action)}});
  return JsonValue::object({{"action", str(action)}, {"id", str(*id)}});
}

// ---------------------------------------------------------------------------
// Replies

namespace {

bool is_2xx(long status) { return status >= 200 && status <= 299; }

std::optional<std::string> error_string(const PostReply& r) {
  if (auto s = r.value.get("error").as_string()) return std::string(*s);
  return std::nullopt;
}

}  // namespace

// The tests run from the outside in: transport, status, then "ok". The service's own "error" text
// is preferred over the general one, so a 404 without it reads "Richiesta non riuscita (HTTP
// 404)".
std::optional<RequestOutcome> runner_outcome(const std::expected<PostReply, std::string>& reply,
                                             std::string_view success_text) {
  if (!reply) return RequestOutcome{false, fmt::format(fmt::runtime(kUnreachableFormat), reply.error())};
  if (!is_2xx(reply->status)) {
    if (auto e = error_string(*reply)) return RequestOutcome{false, *e};
    return RequestOutcome{false, fmt::format(fmt::runtime(kRequestFailedStatusFormat), reply->status)};
  }
  // Only an explicit false fails. A missing "ok", or a 2xx body that is not JSON, counts as
  // success.
  if (reply->value.get("ok").as_bool() == std::optional<bool>(false))
    return RequestOutcome{false, error_string(*reply).value_or(std::string(kRequestFailedText))};
  // An empty success text means the caller wants to hear of failures only.
  if (success_text.empty()) return std::nullopt;
  return RequestOutcome{true, std::string(success_text)};
}

std::optional<std::string> send_failure(const std::expected<PostReply, std::string>& reply) {
  if (!reply) return reply.error();
  // Stricter than runner_outcome: a 200 reply with `{}` is a failure here, because "ok" must be
  // present and true.
  if (is_2xx(reply->status) && reply->value.get("ok").as_bool() == std::optional<bool>(true)) return std::nullopt;
  return error_string(*reply).value_or(std::string(kSendFailedText));
}

// ---------------------------------------------------------------------------
// Thread bodies

void run_request(const RequestShared& rs, std::string_view path, k7_json::JsonRef body,
                 std::string_view success_text) {
  // Blocks for up to the JSON POST time-out, so this must not run on the thread that draws.
  auto reply = chat_post_json(rs.endpoint, path, body, rs.timings);
  if (auto outcome = runner_outcome(reply, success_text)) rs.result->put(std::move(*outcome));
  rs.request_repaint();
}

// Success leaves no text, just the flag; clearing the flag is up to whoever reads it.
void publish_send_outcome(const RequestShared& rs, const std::expected<PostReply, std::string>& reply) {
  if (auto failure = send_failure(reply)) rs.result->put({false, std::move(*failure)});
  else rs.sent_flag->store(true);
}

// Files go one after another, and a refused one does not stop the rest. With three paths and the
// second, "b", refused without an error text, the result is 2 and the failure reads "2 file
// inviati. b: Invio non riuscito".
std::size_t send_files(const RequestShared& rs, std::string_view channel, bool dm,
                       const std::optional<std::string>& to, std::vector<std::string> paths) {
  std::size_t accepted = 0;
  std::vector<std::string> failures;
  for (const std::string& path : paths) {
    auto reply = chat_post_json(rs.endpoint, "/chat/send-file", send_file_body(channel, dm, to, path), rs.timings);
    if (auto failure = send_failure(reply)) {
      std::string shown;
      // The path is shown as send_file_body sends it, with bytes that are not UTF-8 replaced, so
      // the text for the user is valid UTF-8.
      for (std::size_t pos = 0; pos < path.size();) k7_json::append_utf8(shown, k7_json::next_code_point(path, pos));
      failures.push_back(fmt::format(fmt::runtime(kFileFailureFormat), shown, *failure));
    } else {
      ++accepted;
    }
  }
  // One refusal makes the whole summary a failure, even when other files were accepted. An empty
  // list counts as a success with "0 file inviati".
  if (failures.empty()) rs.result->put({true, fmt::format(fmt::runtime(kFilesSentFormat), accepted)});
  else
    rs.result->put(
        {false, fmt::format(fmt::runtime(kFilesSentWithFailuresFormat), accepted, fmt::join(failures, "; "))});
  return accepted;
}

void run_message_send(const RequestShared& rs, const MessageSend& m) {
  auto reply = chat_post_json(rs.endpoint, "/chat/send", send_body(m), rs.timings);
  // Marking comes before the outcome and the repaint, so the next frame can show the message as
  // failed together with the reason.
  if (send_failure(reply)) rs.outgoing->mark_failed(m.id);
  publish_send_outcome(rs, reply);
  // The files are sent even when the text was refused, and one accepted file is enough to set the
  // flag. The check for an empty list keeps a plain text message from leaving "0 file inviati".
  if (!m.files.empty() && send_files(rs, m.channel, m.dm, m.to, m.files) > 0) rs.sent_flag->store(true);
  // Ends the event thread's pause, so a thread that is polling need not wait it out before it
  // fetches again.
  rs.wake_events();
  rs.request_repaint();
}

void run_file_send(const RequestShared& rs, std::string_view channel, bool dm, const std::optional<std::string>& to,
                   std::vector<std::string> paths) {
  // Partial success sets the flag too; the failures are still reported through the result slot.
  if (send_files(rs, channel, dm, to, std::move(paths)) > 0) rs.sent_flag->store(true);
  rs.wake_events();
  rs.request_repaint();
}

// The text is judged like any other send, but there is no local copy to mark as failed. The
// dismissal's own result is dropped, so the user hears of the text alone.
void run_suggestion_send(const RequestShared& rs, std::string_view channel, std::string_view text,
                         std::string_view id) {
  auto reply = chat_post_json(rs.endpoint, "/chat/send", suggestion_send_body(channel, text), rs.timings);
  publish_send_outcome(rs, reply);
  (void)chat_post(rs.endpoint, "/chat/proactive", proactive_body("dismiss", std::string(id)), rs.timings);
  rs.request_repaint();
}

// A dismissal that fails leaves no text for the user; the repaint is asked for either way.
void run_suggestion_dismiss(const RequestShared& rs, std::string_view id) {
  (void)chat_post(rs.endpoint, "/chat/proactive", proactive_body("dismiss", std::string(id)), rs.timings);
  rs.request_repaint();
}

// Reports and forgets: neither an outcome nor a repaint follows, as nothing shared has changed.
void run_attachment_report(const RequestShared& rs, const std::optional<std::string>& id) {
  (void)chat_post(rs.endpoint, "/chat/proactive", proactive_body("attached", id), rs.timings);
}

}  // namespace k7_chat_client
