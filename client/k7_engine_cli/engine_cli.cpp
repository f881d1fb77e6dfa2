/*
 * Turns a command line into engine commands, runs the engine threads until a stop condition and
 * prints the updates it receives as JSON lines. parse walks the arguments once, flags first, and
 * hands each group of words between + signs to parse_command, which falls back on
 * parse_command_words. run_engine_cli loads the password before it starts the threads, sends the
 * commands in order and then loops on the update channel. For each update, fields picks the
 * members, redacted rebuilds the finished object without the password, and only then is it made
 * into text. The password therefore serves twice: for the engine's configuration and for every
 * printed line.
 */
#include "client/k7_engine_cli/engine_cli.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

#include "client/k7_engine/worker.hpp"
#include "client/k7_engine_cli/command_words.hpp"
#include "client/k7_stream_trace/file_trace.hpp"
#include "platform/files.hpp"

namespace k7_engine_cli {

using k7_json::JsonValue;
using namespace k7_engine;

namespace {

using Members = std::vector<std::pair<std::string, JsonValue>>;

JsonValue str(std::string_view s) { return JsonValue::of_string(s); }

// Gives one array element per item, in order; an empty vector gives an empty array, so the member
// is still present in the line.
template <class T>
JsonValue list(const std::vector<T>& items) {
  std::vector<JsonValue> out;
  out.reserve(items.size());
  for (const auto& i : items) {
    using k7_engine::to_json;
    using k7_question::to_json;
    // The two using-declarations put both to_json overload sets in scope, so the element type
    // picks the overload and one template serves engine and question types.
    out.push_back(to_json(i));
  }
  return JsonValue::array(std::move(out));
}

// An absent value leaves the key out instead of writing null, so a reader can tell it from an
// empty text, which is still written.
void opt(Members& m, const char* key, const std::optional<std::string>& v) {
  if (v) m.emplace_back(key, str(*v));
}

// "result" with the value, or "error" with the text.
template <class T, class F>
void result(Members& m, const std::expected<T, std::string>& r, F&& to_value) {
  // to_value runs only when r holds a value, so the converters passed in need no error case of
  // their own.
  if (r) m.emplace_back("result", to_value(*r));
  else m.emplace_back("error", str(r.error()));
}

// The enumerator's number is the index, so the names must stay in the enum's order: value 0 gives
// "Catalog", value 4 "PermissionReply". An enumerator added at the end needs a tenth name here, or
// the read goes past the array.
std::string_view kind_name(RequestFailureKind k) {
  static constexpr std::string_view names[] = {"Catalog",         "Selection",   "Interrupt",
                                               "Compaction",      "PermissionReply", "EngineError",
                                               "FormReply",       "ProjectSwitch", "QueuedMessage"};
  return names[static_cast<int>(k)];
}

// Indexed like kind_name: value 0 gives "pending" and value 3 "unknown", so the enum and the table
// must change together.
std::string_view admission_name(AdmissionState s) {
  static constexpr std::string_view names[] = {"pending", "admitted", "rejected", "unknown"};
  return names[static_cast<int>(s)];
}

JsonValue search_json(const SearchQuery& q) {
  return JsonValue::object({{"pattern", str(q.pattern)},
                            {"include", str(q.include)},
                            {"literal", JsonValue::of_bool(q.literal)},
                            {"case_sensitive", JsonValue::of_bool(q.case_sensitive)}});
}

// Collects the members of one update apart from its variant name, which update_json_line puts in
// front. The branch is chosen at compile time for each alternative, so each one can use fields
// that the others do not have. The chain has no final else: an alternative without a branch
// compiles and prints only its name.
Members fields(const EngineUpdate& u) {
  Members m;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        namespace up = k7_engine::update;
        if constexpr (std::is_same_v<T, up::ContextSnapshot>) {
          m.emplace_back("session_id", str(v.session_id));
          // Three outcomes stay distinct: a text, a null "result" when the call succeeded without
          // one, and an "error" member.
          result(m, v.result, [](const std::optional<std::string>& s) { return s ? str(*s) : JsonValue::null(); });
        } else if constexpr (std::is_same_v<T, up::ProjectSwitched>) {
          m.emplace_back("directory", str(v.directory));
        } else if constexpr (std::is_same_v<T, up::PendingForms>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("forms", list(v.forms));
        } else if constexpr (std::is_same_v<T, up::PromptAdmission>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("prompt_id", str(v.prompt_id));
          m.emplace_back("state", str(admission_name(v.state)));
          opt(m, "message", v.message);
        } else if constexpr (std::is_same_v<T, up::SessionTitle>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("title", str(v.title));
        } else if constexpr (std::is_same_v<T, up::ProjectionItem>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("message_id", str(v.message_id));
          m.emplace_back("parts", list(v.parts));
        } else if constexpr (std::is_same_v<T, up::PendingPermissions>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("permissions", list(v.permissions));
        } else if constexpr (std::is_same_v<T, up::Inbox>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("items", list(v.items));
        } else if constexpr (std::is_same_v<T, up::Catalog>) {
          m.emplace_back("agents", list(v.catalog.agents));
          m.emplace_back("models", list(v.catalog.models));
          // The key is left out when there is no default model, while the agents and models arrays
          // are always written.
          if (v.catalog.default_model) m.emplace_back("default_model", to_json(*v.catalog.default_model));
        } else if constexpr (std::is_same_v<T, up::SessionAgentModel>) {
          m.emplace_back("session_id", str(v.session_id));
          opt(m, "agent", v.agent);
          if (v.model) m.emplace_back("model", to_json(*v.model));
        } else if constexpr (std::is_same_v<T, up::SessionRunning>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("running", JsonValue::of_bool(v.running));
        } else if constexpr (std::is_same_v<T, up::ActiveSessions>) {
          // The ids are plain strings, not types with a to_json, so the array is built here and
          // not through list.
          std::vector<JsonValue> ids;
          for (const auto& id : v.session_ids) ids.push_back(str(id));
          m.emplace_back("session_ids", JsonValue::array(std::move(ids)));
        } else if constexpr (std::is_same_v<T, up::FeedLive>) {
          m.emplace_back("live", JsonValue::of_bool(v.live));
        } else if constexpr (std::is_same_v<T, up::PromptAdmitted> || std::is_same_v<T, up::CompactionRequested>) {
          m.emplace_back("session_id", str(v.session_id));
        } else if constexpr (std::is_same_v<T, up::InterruptResult>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("interrupted", JsonValue::of_bool(v.interrupted));
        } else if constexpr (std::is_same_v<T, up::RequestFailed>) {
          m.emplace_back("message", str(v.message));
          opt(m, "target", v.target);
          m.emplace_back("kind", str(kind_name(v.kind)));
        } else if constexpr (std::is_same_v<T, up::SessionList>) {
          m.emplace_back("sessions", list(v.sessions));
        } else if constexpr (std::is_same_v<T, up::SessionSnapshot>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("messages", list(v.messages));
        } else if constexpr (std::is_same_v<T, up::FeedItem>) {
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("message", to_json(v.message));
        } else if constexpr (std::is_same_v<T, up::TextDelta>) {
          // Indexed by the target's kind, so the order must match DeltaTarget::Kind.
          static constexpr std::string_view targets[] = {"Text", "Reasoning", "ToolInput"};
          m.emplace_back("target", str(targets[static_cast<int>(v.target.kind)]));
          // Only a Text target carries text_offset; for Reasoning and ToolInput the key is absent,
          // so a reader should look at "target" first.
          if (v.target.kind == DeltaTarget::Kind::Text)
            m.emplace_back("text_offset", JsonValue::of_unsigned(v.target.text_offset));
          m.emplace_back("session_id", str(v.session_id));
          m.emplace_back("message_id", str(v.message_id));
          m.emplace_back("delta", str(v.delta));
          m.emplace_back("part_index", JsonValue::of_unsigned(v.part_index));
          m.emplace_back("offset", JsonValue::of_unsigned(v.offset));
        } else if constexpr (std::is_same_v<T, up::Notice>) {
          m.emplace_back("text", str(v.text));
          opt(m, "session_id", v.session_id);
        } else if constexpr (std::is_same_v<T, up::SessionSettings>) {
          m.emplace_back("session_id", str(v.session_id));
          // The optional settings go into an object of their own, which is written even when none
          // is set, as an empty object.
          Members s;
          opt(s, "project_id", v.settings.project_id);
          opt(s, "revert_message_id", v.settings.revert_message_id);
          if (v.settings.cost) s.emplace_back("cost", to_json(*v.settings.cost));
          m.emplace_back("settings", JsonValue::object(std::move(s)));
        } else if constexpr (std::is_same_v<T, up::Stats>) {
          m.emplace_back("directory", str(v.directory));
          result(m, v.result, [](const auto& x) { return to_json(x); });
        } else if constexpr (std::is_same_v<T, up::Usage>) {
          // An update without a day count omits "days", so 0 and no count do not look alike.
          if (v.days) m.emplace_back("days", JsonValue::of_unsigned(*v.days));
          result(m, v.result, [](const auto& x) { return to_json(x); });
        } else if constexpr (std::is_same_v<T, up::FindResults>) {
          m.emplace_back("directory", str(v.directory));
          m.emplace_back("query", str(v.query));
          result(m, v.result, [](const auto& x) { return list(x); });
        } else if constexpr (std::is_same_v<T, up::SearchResults>) {
          m.emplace_back("directory", str(v.directory));
          // The query goes back out with the results, so a reader can match the line to its search
          // when several were sent.
          m.emplace_back("search", search_json(v.search));
          result(m, v.result, [](const auto& x) { return to_json(x); });
        } else if constexpr (std::is_same_v<T, up::Integrations>) {
          result(m, v.result, [](const auto& x) { return list(x); });
        } else if constexpr (std::is_same_v<T, up::ConnectionResult>) {
          m.emplace_back("integration_id", str(v.integration_id));
          // This variant has no "result" member: a line without "error" is the one that reports no
          // error.
          opt(m, "error", v.error);
        } else if constexpr (std::is_same_v<T, up::Error>) {
          m.emplace_back("text", str(v.text));
        }
      },
      static_cast<const EngineUpdateVariant&>(u));
  return m;
}

// A copy of `v` with the password redacted from every text and key.
JsonValue redacted(k7_json::JsonRef v, std::string_view password) {
  // kind() settles which getter holds a value, so the dereferences in the cases rely on it. Arrays
  // and objects recurse, which reaches texts at any depth.
  switch (v.kind()) {
    case k7_json::Kind::String:
      return str(redact_password(*v.as_string(), password));
    case k7_json::Kind::Array: {
      std::vector<JsonValue> items;
      for (auto e : v.elements()) items.push_back(redacted(e, password));
      return JsonValue::array(std::move(items));
    }
    case k7_json::Kind::Object: {
      Members members;
      for (auto m : v.members()) members.emplace_back(redact_password(m.key, password), redacted(m.value(), password));
      return JsonValue::object(std::move(members));
    }
    case k7_json::Kind::Null: return JsonValue::null();
    case k7_json::Kind::Bool: return JsonValue::of_bool(*v.as_bool());
    case k7_json::Kind::Number:
      // Each number is rebuilt in its own form. Passing integers through double would round large
      // ones: 9007199254740993 would become 9007199254740992.
      switch (*v.number_form()) {
        case k7_json::NumberForm::Unsigned: return JsonValue::of_unsigned(*v.as_unsigned());
        case k7_json::NumberForm::Negative: return JsonValue::of_int(*v.as_negative());
        case k7_json::NumberForm::Double: return JsonValue::of_double(*v.as_double());
      }
  }
  return JsonValue::null();
}

// What parse hands to run_engine_cli. With help set, the other fields may be half filled and
// commands is empty, so help has to be looked at first; otherwise commands holds at least one
// entry.
struct Options {
  bool help = false;
  std::string endpoint;
  std::optional<std::string> password_file;
  std::string directory;
  double seconds = 10;
  std::optional<std::string> until;
  std::vector<EngineCommand> commands;
};

// words must not be empty, as front() is read at once; parse refuses an empty group before it
// calls this.
std::expected<EngineCommand, std::string> parse_command(const std::vector<std::string>& words) {
  const std::string& w = words.front();
  // The count includes the command word itself, so {"shutdown", "x"} has size 2 and gives
  // "shutdown takes no arguments".
  auto no_args = [&](EngineCommand c) -> std::expected<EngineCommand, std::string> {
    if (words.size() != 1) return std::unexpected(fmt::format("{} takes no arguments", w));
    return c;
  };
  if (w == "load-catalog") return no_args(EngineCommand::LoadCatalog{});
  if (w == "load-project") return no_args(EngineCommand::LoadProject{});
  if (w == "open-session") {
    if (words.size() != 2) return std::unexpected(fmt::format("{} takes one argument (session id)", w));
    return EngineCommand{EngineCommand::OpenSession{words[1]}};
  }
  if (w == "shutdown") return no_args(EngineCommand::Shutdown{});
  // The outer optional tells whether the word is known, the inner expected whether its arguments
  // fit. {"load-usage", "7d"} thus returns its own usage text, while {"no-such-word"} goes on to
  // the error below.
  if (auto c = parse_command_words(words)) return std::move(*c);
  return std::unexpected(fmt::format("unknown command {}", w));
}

// Compares with the names update_name gives, so --until accepts exactly the spelling that the loop
// in run_engine_cli later compares, case included.
bool known_update(std::string_view name) {
  for (std::size_t i = 0; i < std::variant_size_v<EngineUpdateVariant>; ++i) {
    // Built on the first pass of the first call and reused afterwards. The temporary updates are
    // gone once the list exists, so update_name must return text that does not live inside the
    // update. Each alternative must also be constructible without arguments.
    static const auto names = [] {
      std::vector<std::string_view> n;
      // Build one value per variant to read its name.
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (n.push_back(update_name(EngineUpdate{std::in_place_index<I>})), ...);
      }(std::make_index_sequence<std::variant_size_v<EngineUpdateVariant>>{});
      return n;
    }();
    if (names[i] == name) return true;
  }
  return false;
}

// Reads flags up to the first word that is not one, then commands to the end. After that point a
// word starting with "--" is an ordinary argument, so a prompt text may begin with dashes.
std::expected<Options, std::string> parse(std::span<const std::string> args) {
  Options o;
  // Records that the flag was seen, not that its value has text: an empty endpoint passes here and
  // is left to the engine.
  bool have_endpoint = false;
  std::size_t i = 0;
  // Moves i onto the value, and the loop's own ++i then steps past it. The value is taken as it
  // stands, even if it starts with "--".
  auto value = [&](const std::string& flag) -> std::expected<std::string, std::string> {
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", flag));
    return args[++i];
  };
  for (; i < args.size() && (args[i].starts_with("--") || args[i] == "-h"); ++i) {
    const std::string& flag = args[i];
    // Returns before the endpoint and command checks, so --help works alone and whatever follows
    // it is not examined.
    if (flag == "--help" || flag == "-h") {  // an error before it wins
      o.help = true;
      return o;
    }
    // Tested before the value is fetched, so an unknown flag in last place is reported as unknown
    // and not as lacking a value.
    if (flag != "--endpoint" && flag != "--password-file" && flag != "--directory" && flag != "--seconds" &&
        flag != "--until")
      return std::unexpected(fmt::format("unknown flag {}", flag));
    auto v = value(flag);
    if (!v) return std::unexpected(v.error());
    if (flag == "--endpoint") {
      o.endpoint = *v;
      have_endpoint = true;
    } else if (flag == "--password-file") {
      o.password_file = *v;
    } else if (flag == "--directory") {
      o.directory = *v;
    } else if (flag == "--seconds") {
      double s = 0;
      auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), s);
      // from_chars stops at the first character it cannot use, so p must reach the end: "5s" is
      // refused. It also accepts "inf" and "nan", which isfinite rejects. The upper limit, itself
      // allowed, keeps the later conversion to clock ticks in range.
      if (ec != std::errc() || p != v->data() + v->size() || !std::isfinite(s) || s <= 0 || s > 1e6)
        return std::unexpected(fmt::format("bad --seconds {}", *v));
      o.seconds = s;
    } else if (flag == "--until") {
      // Checked here because a misspelt name would otherwise match nothing and the run would last
      // until the deadline.
      if (!known_update(*v)) return std::unexpected(fmt::format("unknown update variant {}", *v));
      o.until = *v;
    }
  }
  if (!have_endpoint) return std::unexpected(std::string("--endpoint is required"));
  std::vector<std::string> words;
  // Runs one step past the last argument, so the end of the line closes the final command just as
  // a + does.
  for (; i <= args.size(); ++i) {
    // Only an argument that is exactly "+" separates commands; "a+b" stays a single word.
    if (i == args.size() || args[i] == "+") {
      // Covers a line with no command as well as a leading, doubled or trailing +: "load-catalog
      // +" reaches the last pass with no words.
      if (words.empty()) return std::unexpected(std::string("a command is missing"));
      auto c = parse_command(words);
      if (!c) return std::unexpected(c.error());
      o.commands.push_back(std::move(*c));
      words.clear();
      if (i == args.size()) break;
    } else {
      words.push_back(args[i]);
    }
  }
  return o;
}

// Printed with kCommandWordsUsage and then kExitCodes after it, so its command list must stay last
// for the further words to continue it.
constexpr const char* kUsage =
    "usage: k7-engine-cli --endpoint URL [--password-file F] [--directory D] [--seconds S] "
    "[--until VARIANT] COMMAND [ARG...] [+ COMMAND [ARG...]]...\n"
    "       k7-engine-cli -h | --help\n"
    "Options, in any order before the first command:\n"
    "  --endpoint URL     the engine's loopback origin, e.g. http://127.0.0.1:4096\n"
    "  --password-file F  the password: the file's text less one trailing LF or CRLF\n"
    "  --directory D      the project directory (absolute)\n"
    "  --seconds S        stop after S seconds (default 10)\n"
    "  --until VARIANT    stop after the first update of that variant, e.g. FeedLive\n"
    "Every update is printed as one JSON line. Commands, joined by +:\n"
    "  load-catalog | load-project | open-session ID | shutdown\n";
constexpr const char* kExitCodes =
    "Exit codes: 0 done; 1 the engine reported an Error update (a refused endpoint,\n"
    "password or directory included); 2 usage error or a password file that cannot\n"
    "be read as UTF-8 text.\n";

}  // namespace

// Redaction works on the finished values, before they are escaped: a password containing a quote
// would have a backslash in the JSON text and no longer match there.
std::string update_json_line(const EngineUpdate& update, std::string_view password) {
  Members m;
  m.emplace_back("update", str(update_name(update)));
  for (auto& f : fields(update)) m.push_back(std::move(f));
  return k7_json::to_json_text(redacted(JsonValue::object(std::move(m)), password));
}

int run_engine_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // An empty function tests as false, so the loop skips the stop check.
  return run_engine_cli(args, out, err, {});
}

int run_engine_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                   const std::function<bool(std::string_view line)>& stop) {
  auto o = parse(args);
  if (!o) {
    err << "k7-engine-cli: " << o.error() << "\n" << kUsage << kCommandWordsUsage << kExitCodes;
    return 2;
  }
  if (o->help) {
    out << kUsage << kCommandWordsUsage << kExitCodes;
    return 0;
  }
  std::string password;
  // Without the flag the password stays empty. Failures in this block return before any thread is
  // started, so there is nothing to shut down.
  if (o->password_file) {
    auto text = platform::read_file(*o->password_file);
    if (!text) {
      err << "k7-engine-cli: cannot read " << *o->password_file << "\n";
      return 2;
    }
    // The engine's check would call invalid bytes control characters.
    if (!k7_json::is_valid_utf8(*text)) {
      err << "k7-engine-cli: the password in " << *o->password_file << " is not valid UTF-8\n";
      return 2;
    }
    password = std::move(*text);
    // CRLF is tested first, since the LF test alone would match it too and leave the CR in the
    // password. One line end at most goes: "pw\n\n" becomes "pw\n".
    if (password.ends_with("\r\n")) password.resize(password.size() - 2);
    else if (password.ends_with("\n")) password.pop_back();
  }
  EngineOptions options;
  options.trace = k7_stream_trace::process_trace();
  // The password is not moved into the configuration because each printed line still needs it for
  // redaction.
  auto h = start_engine_threads(nullptr, EngineConfig{o->endpoint, password, o->directory}, std::move(options));
  // Sent in command-line order before the first update is read. The send results are dropped; the
  // exit code depends on the updates alone.
  for (auto& c : o->commands) (void)h.commands.send(std::move(c));
  // One deadline for the whole run, not a wait per update, and on the steady clock so that setting
  // the system time does not shift it. Going through double keeps fractions: 0.5 gives 500 ms.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(o->seconds));
  int code = 0;
  for (;;) {
    auto u = h.updates.recv_until(deadline);
    if (!u) break;  // time is up, or the channel closed
    // A refused configuration ends the worker with one Error and closes the
    // channel; the run has then failed.
    if (std::holds_alternative<EngineUpdate::Error>(static_cast<const EngineUpdateVariant&>(*u))) code = 1;
    // Made and printed before the stop checks, so the line that ends the run is part of the
    // output.
    const std::string line = update_json_line(*u, password);
    out << line << "\n";
    // Flushed per line so that a reader on a pipe sees each update at once.
    out.flush();
    // Compares the update's own name, not the redacted line. When it matches, stop is not called
    // for that line.
    if (o->until && update_name(*u) == *o->until) break;
    if (stop && stop(line)) break;
  }
  (void)h.commands.send(EngineCommand::Shutdown{});
  // Still 0 when time ran out before the --until variant came; only an Error update sets 1, and
  // later updates do not reset it.
  return code;
}

}  // namespace k7_engine_cli
