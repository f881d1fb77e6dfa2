/*
 * Answers the fake engine's requests about sessions, integrations, credentials, file search and
 * usage, and plays a scripted conversation after a prompt. answer() picks the route from the path
 * segments and gives a status and body, or nothing when no route matches. A prompt is stored in
 * model_, then start_reply or start_talk goes on in a thread, changing model_ for later reads and
 * publishing events to feed_. The longer talk halts for a permission and again for a form; the
 * reply routes resume it by the stage kept in talks_. mutex_ guards settings, counters and talks,
 * and stop() ends the timed waits so the destructor can join.
 */
#include "testing/k7_fake_engine/command_routes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <re2/re2.h>

#include "testing/k7_fake_engine/demo_files.hpp"
#include "testing/k7_fake_engine/event_feed.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "testing/k7_fake_engine/project_grep.hpp"
#include "testing/k7_fake_engine/session_model.hpp"

namespace k7_fake_engine {

using k7_json::JsonValue;

namespace {

using Members = std::vector<std::pair<std::string, JsonValue>>;
using Reply = std::optional<std::pair<int, std::string>>;

JsonValue s(std::string_view t) { return JsonValue::of_string(t); }

// Wraps a successful answer in the common envelope: data(true) is status 200 with {"data":true}.
std::pair<int, std::string> data(const JsonValue& d) {
  return {200, k7_json::to_json_text(JsonValue::object({{"data", d}}))};
}
// Failures share one shape too: error(400, "missing id") has the body {"error":{"message":"missing
// id"}}.
std::pair<int, std::string> error(int status, std::string_view text) {
  return {status, k7_json::to_json_text(JsonValue::object({{"error", JsonValue::object({{"message", s(text)}})}}))};
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Fixed figures, shared by the detailed and the short made-up statistics so that the two agree.
JsonValue tokens() {
  return JsonValue::object({{"input", JsonValue::of_unsigned(1200)},
                            {"output", JsonValue::of_unsigned(340)},
                            {"reasoning", JsonValue::of_unsigned(80)},
                            {"cache", JsonValue::object({{"read", JsonValue::of_unsigned(0)},
                                                         {"write", JsonValue::of_unsigned(0)}})}});
}

// A copy of `v` with member `key` set (appended when missing).
JsonValue with(const JsonValue& v, std::string_view key, JsonValue value) {
  Members m;
  bool done = false;
  // The object is rebuilt in its old order and the other members are taken over from v unchanged.
  for (auto member : v.members()) {
    if (member.key == key) {
      // Copied, not moved: a key that stands twice in v passes here twice.
      m.emplace_back(std::string(key), value);
      done = true;
    } else {
      m.emplace_back(std::string(member.key), v.share(member.value()));
    }
  }
  if (!done) m.emplace_back(std::string(key), std::move(value));
  return JsonValue::object(std::move(m));
}

// integration_route looks for an earlier key by the "method" member, so that text has to match the
// one searched for there.
JsonValue credential(const std::string& id, std::string_view label, std::string_view method) {
  return JsonValue::object({{"type", s("credential")}, {"id", s(id)}, {"label", s(label)}, {"method", s(method)}});
}

// The clock is read once, which makes a fresh session's created and updated times equal.
JsonValue new_session(const std::string& id, std::string_view title) {
  const auto t = JsonValue::of_unsigned(now_ms());
  return JsonValue::object({{"id", s(id)},
                            {"title", s(title)},
                            {"projectID", s("prj_demo")},
                            {"time", JsonValue::object({{"created", t}, {"updated", t}})}});
}

// Bytes outside A to Z stay as they are, so UTF-8 text passes through intact, but "È" and "è" do
// not match each other.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The find answer for a directory that exists: every entry below it (".git"
// not entered) whose relative path, folders ending in "/", holds the query
// case-insensitively (ASCII), in path order, at most `limit` (default 30).
// None when the directory does not exist, so the made-up answer stands.
std::optional<JsonValue> find_in_directory(const std::string& directory, const std::string& query,
                                           const std::string& limit_text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (directory.empty() || !fs::is_directory(directory, ec)) return std::nullopt;
  // A limit counts if it is a whole number above 0: "0" and "20x" leave 30, and "5000" is cut to
  // 1000.
  std::size_t limit = 30;
  if (!limit_text.empty()) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(limit_text.c_str(), &end, 10);
    if (end && *end == 0 && n > 0) limit = static_cast<std::size_t>(std::min<unsigned long long>(n, 1000));
  }
  // An empty query is found in each path, so it lists the folder's entries up to the limit.
  const std::string needle = ascii_lower(query);
  std::vector<std::pair<std::string, bool>> hits;
  constexpr std::size_t kMaxVisited = 100000;  // a huge tree answers with what it saw
  std::size_t visited = 0;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator() && visited < kMaxVisited; it.increment(ec), ++visited) {
    // A link to a folder is reported as a file. The iterator does not follow links by default,
    // which also rules out loops.
    const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (folder && it->path().filename() == ".git") {
      // Keeps the next increment from entering the folder, and the continue leaves .git itself out
      // of the hits. A plain file named .git is listed like others.
      it.disable_recursion_pending();
      continue;
    }
    std::string rel = it->path().lexically_relative(directory).generic_string();
    // Added before the comparison, so that a query such as "src/" finds the folder src itself.
    if (folder) rel += '/';
    if (ascii_lower(rel).find(needle) != std::string::npos) hits.emplace_back(std::move(rel), folder);
  }
  // The directory walk has no fixed order. Cutting to the limit before sorting would give a
  // different selection from one system to another.
  std::sort(hits.begin(), hits.end());
  if (hits.size() > limit) hits.resize(limit);
  std::vector<JsonValue> rows;
  for (const auto& [path, folder] : hits)
    rows.push_back(JsonValue::object({{"path", s(path)}, {"type", s(folder ? "directory" : "file")}}));
  return JsonValue::array(std::move(rows));
}

}  // namespace

// Usage, integrations and the context delay are replaced by the scenario's. The other settings
// keep their present values when the scenario document does not name them.
void CommandRoutes::load(const Scenario& scenario) {
  std::lock_guard lock(mutex_);
  usage_ = scenario.usage;
  integrations_.clear();
  for (auto e : scenario.integrations.elements()) {
    JsonValue i = scenario.integrations.share(e);
    // An integration may come bare from the scenario; it then gets the key method and an empty
    // connection list, which integration_route reads and replaces.
    if (!i.contains("methods")) i = with(i, "methods", JsonValue::array({JsonValue::object({{"type", s("key")}})}));
    if (!i.contains("connections")) i = with(i, "connections", JsonValue::array({}));
    integrations_.push_back(std::move(i));
  }
  // Scenario file members of these routes.
  const k7_json::JsonRef doc = scenario.document;
  // One number holds the outcome: 0 admits, a positive value is the HTTP status to refuse with,
  // and the kPrompt constants stand for the rest, so they must not be positive. Three characters
  // such as "503" are read as a status, and three letters give 0, which admits. Other texts leave
  // the setting alone.
  if (auto outcome = doc.get("prompt_outcome").as_string()) {
    if (*outcome == "admit") prompt_status_ = 0;
    else if (*outcome == "mismatch") prompt_status_ = kPromptMismatch;
    else if (*outcome == "drop") prompt_status_ = kPromptDrop;
    else if (*outcome == "admit-then-drop") prompt_status_ = kPromptAdmitThenDrop;
    else if (auto code = doc.get("prompt_outcome").as_string(); code && code->size() == 3)
      prompt_status_ = std::atoi(std::string(*code).c_str());
  }
  // The minimum is taken before the cast, so a huge number cannot overflow the int.
  if (auto delay = doc.get("prompt_delay_ms").as_unsigned())
    prompt_delay_ms_ = static_cast<int>(std::min<std::uint64_t>(*delay, kMaxPromptDelayMs));
  if (auto in_place = doc.get("key_in_place").as_bool()) key_in_place_ = *in_place;
  context_delay_ms_ = scenario.context_delay_ms;
  if (auto on = doc.get("conversation").as_bool()) conversation_ = *on;
}

// Also reaches prompts that are being held, because answer() reads the status after its wait.
void CommandRoutes::set_prompt_status(int status) {
  std::lock_guard lock(mutex_);
  prompt_status_ = status;
}

// A held prompt looks for a delay of 0 when woken. Changing to another positive delay does not
// alter waits already under way.
void CommandRoutes::set_prompt_delay_ms(int ms) {
  {
    std::lock_guard lock(mutex_);
    prompt_delay_ms_ = std::clamp(ms, 0, kMaxPromptDelayMs);
  }
  // Setting 0 releases the answers held now.
  stop_cv_.notify_all();
}

// Lets a caller see that a prompt has arrived and is waiting before it changes the outcome or
// releases it.
int CommandRoutes::held_prompts() {
  std::lock_guard lock(mutex_);
  return held_prompts_;
}

// When true, connecting with a key again keeps the present key credential and its id; when false a
// further credential is added.
void CommandRoutes::set_store_key_in_place(bool in_place) {
  std::lock_guard lock(mutex_);
  key_in_place_ = in_place;
}

// Holds mutex_ for the whole call, since it reads and replaces entries of integrations_, so
// nothing called from here may lock it again. answer() has checked that seg has at least two
// items. An empty result means no such route, unlike a 404 for an unknown id.
Reply CommandRoutes::integration_route(const std::string& method, const std::vector<std::string>& seg,
                                       const std::string& body) {
  std::lock_guard lock(mutex_);
  if (method == "GET" && seg.size() == 2) return data(JsonValue::array(integrations_));
  const bool credential_route = seg[1] == "credential";
  if (seg.size() < 3) return std::nullopt;
  auto id = percent_decode(seg[2]);
  if (!id) return error(400, "bad id");
  if (credential_route) {
    // DELETE /api/credential/{id}, POST /api/credential/{id}/activate
    for (auto& integ : integrations_) {
      // For DELETE, kept becomes the list without the credential and is stored. For POST the
      // credential stays in it and nothing is stored: activating just confirms that the id exists.
      std::vector<JsonValue> kept;
      bool found = false;
      for (auto c : integ.get("connections").elements()) {
        // Comparing optionals keeps a connection without an id from matching, as an empty optional
        // is unequal to a filled one.
        if (c.get("id").as_string() == std::optional<std::string_view>(*id)) {
          found = true;
          if (method == "POST") kept.push_back(integ.share(c));
        } else {
          kept.push_back(integ.share(c));
        }
      }
      if (!found) continue;
      if (method == "DELETE" && seg.size() == 3) {
        integ = with(integ, "connections", JsonValue::array(std::move(kept)));
        return data(JsonValue::of_bool(true));
      }
      if (method == "POST" && seg.size() == 4 && seg[3] == "activate") return data(JsonValue::of_bool(true));
    }
    return error(404, "no such credential");
  }
  auto it = std::find_if(integrations_.begin(), integrations_.end(),
                         [&](const JsonValue& i) { return i.get("id").as_string() == std::optional<std::string_view>(*id); });
  if (it == integrations_.end()) return error(404, "no such integration");
  if (method == "GET" && seg.size() == 3) return data(*it);
  if (method != "POST" || seg.size() != 5 || seg[3] != "connect") return std::nullopt;
  auto parsed = k7_json::parse_json(body);
  if (!parsed) return error(400, "bad body");
  // Changes are made to this copy and stored at the end, so a refused body leaves the integration
  // as it was.
  std::vector<JsonValue> connections;
  for (auto c : it->get("connections").elements()) connections.push_back(it->share(c));
  if (seg[4] == "key") {
    // The key is checked for being a string and then dropped; the connection shows a made-up id
    // and a fixed label.
    if (!parsed->get("key").as_string()) return error(400, "missing key");
    auto same = std::find_if(connections.begin(), connections.end(), [](const JsonValue& c) {
      return c.get("method").as_string() == std::optional<std::string_view>("key");
    });
    // next_id_ also numbers new and forked sessions. If a credential takes 4, the next session may
    // be ses_new5, so gaps within one kind are normal.
    if (!(key_in_place_ && same != connections.end()))
      connections.push_back(credential("cred_" + std::to_string(next_id_++), "API key", "key"));
  } else if (seg[4] == "external") {
    auto label = parsed->get("label").as_string();
    if (!label || !parsed->get("methodID").as_string()) return error(400, "missing methodID or label");
    connections.push_back(credential("cred_" + std::to_string(next_id_++), *label, "external"));
  } else {
    return std::nullopt;
  }
  *it = with(*it, "connections", JsonValue::array(std::move(connections)));
  return data(JsonValue::of_bool(true));
}

// Routes are tried from top to bottom, and some rely on an earlier one having declined. Segments
// arrive still percent-encoded, so ids are decoded where they are used.
Reply CommandRoutes::answer(const std::string& method, const std::vector<std::string>& seg,
                            const std::map<std::string, std::string>& query, const std::string& body) {
  if (seg.size() < 2 || seg[0] != "api") return std::nullopt;
  // An absent parameter and an empty one look the same to the routes below.
  auto q = [&](const char* key) {
    auto f = query.find(key);
    return f == query.end() ? std::string() : f->second;
  };
  if (seg[1] == "integration" || seg[1] == "credential") return integration_route(method, seg, body);

  // File find and search.
  if (method == "GET" && seg.size() == 3 && seg[1] == "fs" && seg[2] == "find") {
    const std::string name = q("query");
    const std::string directory = q("location[directory]");
    if (auto found = find_in_directory(directory, name, q("limit"))) return data(*found);
    // Without a real directory the answer is built from the query: "door" gives the file
    // src/door.cpp and the folder docs/door/.
    return data(JsonValue::array({JsonValue::object({{"path", s("src/" + name + ".cpp")}, {"type", s("file")}}),
                                  JsonValue::object({{"path", s("docs/" + name + "/")}, {"type", s("directory")}})}));
  }
  const bool experimental = seg[1] == "experimental";
  if (method == "GET" && experimental && seg.size() == 4 && seg[2] == "fs" && seg[3] == "grep") {
    const std::string pattern = q("pattern");
    // A literal search skips this check, because text such as "f(" is fine to look for but is no
    // regular expression.
    if (q("literal") != "true") {
      if (!RE2(pattern, RE2::Quiet).ok()) return error(400, "invalid regular expression");
    }
    std::size_t limit = 501;
    if (const std::string l = q("limit"); !l.empty()) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(l.c_str(), &end, 10);
      if (end && *end == 0 && n > 0) limit = static_cast<std::size_t>(std::min<unsigned long long>(n, 100000));
    }
    // There are three outcomes: a value is the answer, a text here becomes a 400, and neither
    // leads to the made-up line in README.md.
    std::string grep_error;
    if (auto found = project_grep(q("location[directory]"), pattern, q("literal") == "true",
                                  q("caseSensitive") == "true", q("include"), limit, &grep_error))
      return data(*found);
    if (!grep_error.empty()) return error(400, grep_error);
    return data(JsonValue::array({JsonValue::object({{"entry", JsonValue::object({{"path", s("README.md")}})},
                                                     {"line", JsonValue::of_unsigned(1)},
                                                     {"text", s("a line about " + pattern + "\n")},
                                                     {"submatches", JsonValue::array({})}})}));
  }
  if (method == "GET" && experimental && seg.size() == 4 && seg[2] == "session" &&
      (seg[3] == "stats" || seg[3] == "usage")) {
    // The copy is taken under the lock and the figures are worked out after it is released, so
    // other requests need not wait for them.
    std::optional<UsageData> usage;
    {
      std::lock_guard lock(mutex_);
      usage = usage_;
    }
    if (usage) {
      UsageQuery uq;
      uq.now_ms = static_cast<std::int64_t>(now_ms());
      if (!q("timezone").empty()) uq.zone = q("timezone");
      if (!q("from").empty()) {
        std::uint64_t from = 0;
        const std::string text = q("from");
        // The whole text has to be an unsigned number: "12ab" stops early and "-5" does not start,
        // and both get a 400.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), from);
        if (ec != std::errc() || end != text.data() + text.size()) return error(400, "invalid from");
        uq.from = from;
      }
      if (const char* home = std::getenv("HOME"); home && *home) uq.home = home;
      if (seg[3] == "usage") return data(usage_breakdown_data(*usage, uq));
      return data(usage_stats_data(*usage, uq, q("tools") == "detail"));
    }
  }
  // Reached when the scenario has no usage data; the figures from here on are made up.
  if (method == "GET" && experimental && seg.size() == 4 && seg[2] == "session" && seg[3] == "stats") {
    if (q("tools") == "detail")
      return data(JsonValue::object({{"activity", JsonValue::array({JsonValue::object(
                                                     {{"date", s("2026-12-16")}, {"steps", JsonValue::of_unsigned(4)}})})},
                                     {"models", JsonValue::array({})},
                                     {"range", JsonValue::object({{"from", JsonValue::of_unsigned(0)},
                                                                  {"to", JsonValue::of_unsigned(now_ms())}})},
                                     {"cost", JsonValue::of_double(0.25)},
                                     {"tokens", tokens()},
                                     {"sessions", JsonValue::of_unsigned(3)},
                                     {"subagents", JsonValue::of_unsigned(0)},
                                     {"prompts", JsonValue::of_unsigned(5)},
                                     {"steps", JsonValue::of_unsigned(4)},
                                     {"activeDays", JsonValue::of_unsigned(1)},
                                     {"streak", JsonValue::of_unsigned(1)},
                                     {"tools", JsonValue::object({{"usage", JsonValue::array({})}})}}));
    return data(JsonValue::object(
        {{"cost", JsonValue::of_double(0.25)}, {"tokens", tokens()}, {"sessions", JsonValue::of_unsigned(3)}}));
  }
  if (method == "GET" && experimental && seg.size() == 4 && seg[2] == "session" && seg[3] == "usage")
    return data(JsonValue::object({{"days", JsonValue::array({})},
                                   {"projects", JsonValue::array({})},
                                   {"files", JsonValue::array({})}}));

  // Session mutations.
  if (method == "POST" && seg.size() == 2 && seg[1] == "session") {
    // An id in created_ makes a later prompt to this session get the short reply of start_reply.
    // The lock is released before model_ is called.
    std::string id;
    {
      std::lock_guard lock(mutex_);
      id = "ses_new" + std::to_string(next_id_++);
      created_.insert(id);
    }
    JsonValue record = new_session(id, "New session");
    model_.put_session(record);
    return data(record);
  }
  if (method == "PATCH" && seg.size() == 3 && seg[1] == "session") {
    // A rename: later reads of the session and of the list show the title.
    auto sid = percent_decode(seg[2]);
    auto parsed = k7_json::parse_json(body);
    // The title is a view into parsed, which has to live until set_title has returned.
    auto title = parsed ? parsed->get("title").as_string() : std::nullopt;
    if (!title) return error(400, "missing title");
    if (!sid || !model_.set_title(*sid, *title)) return error(404, "no such session");
    return data(JsonValue::of_bool(true));
  }
  // Shifts the indexes past the extra segment: /api/session/ses_1/prompt and
  // /api/experimental/session/ses_1/wait both have the id at 2 + base, and rest holds what follows
  // it.
  const std::size_t base = experimental ? 1 : 0;  // /api[/experimental]/session/{id}/...
  if (seg.size() < 4 + base || seg[1 + base] != "session") return std::nullopt;
  auto sid = percent_decode(seg[2 + base]);
  // Just the prefix is checked, so the routes below also answer for a session that model_ does not
  // hold.
  if (!sid || !sid->starts_with("ses_")) return error(404, "no such session");
  const std::vector<std::string> rest(seg.begin() + 3 + base, seg.end());
  auto is = [&](std::initializer_list<std::string_view> want) {
    return rest.size() == want.size() && std::equal(rest.begin(), rest.end(), want.begin());
  };
  const JsonValue yes = JsonValue::of_bool(true);
  if (experimental) {
    if (method == "POST" && is({"wait"})) return data(yes);
    if (method == "POST" && is({"context"})) {
      auto parsed = k7_json::parse_json(body);
      // A body that does not parse counts as switched off, the same as one without "enabled":
      // true.
      const bool on = parsed && parsed->get("enabled").as_bool() == std::optional<bool>(true);
      if (!on) return data(JsonValue::object({{"snapshot", JsonValue::null()}}));
      std::uint64_t request = 0;
      {
        // The scenario's delay; a stopping engine answers at once.
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so other requests are served meanwhile.
        if (context_delay_ms_ > 0)
          stop_cv_.wait_for(lock, std::chrono::milliseconds(context_delay_ms_), [&] { return stopping_; });
        // Counted under the lock, which gives each capture text a number of its own.
        request = ++captures_;
      }
      return data(JsonValue::object({{"snapshot", s(context_capture_text(*sid, request))}}));
    }
    return std::nullopt;
  }
  if (method == "POST" && is({"prompt"})) {
    auto parsed = k7_json::parse_json(body);
    auto pid = parsed ? parsed->get("id").as_string() : std::nullopt;
    if (!pid) return error(400, "missing id");
    int status;
    {
      std::unique_lock lock(mutex_);
      // The answer is held back (the prompt is neither admitted nor refused
      // yet) so that a client can be watched while it waits.
      if (prompt_delay_ms_ > 0) {
        ++held_prompts_;
        // Ends at the delay, when the delay is set to 0, or on stop(). The mutex is free during
        // the wait; the setters could not get in otherwise.
        stop_cv_.wait_for(lock, std::chrono::milliseconds(prompt_delay_ms_),
                          [&] { return stopping_ || prompt_delay_ms_ == 0; });
        --held_prompts_;
      }
      status = prompt_status_;
    }
    // The order decides what remains. A refused or dropped prompt leaves before anything is
    // stored. With admit-then-drop the message is in the history and the reply runs, though the
    // client gets no answer.
    if (status > 0) return error(status, "prompt refused");
    if (status == kPromptDrop) return std::pair{kDropConnection, std::string()};
    model_.put_message(*sid, JsonValue::object({{"id", s(*pid)},
                                                {"type", s("user")},
                                                {"text", parsed->share(parsed->get("text"))},
                                                {"time", JsonValue::object({{"created", JsonValue::of_unsigned(now_ms())}})}}));
    const std::string text(parsed->get("text").as_string().value_or(""));
    bool created;
    {
      std::lock_guard lock(mutex_);
      created = created_.contains(*sid);
    }
    // Created sessions get the plain reply, those of the demo the longer talk with its permission
    // and form, and others none. Id and text go over as strings, because the thread outlives this
    // request's parsed body.
    if (created) start_reply(*sid, std::string(*pid), text);
    else if (sid->starts_with("ses_demo")) start_talk(*sid, std::string(*pid), text);
    if (status == kPromptAdmitThenDrop) return std::pair{kDropConnection, std::string()};
    // A mismatch admits the prompt as usual and just names the wrong type in the answer.
    return data(JsonValue::object(
        {{"id", s(*pid)}, {"sessionID", s(*sid)}, {"type", s(status == kPromptMismatch ? "assistant" : "user")}}));
  }
  // This body goes out without the "data" envelope that data() puts around the other successful
  // answers.
  if (method == "POST" && is({"interrupt"}))
    return std::pair{200, std::string(R"({"interrupted":true})")};
  if (method == "POST" && is({"compact"})) {
    auto parsed = k7_json::parse_json(body);
    auto pid = parsed ? parsed->get("id").as_string() : std::nullopt;
    if (!pid) return error(400, "missing id");
    return data(JsonValue::object({{"id", s(*pid)}, {"sessionID", s(*sid)}, {"type", s("compaction")}}));
  }
  // The new record gets a title such as "Fork of ses_1"; no messages are copied here. It counts as
  // created, so a prompt to it gets the short reply.
  if (method == "POST" && is({"fork"})) {
    std::string id;
    {
      std::lock_guard lock(mutex_);
      id = "ses_fork" + std::to_string(next_id_++);
      created_.insert(id);
    }
    JsonValue record = new_session(id, "Fork of " + *sid);
    model_.put_session(record);
    return data(record);
  }
  // These are accepted without a change to the model.
  if (method == "POST" && (is({"agent"}) || is({"model"}) || is({"revert", "stage"}))) return data(yes);
  if ((method == "DELETE" || method == "PATCH") && rest.size() == 2 && rest[0] == "inbox") return data(yes);
  if (method == "POST" && rest.size() == 3 && (rest[0] == "permission" || rest[0] == "form") && rest[2] == "reply") {
    // The reply's content is not looked at: whatever it says, the talk goes on. An id that is
    // unknown or was answered before gets true as well, and nothing starts.
    const std::string id = percent_decode(rest[1]).value_or("");
    if (rest[0] == "permission")
      after_permission(id);
    else
      after_form(id);
    return data(yes);
  }
  // Dismissing a form moves the talk on just as answering it does.
  if (method == "DELETE" && rest.size() == 2 && rest[0] == "form") {
    after_form(percent_decode(rest[1]).value_or(""));
    return data(yes);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The demo conversation

namespace {

// The session id stands first in the data and the event's own members follow.
JsonValue event(std::string_view type, const std::string& session, Members more = {}) {
  Members data{{"sessionID", s(session)}};
  for (auto& m : more) data.push_back(std::move(m));
  return JsonValue::object({{"type", s(type)}, {"data", JsonValue::object(std::move(data))}});
}

JsonValue text_part(std::string_view text) { return JsonValue::object({{"type", s("text")}, {"text", s(text)}}); }

// Takes the message's full content, not an addition: the talk puts the message again under the
// same id as it grows.
JsonValue assistant(const std::string& id, std::vector<JsonValue> content, bool completed = false) {
  Members time{{"created", JsonValue::of_unsigned(now_ms())}};
  if (completed) time.emplace_back("completed", JsonValue::of_unsigned(now_ms()));
  return JsonValue::object({{"id", s(id)},
                            {"type", s("assistant")},
                            {"time", JsonValue::object(std::move(time))},
                            {"content", JsonValue::array(std::move(content))}});
}

// The pieces are sent one by one and carry their own spaces, because joined() puts nothing between
// them.
const std::vector<std::string> kReasoning = {"The user ", "asks about ", "the garden; ", "read the notes first."};
const std::vector<std::string> kFirstText = {"Let me ", "look at ", "your notes ", "before I answer."};
const std::vector<std::string> kFinalText = {"Put the path ", "along the ", "chosen side, ", "past the lantern."};

// Pace steps a created session's reply waits before its text (half a
// second at the program's pace).
constexpr int kReplyPauseSteps = 25;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// The message's content once the read has its answer: the reasoning, the
// first text and the completed read.
std::vector<JsonValue> answered_read(const CommandRoutes::Talk& t) {
  // Built from the talk and the fixed texts, not read back from the model. Order and text
  // therefore have to match what start_talk stored, or the message would change under the client.
  return {JsonValue::object({{"type", s("reasoning")},
                             {"text", s(joined(kReasoning))},
                             {"time", JsonValue::object({{"completed", JsonValue::of_unsigned(1)}})}}),
          text_part(t.first_text),
          JsonValue::object(
              {{"type", s("tool")},
               {"id", s(t.call)},
               {"name", s("read")},
               {"state", JsonValue::object({{"status", s("completed")},
                                            {"input", JsonValue::object({{"path", s("notes.md")}})},
                                            {"content", JsonValue::array({text_part("The path may go left or right.")})}})}})};
}

}  // namespace

// The flag is set under the mutex, so a thread about to sleep cannot miss the wake-up. From then
// on wait_pace() gives false and run_later() starts nothing.
void CommandRoutes::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
}

// The threads use this object, model_ and feed_, so all three must last until the joins are done.
// stop() comes first to cut the waits short, and since run_later() adds nothing after it, threads_
// can be walked without the lock.
CommandRoutes::~CommandRoutes() {
  stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

// Decides about prompts still to come; a talk that has begun runs on to its end.
void CommandRoutes::set_conversation(bool on) {
  std::lock_guard lock(mutex_);
  conversation_ = on;
}

// Applies from the next pause on, as a wait under way is not woken. Zero or less means no pause.
void CommandRoutes::set_pace_ms(int ms) {
  std::lock_guard lock(mutex_);
  pace_ms_ = ms;
}

// False means that the engine is stopping and the caller has to return at once. wait_for gives the
// value of stopping_ when it ends, so running out of time is the normal case and yields true.
bool CommandRoutes::wait_pace() {
  std::unique_lock lock(mutex_);
  if (pace_ms_ <= 0) return !stopping_;
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(pace_ms_), [&] { return stopping_; });
}

// Checks the flag under the same lock that stop() sets it under, so no thread is added once the
// destructor joins. The lock is taken here, so callers must have released it.
void CommandRoutes::run_later(std::function<void()> steps) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  threads_.emplace_back(std::move(steps));
}

// Sends one text part: started, a delta per pause, then ended with the whole text. The ordinal
// counts the message's text parts from 0. On stop it returns in the middle, without the ended
// event.
void CommandRoutes::stream(const Talk& t, std::uint64_t ordinal, const std::vector<std::string>& deltas) {
  const auto ord = JsonValue::of_unsigned(ordinal);
  feed_.publish(event("session.text.started", t.session, {{"assistantMessageID", s(t.assistant)}, {"ordinal", ord}}));
  for (const auto& d : deltas) {
    if (!wait_pace()) return;
    // Stored before it is published, so a client that reads the message on seeing the event finds
    // this piece in it.
    model_.append_text(t.session, t.assistant, ordinal, d);
    feed_.publish(event("session.text.delta", t.session,
                        {{"assistantMessageID", s(t.assistant)}, {"ordinal", ord}, {"delta", s(d)}}));
  }
  feed_.publish(event("session.text.ended", t.session,
                      {{"assistantMessageID", s(t.assistant)}, {"ordinal", ord}, {"text", s(joined(deltas))}}));
}

// Plays the first third of the talk, up to the question for permission. The talk is filed under
// its permission id before the thread starts, so that after_permission can find it.
void CommandRoutes::start_talk(const std::string& session, const std::string& prompt_id, const std::string& text) {
  Talk t;
  {
    std::lock_guard lock(mutex_);
    if (!conversation_) return;
    // One number ties a talk's ids together: for 1 they are msg_demoreply1, per_demo1, frm_demo1
    // and call_demo1. The closing 1 is the stage, waiting for the permission.
    const std::string n = std::to_string(++talk_count_);
    t = Talk{session, "msg_demoreply" + n, "per_demo" + n, "frm_demo" + n, "call_demo" + n, joined(kFirstText), 1};
    talks_[t.permission] = t;
  }
  run_later([this, t, prompt_id, text] {
    const std::string& S = t.session;
    begin_turn(t, prompt_id, text);
    // Reasoning, streamed, then kept whole in the history.
    const auto zero = JsonValue::of_unsigned(0);
    // Reasoning has a count of its own, which is why it and the first text both use ordinal 0.
    feed_.publish(event("session.reasoning.started", S, {{"assistantMessageID", s(t.assistant)}, {"ordinal", zero}}));
    for (const auto& d : kReasoning) {
      if (!wait_pace()) return;
      feed_.publish(event("session.reasoning.delta", S,
                          {{"assistantMessageID", s(t.assistant)}, {"ordinal", zero}, {"delta", s(d)}}));
    }
    const JsonValue reasoning = JsonValue::object(
        {{"type", s("reasoning")},
         {"text", s(joined(kReasoning))},
         {"time", JsonValue::object({{"completed", JsonValue::of_unsigned(now_ms())}})}});
    model_.put_message(S, assistant(t.assistant, {reasoning}));
    feed_.publish(event("session.reasoning.ended", S,
                        {{"assistantMessageID", s(t.assistant)}, {"ordinal", zero}, {"text", s(joined(kReasoning))}}));
    stream(t, 0, kFirstText);
    if (!wait_pace()) return;
    // A tool call that needs a permission.
    const JsonValue input = JsonValue::object({{"path", s("notes.md")}});
    model_.put_message(
        S, assistant(t.assistant, {reasoning, text_part(t.first_text),
                                   JsonValue::object({{"type", s("tool")},
                                                      {"id", s(t.call)},
                                                      {"name", s("read")},
                                                      {"state", JsonValue::object({{"status", s("running")},
                                                                                   {"input", input}})}})}));
    feed_.publish(event("session.tool.input.started", S, {{"assistantMessageID", s(t.assistant)}, {"id", s(t.call)}}));
    feed_.publish(event("session.tool.input.ended", S, {{"assistantMessageID", s(t.assistant)}, {"id", s(t.call)}}));
    feed_.publish(event("session.tool.called", S, {{"assistantMessageID", s(t.assistant)}, {"id", s(t.call)}}));
    // The request is in the model before the event goes out, so a client that asks for it on the
    // event finds it.
    model_.set_permissions(S, {JsonValue::object({{"id", s(t.permission)},
                                                  {"sessionID", s(S)},
                                                  {"action", s("read")},
                                                  {"resources", JsonValue::array({s("notes.md")})},
                                                  {"source", JsonValue::object({{"type", s("tool")},
                                                                                {"messageID", s(t.assistant)},
                                                                                {"id", s(t.call)}})}})});
    // The thread ends here with the turn still open and the session active. after_permission
    // starts a new one to go on.
    feed_.publish(event("permission.asked", S, {{"id", s(t.permission)}}));
  });
}

// Both kinds of reply open with this: the prompt is queued and delivered, the session becomes
// active, then the step starts.
void CommandRoutes::begin_turn(const Talk& t, const std::string& prompt_id, const std::string& text) {
  const std::string& S = t.session;
  feed_.publish(event("session.inbox.enqueued", S,
                      {{"inboxID", s(prompt_id)},
                       {"item", JsonValue::object({{"type", s("user")},
                                                   {"delivery", s("queue")},
                                                   {"payload", JsonValue::object({{"text", s(text)}})}})}}));
  feed_.publish(event("session.inbox.delivered", S, {{"inboxID", s(prompt_id)}}));
  model_.set_active({S});
  feed_.publish(event("session.execution.started", S));
  // The empty message has to be there before the first delta, because stream() adds its text to
  // it.
  model_.put_message(S, assistant(t.assistant, {}));
  feed_.publish(event("session.step.started", S, {{"assistantMessageID", s(t.assistant)}}));
}

// The model is completed before the step's event and made idle before the last one, so a read
// prompted by either shows the new state.
void CommandRoutes::end_turn(const Talk& t) {
  model_.complete_message(t.session, t.assistant, now_ms());
  feed_.publish(event("session.step.ended", t.session, {{"assistantMessageID", s(t.assistant)}}));
  model_.set_active({});
  feed_.publish(event("session.execution.succeeded", t.session));
}

void CommandRoutes::start_reply(const std::string& session, const std::string& prompt_id, const std::string& text) {
  Talk t;
  {
    std::lock_guard lock(mutex_);
    if (!conversation_) return;
    const std::string n = std::to_string(++talk_count_);
    // No permission and no form, so their ids are empty and the talk is not filed in talks_; no
    // reply route can find it.
    t = Talk{session, "msg_demoreply" + n, "", "", "", joined(kFinalText), 3};
  }
  run_later([this, t, prompt_id, text] {
    begin_turn(t, prompt_id, text);
    // Busy a while before the reply, as a model thinks: long enough for a
    // window polling a few times a second to see it.
    for (int i = 0; i < kReplyPauseSteps; ++i)
      if (!wait_pace()) return;
    // Ordinal 0, as this is the message's one text.
    stream(t, 0, kFinalText);
    if (!wait_pace()) return;
    end_turn(t);
  });
}

void CommandRoutes::after_permission(const std::string& permission_id) {
  Talk t;
  {
    std::lock_guard lock(mutex_);
    auto it = talks_.find(permission_id);
    // Lets a permission be answered once. A repeated reply finds stage 2 and an unknown id finds
    // nothing; both end here.
    if (it == talks_.end() || it->second.stage != 1) return;
    it->second.stage = 2;
    t = it->second;
    // The talk is filed again under the form's id, with stage 2. For talk 1, per_demo1 and
    // frm_demo1 are then both at 2, and after_form moves the second one to 3.
    talks_[t.form] = t;
  }
  run_later([this, t] {
    const std::string& S = t.session;
    model_.set_permissions(S, {});
    feed_.publish(event("permission.replied", S, {{"id", s(t.permission)}}));
    if (!wait_pace()) return;
    // Replaces the running read with the completed one before its success event is sent.
    model_.put_message(S, assistant(t.assistant, answered_read(t)));
    feed_.publish(event("session.tool.success", S, {{"assistantMessageID", s(t.assistant)}, {"id", s(t.call)}}));
    const JsonValue form = JsonValue::object(
        {{"id", s(t.form)},
         {"sessionID", s(S)},
         {"title", s("Which side should the path take?")},
         {"fields", JsonValue::array({JsonValue::object({{"type", s("string")}, {"key", s("side")}, {"title", s("Side")}})})}});
    // As with the permission, the form can be read before its event tells of it. The thread then
    // ends, and after_form plays the rest.
    model_.set_forms(S, {form});
    feed_.publish(event("form.created", S, {{"form", form}}));
  });
}

void CommandRoutes::after_form(const std::string& form_id) {
  Talk t;
  {
    std::lock_guard lock(mutex_);
    auto it = talks_.find(form_id);
    // A form that was answered or dismissed is at stage 3, so a second request does not play the
    // ending again.
    if (it == talks_.end() || it->second.stage != 2) return;
    it->second.stage = 3;
    t = it->second;
  }
  run_later([this, t] {
    const std::string& S = t.session;
    model_.set_forms(S, {});
    feed_.publish(event("form.replied", S, {{"id", s(t.form)}}));
    // Three calls that change files, completed, stand before the final text
    // in the message. Their events follow the text's: a client refetches a
    // message after tool events, and a refetch racing the text's deltas
    // (the library does not pace them) would already hold some of them.
    std::vector<JsonValue> content = answered_read(t);
    const std::vector<JsonValue> changes = demo_file_change_parts(t.call);
    content.insert(content.end(), changes.begin(), changes.end());
    model_.put_message(S, assistant(t.assistant, content));
    // Ordinal 1, because the first text before the read is text part 0.
    stream(t, 1, kFinalText);
    for (const JsonValue& part : changes) {
      if (!wait_pace()) return;
      // The four events of one change carry the same ids, taken from the part itself, so they
      // match the call stored in the message.
      const Members ids{{"assistantMessageID", s(t.assistant)}, {"id", part.share(part.get("id"))}};
      for (const char* type : {"session.tool.input.started", "session.tool.input.ended", "session.tool.called",
                               "session.tool.success"})
        feed_.publish(event(type, S, ids));
    }
    end_turn(t);
  });
}

}  // namespace k7_fake_engine
