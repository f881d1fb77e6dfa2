/*
 * Runs the chat without a window: it parses options and words, then drives a TeamChat in a loop
 * and prints what changes as JSON lines. Each pass does one frame, prints news, and starts the
 * next word once the one before has been answered or has waited long enough. run_word sets the
 * chat's fields and calls its methods, and the outcome comes back through the fields that the loop
 * reads on later passes. The exit code is 2 for bad arguments, 1 for an endpoint that is missing
 * or wrong, and 0 otherwise.
 */
#include "desktop/k7_team_chat/chat_cli.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>

#include "client/k7_json/unicode.hpp"
#include "gui/k7_gui/repaint.hpp"

namespace k7_team_chat {

using k7_json::JsonValue;

namespace {

constexpr std::string_view kUsage =
    "usage: k7-chat-cli [--seconds S] [--until-auth AUTH] [--full] [WORD ARG... [+ WORD ARG...]...]\n"
    "  Follows the team chat service of QUILLMARSH_CHAT_ENDPOINT and prints JSON lines:\n"
    "  {\"snapshot\":...}, {\"outcome\":...}, {\"sent\":true}, {\"reachable\":...}, {\"notify\":[...],\"unread\":N}.\n"
    "  --seconds S        stop after S seconds (default 10)\n"
    "  --until-auth AUTH  stop once the snapshot's auth is AUTH (signed_out, code_sent, signed_in)\n"
    "  --full             print whole snapshots, not summaries\n"
    "  Words, run one after another once the first snapshot is in (\"+\" separates them):\n"
    "    auth-start EMAIL            auth-resend                 auth-verify CODE [NAME]\n"
    "    auth-cancel                 logout\n"
    "    send CHANNEL TEXT [dm=USER] [reply=ID] [file=PATH]...\n"
    "    send-files CHANNEL PATH...  edit ID TEXT                delete ID\n"
    "    mute CHANNEL                unmute CHANNEL              channel NAME\n"
    "    org ORG                     name NAME                   proactive on|off\n"
    "    invite CHANNEL EMAIL        revoke DEVICE_ID\n"
    "    suggestion-send ID          suggestion-dismiss ID       attached [ID]\n";

using Word = std::vector<std::string>;

struct Arity {
  std::string_view name;
  std::size_t min, max;  // arguments after the word
};

// The minimums are what lets run_word read w[1] and w[2] without checking the size. A new word
// needs an entry here, a branch in run_word and a line in kUsage.
constexpr Arity kWords[] = {
    {"auth-start", 1, 1},      {"auth-resend", 0, 0},        {"auth-verify", 1, 2}, {"auth-cancel", 0, 0},
    {"logout", 0, 0},          {"send", 2, 1000},            {"send-files", 2, 1000}, {"edit", 2, 2},
    {"delete", 1, 1},          {"mute", 1, 1},               {"unmute", 1, 1},     {"channel", 1, 1},
    {"org", 1, 1},             {"name", 1, 1},               {"proactive", 1, 1},  {"invite", 2, 2},
    {"revoke", 1, 1},          {"suggestion-send", 1, 1},    {"suggestion-dismiss", 1, 1},
    {"attached", 0, 1},
};

// Returns the error text, or nothing when the word is good. The word must not be empty; the parser
// rejects empty ones first. "send general" has one argument where two are needed, so it gives
// "wrong number of arguments for send".
std::optional<std::string> check_word(const Word& w) {
  for (const Arity& a : kWords)
    if (a.name == w[0]) {
      const std::size_t n = w.size() - 1;
      if (n < a.min || n > a.max) return fmt::format("wrong number of arguments for {}", w[0]);
      if (w[0] == "proactive" && w[1] != "on" && w[1] != "off") return std::string("proactive takes on or off");
      return std::nullopt;
    }
  return fmt::format("unknown word {}", w[0]);
}

JsonValue str(std::string_view s) { return JsonValue::of_string(s); }

JsonValue summary(const ChatSnapshot& s) {
  std::vector<JsonValue> channels;
  for (const auto& c : s.channels) channels.push_back(str(c));
  std::vector<std::pair<std::string, JsonValue>> o{{"auth", str(s.auth)},
                                                   {"email", str(s.email)},
                                                   {"org", str(s.org)},
                                                   {"workspace", str(s.workspace)},
                                                   {"user", str(s.user)},
                                                   {"name", str(s.name)},
                                                   {"channels", JsonValue::array(std::move(channels))},
                                                   {"connected", JsonValue::of_bool(s.connected)},
                                                   {"messages", JsonValue::of_unsigned(s.messages.size())},
                                                   {"suggestions", JsonValue::of_unsigned(s.suggestions.size())},
                                                   {"devices", JsonValue::of_unsigned(s.devices.size())}};
  // The newest entry of the list is added only when there is one, since back() on an empty vector
  // is undefined.
  if (!s.messages.empty()) o.emplace_back("last", k7_chat_client::chat_message_to_json(s.messages.back()));
  return JsonValue::object(std::move(o));
}

void line(std::ostream& out, std::vector<std::pair<std::string, JsonValue>> members) {
  // endl flushes, so a program reading the output through a pipe gets each line at once.
  out << k7_json::to_json_text(JsonValue::object(std::move(members))) << std::endl;
}

// Runs one word through the panel's steps.
void run_word(TeamChat& chat, const Word& w) {
  // One snapshot serves the whole word, so user, org, devices and suggestions all come from the
  // same state.
  const auto snap = chat.snapshot();
  const std::string& v = w[0];
  auto req = [&](std::string_view path, JsonValue body, std::string success) {
    // Clears an older error first, so that one printed afterwards is not taken from the word
    // before.
    chat.error_text.reset();
    chat.start_request(path, std::move(body), std::move(success));
  };
  if (v == "auth-start") {
    chat.email_input = w[1];
    req("/chat/auth/start", k7_chat_client::auth_start_body(k7_chat_client::normalized_email(chat.email_input)), "");
  } else if (v == "auth-resend") {
    // Uses the address in the snapshot, so a code can be sent again in a run that did not start
    // the sign-in itself.
    req("/chat/auth/start", k7_chat_client::auth_start_body(snap->email), "Nuovo codice inviato");
  } else if (v == "auth-verify") {
    chat.code_input = w[1];
    if (w.size() > 2) chat.name_input = w[2];
    req("/chat/auth/verify", k7_chat_client::auth_verify_body(chat.code_input, chat.name_input), "Accesso effettuato");
    // The body was built above, so the one-time code need not stay in the input.
    chat.code_input.clear();
  } else if (v == "auth-cancel") {
    req("/chat/auth/cancel", k7_chat_client::empty_body(), "");
  } else if (v == "logout") {
    req("/chat/auth/logout", k7_chat_client::empty_body(), "");
  } else if (v == "send" || v == "send-files") {
    chat.select_channel(w[1]);
    std::vector<std::string> files;
    std::string text;
    // For send the first argument after the channel is text whatever it looks like; later ones are
    // options or more text joined by spaces. "send general ciao file=/tmp/a.txt a tutti" gives the
    // text "ciao a tutti" and one file. For send-files each argument is a path and the text stays
    // empty.
    for (std::size_t i = 2; i < w.size(); ++i) {
      const std::string& a = w[i];
      if (v == "send-files") files.push_back(a);
      else if (i == 2) text = a;
      else if (a.starts_with("dm=")) {
        // Replaces the channel chosen above with the direct one between the signed-in user and
        // this user, so the CHANNEL argument no longer decides where the text goes.
        chat.dm_target = a.substr(3);
        chat.channel = direct_channel_name(snap->user, *chat.dm_target);
      } else if (a.starts_with("reply=")) chat.reply_target = MessageKey{snap->org, a.substr(6)};
      else if (a.starts_with("file=")) files.push_back(a.substr(5));
      else text += " " + a;
    }
    // Files, text and target must be in place before send_draft, which takes no arguments and
    // works from the chat's own fields.
    chat.add_draft_files(files);
    chat.draft = text;
    chat.send_draft();
  } else if (v == "edit") {
    req("/chat/message", k7_chat_client::edit_body(w[1], w[2], outgoing_mentions(*snap, w[2])), "");
  } else if (v == "delete") {
    req("/chat/message", k7_chat_client::delete_body(w[1]), "");
  } else if (v == "mute" || v == "unmute") {
    chat.set_channel_muted(w[1], v == "mute");
  } else if (v == "channel") {
    chat.create_channel(w[1]);
  } else if (v == "org") {
    if (w[1] != snap->org) req("/chat/config", k7_chat_client::config_body("org", str(w[1])), "Workspace aperto");
  } else if (v == "name") {
    req("/chat/config", k7_chat_client::config_body("name", str(k7_json::trim_white_space(w[1]))), "Nome aggiornato");
  } else if (v == "proactive") {
    req("/chat/config", k7_chat_client::config_body("proactiveEnabled", JsonValue::of_bool(w[1] == "on")), "");
  } else if (v == "invite") {
    const std::string email = k7_chat_client::normalized_email(w[2]);
    req("/chat/invite", k7_chat_client::invite_body(w[1], email), fmt::format("Invito inviato a {}", email));
  } else if (v == "revoke") {
    // The request carries the id; the device's name is only for the success text, which falls back
    // to the id when the snapshot does not list it.
    std::string device = w[1];
    for (const auto& d : snap->devices)
      if (d.id == w[1]) device = d.device;
    req("/chat/devices/revoke", k7_chat_client::revoke_body(w[1]), fmt::format("{} disconnesso", device));
  } else if (v == "suggestion-send" || v == "suggestion-dismiss") {
    for (const auto& s : snap->suggestions)
      if (s.id == w[1]) {
        if (v == "suggestion-send") chat.send_suggestion(s);
        else chat.dismiss_suggestion(s.id);
        return;
      }
    // Reached only when no suggestion has this id. The loop prints the text as a failed outcome,
    // which also counts as the answer to the word.
    chat.error_text = fmt::format("no suggestion {}", w[1]);
  } else if (v == "attached") {
    chat.report_attachment(w.size() > 1 ? std::optional<std::string>(w[1]) : std::nullopt);
  }
}

}  // namespace

int run_chat_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err, ChatOptions options) {
  double seconds = 10;
  std::optional<std::string> until_auth;
  bool full = false;
  std::vector<Word> words;
  // Returns the exit code, so that a caller can report and leave in one statement.
  auto usage_error = [&](const std::string& text) {
    err << "k7-chat-cli: " << text << "\n" << kUsage;
    return 2;
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    } else if (a == "--full") {
      full = true;
    } else if (a == "--seconds" || a == "--until-auth") {
      if (i + 1 >= args.size()) return usage_error(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--until-auth") {
        until_auth = v;
        continue;
      }
      try {
        std::size_t used = 0;
        seconds = std::stod(v, &used);
        // The length check rejects trailing text such as "5x", and the negated comparison rejects
        // NaN along with negative numbers. stod throws on text that is no number at all, which the
        // catch turns into the same error.
        if (used != v.size() || !(seconds >= 0)) return usage_error("bad seconds " + v);
      } catch (...) {
        return usage_error("bad seconds " + v);
      }
    } else if (a.starts_with("--")) {
      return usage_error("unknown option " + a);
    } else {
      // The first argument that is not an option starts the words. From there on an argument
      // beginning with "--" is part of a word.
      break;
    }
  }
  // Splits the rest at each "+": "send general ciao + logout" gives the words {send, general,
  // ciao} and {logout}. An empty word at the start, between two separators or at the end is an
  // error, so later code can rely on w[0].
  for (; i < args.size(); ++i) {
    if (args[i] == "+") {
      if (words.empty() || words.back().empty()) return usage_error("empty word before +");
      words.emplace_back();
      continue;
    }
    if (words.empty()) words.emplace_back();
    words.back().push_back(args[i]);
  }
  if (!words.empty() && words.back().empty()) return usage_error("nothing after +");
  // All words are checked before the chat is created, so a mistake in the last one does not leave
  // the earlier ones already carried out.
  for (const Word& w : words)
    if (auto bad = check_word(w)) return usage_error(*bad);

  TeamChat chat(std::move(options));
  if (chat.endpoint_error) {
    err << "k7-chat-cli: " << *chat.endpoint_error << "\n";
    return 1;
  }
  if (!chat.endpoint) {
    err << "k7-chat-cli: QUILLMARSH_CHAT_ENDPOINT is not set\n";
    return 1;
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  const auto t0 = std::chrono::steady_clock::now();
  // The scheduler counts seconds from t0, the same origin as now_s below. Its wake function refers
  // to the mutex, the condition variable and the flag of this call, and sets the flag under the
  // lock so that a wake just before the wait is not lost.
  auto handle = std::make_shared<k7_gui::RepaintScheduler>(
      [t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); },
      [&] {
        std::lock_guard lock(mutex);
        woken = true;
        cv.notify_all();
      });

  const auto deadline = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
  std::uint64_t shown_generation = 0;
  bool have_snapshot = false;
  bool reachable = true;
  std::size_t next_word = 0;
  bool waiting_answer = false;
  std::chrono::steady_clock::time_point word_started;
  std::uint64_t word_generation = 0;
  int status = 0;
  for (;;) {
    const double now_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    handle->begin_frame(now_s);
    bool answered = false;
    for (auto& [headline, detail] : chat_notify_new_messages(chat, handle, false))
      line(out, {{"notify", JsonValue::array({str(headline), str(detail)})},
                 {"unread", JsonValue::of_unsigned(chat.unread_total())}});
    // Reads and clears the flag in one step, so a send is printed once even if the flag is set
    // from another thread.
    if (chat.sent_flag->exchange(false)) {
      line(out, {{"sent", JsonValue::of_bool(true)}});
      answered = true;
    }
    const ChatFrame frame = chat.frame_step(handle);
    // A notice without a shown time has not been printed yet. Stamping it keeps the next passes
    // from printing it again while the notice itself stays set.
    if (chat.notice && !chat.notice_shown_at) {
      line(out, {{"outcome", JsonValue::object({{"ok", JsonValue::of_bool(true)}, {"text", str(*chat.notice)}})}});
      chat.notice_shown_at = std::chrono::steady_clock::now();
      answered = true;
    }
    if (chat.error_text) {
      line(out, {{"outcome", JsonValue::object({{"ok", JsonValue::of_bool(false)}, {"text", str(*chat.error_text)}})}});
      chat.error_text.reset();
      answered = true;
    }
    const auto view = chat.state->get();
    // The last shown generation starts at 0, so a state still at 0 is not printed and does not
    // count as the first snapshot that the words wait for.
    if (view.generation != shown_generation) {
      shown_generation = view.generation;
      have_snapshot = true;
      line(out, {{"snapshot", full ? k7_chat_client::chat_snapshot_to_json(*view.snapshot) : summary(*view.snapshot)}});
    }
    // Starts out as true, so a line appears only once the service is found unreachable, and then
    // at each change.
    if (chat.state->reachable() != reachable) {
      reachable = chat.state->reachable();
      line(out, {{"reachable", JsonValue::of_bool(reachable)}});
    }
    handle->end_frame();
    // Tested before the next word is started, so reaching the wanted state ends the run even with
    // words left.
    if (have_snapshot && until_auth && view.snapshot->auth == *until_auth) break;
    // A word counts as answered by a sent line, an outcome or any change of the snapshot since it
    // began. The limit of five seconds lets the run go on after a word that brings none of these,
    // such as org with the workspace already open.
    if (waiting_answer && (answered || view.generation != word_generation ||
                           std::chrono::steady_clock::now() - word_started > std::chrono::seconds(5)))
      waiting_answer = false;
    if (have_snapshot && !waiting_answer && next_word < words.size()) {
      // Taken before the word runs, so a snapshot that the word itself brings about is seen as a
      // change.
      word_generation = view.generation;
      word_started = std::chrono::steady_clock::now();
      run_word(chat, words[next_word++]);
      waiting_answer = true;
      // Skips the deadline and the wait, so an error set directly by run_word is printed on the
      // very next pass.
      continue;
    }
    // Comes after the printing, so even "--seconds 0" makes one pass. Words not yet started by
    // then are dropped.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::unique_lock lock(mutex);
    // Sleeps until a wake or the scheduler's timeout, but at most 0.1 seconds: a timeout of 2
    // becomes 0.1. This keeps the deadline and the five-second limit checked when nothing wakes
    // the loop.
    const double wait = std::min(handle->wait_timeout(now_s), 0.1);
    cv.wait_for(lock, std::chrono::duration<double>(std::max(wait, 0.0)), [&] { return woken; });
    woken = false;
  }
  handle->close();
  return status;
}

}  // namespace k7_team_chat
