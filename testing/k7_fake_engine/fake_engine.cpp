#include "testing/k7_fake_engine/fake_engine.hpp"

#include "platform/files.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace k7_fake_engine {

using k7_json::JsonValue;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Packs four 6-bit values into a 24-bit number, then emits up to three bytes. A foreign character,
// misplaced padding or a length that is not a multiple of four gives nullopt; empty input gives an
// empty string. For example "TWE=" packs 19, 22, 4 and 0 into 5071104, whose top two bytes are 77
// and 97, "Ma".
std::optional<std::string> base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // Padding counts only as the third or fourth character of the last group, and after one pad
      // the rest must be padding too: "TQ==" passes, "TQ=Q" does not.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        v[k] = val(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// Accepts POSIX, drive-letter and UNC forms whatever platform the engine runs on: "/tmp",
// "C:\work" and "\\host\share" pass, "C:work" and "tmp" do not.
bool absolute_directory(std::string_view d) {
  if (d.starts_with('/')) return true;
  if (d.size() >= 3 && std::isalpha(static_cast<unsigned char>(d[0])) && d[1] == ':' &&
      (d[2] == '\\' || d[2] == '/'))
    return true;
  return d.size() >= 3 && (d[0] == '\\' || d[0] == '/') && (d[1] == '\\' || d[1] == '/');
}

std::string error_body(std::string_view text) {
  return k7_json::to_json_text(
      JsonValue::object({{"error", JsonValue::object({{"message", JsonValue::of_string(text)}})}}));
}

std::string data_body(const JsonValue& data) {
  return k7_json::to_json_text(JsonValue::object({{"data", data}}));
}

// What serve() sends back; with an empty body it sets no content at all.
struct Answer {
  int status = 200;
  std::string body;
};

// Splits a raw target into raw path segments and decoded query values.
struct Target {
  std::string path;                        // raw, before "?"
  std::vector<std::string> segments;       // raw segments of path
  std::map<std::string, std::string> query;  // decoded
};

// Splits before it decodes, so an encoded slash stays inside its segment. "/api/session?limit=2"
// gives the segments "api" and "session" and limit = "2". A trailing slash adds an empty segment,
// so "/api/agent/" does not match "/api/agent" in route().
Target split_target(std::string_view target) {
  Target t;
  auto q = target.find('?');
  t.path = std::string(target.substr(0, q));
  std::string_view p = t.path;
  if (p.starts_with('/')) p.remove_prefix(1);
  while (true) {
    auto slash = p.find('/');
    t.segments.emplace_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  if (q != std::string_view::npos) {
    std::string_view qs = target.substr(q + 1);
    while (!qs.empty()) {
      auto amp = qs.find('&');
      auto pair = qs.substr(0, amp);
      auto eq = pair.find('=');
      // A malformed escape becomes an empty string instead of failing the request, and "+" stays a
      // plus sign. A key without "=" gets an empty value; of repeated keys the last one wins.
      auto key = percent_decode(pair.substr(0, eq)).value_or("");
      auto value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)).value_or("");
      t.query[key] = value;
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  return t;
}

// Runs each accepted connection on a thread of its own, started when it is
// accepted. A fixed pool of threads large enough for the most connections a
// test opens would be started and joined on every start and stop of the
// engine, which takes seconds on a loaded machine; most tests open a few.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    // Shared by the thread and its list entry, so that join_finished_locked() can tell without
    // blocking which threads have finished their connection.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    join_finished_locked();
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }

  // The server has stopped accepting; each connection ends once it sees that.
  void shutdown() override {
    // The list is taken out under the lock but joined without it, as a join may last as long as
    // its connection. A second call, such as the destructor's, finds the list empty.
    std::vector<Connection> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    for (auto& c : all)
      if (c.thread.joinable()) c.thread.join();
  }

  void on_idle() override {
    std::lock_guard lock(mutex_);
    join_finished_locked();
  }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The caller holds mutex_. A set flag means the connection function has returned, so join()
  // waits only for the thread's last instructions. The join must come before the erase: destroying
  // a joinable std::thread terminates the process.
  void join_finished_locked() {
    std::erase_if(threads_, [](Connection& c) {
      if (!c.done->load()) return false;
      c.thread.join();
      return true;
    });
  }

  std::mutex mutex_;
  std::vector<Connection> threads_;
};

}  // namespace

std::optional<std::string> percent_decode(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both digits must be there: "%4" has size 2 and fails, as 0 + 2 >= 2, while "%41" passes and
    // becomes 4 * 16 + 1 = 65, "A".
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Gives the object without a newline; the writers add that. An entry with an event name takes a
// short form with seq, event and target only.
std::string LogEntry::to_json_line() const {
  if (!event.empty()) {
    return k7_json::to_json_text(JsonValue::object({{"seq", JsonValue::of_unsigned(seq)},
                                                    {"event", JsonValue::of_string(event)},
                                                    {"target", JsonValue::of_string(target)}}));
  }
  // A header that was not sent is written as null, which keeps it apart from one sent with an
  // empty value.
  auto opt_str = [](const std::optional<std::string>& s) {
    return s ? JsonValue::of_string(*s) : JsonValue::null();
  };
  JsonValue v = JsonValue::object({
      {"seq", JsonValue::of_unsigned(seq)},
      {"method", JsonValue::of_string(method)},
      {"target", JsonValue::of_string(target)},
      {"auth", JsonValue::of_string(auth)},
      {"directory", opt_str(directory)},
      {"capabilities", opt_str(capabilities)},
      {"content_type", opt_str(content_type)},
      {"content_length", content_length ? JsonValue::of_unsigned(*content_length) : JsonValue::null()},
      {"body", JsonValue::of_string(body)},
      {"status", JsonValue::of_int(status)},
      {"start_ms", JsonValue::of_double(start_ms)},
      {"end_ms", JsonValue::of_double(end_ms)},
      {"in_flight", JsonValue::of_unsigned(in_flight)},
      {"client_port", JsonValue::of_int(client_port)},
  });
  return k7_json::to_json_text(v);
}

// Also the base that load_scenario() lays a scenario file over, so a change here shows in scenario
// files that leave the changed member out.
Scenario demo_scenario() {
  auto s = [](std::string_view t) { return JsonValue::of_string(t); };
  auto session = [&](std::string_view id, std::string_view title, std::uint64_t created) {
    return JsonValue::object({{"id", s(id)},
                              {"title", s(title)},
                              {"projectID", s("prj_demo")},
                              {"time", JsonValue::object({{"created", JsonValue::of_unsigned(created)},
                                                          {"updated", JsonValue::of_unsigned(created)}})}});
  };
  auto model_ref = [&](std::string_view provider, std::string_view id) {
    return JsonValue::object({{"id", s(id)}, {"providerID", s(provider)}});
  };
  Scenario sc;
  sc.name = "demo";
  sc.sessions = {session("ses_demo0001", "Plan the garden path", 1700000000000),
                 session("ses_demo0002", "Fix the lantern script", 1700000100000),
                 session("ses_demo0003", "Notes on tides", 1700000200000)};
  sc.active_sessions = {"ses_demo0002"};
  sc.agents = JsonValue::array({
      JsonValue::object({{"id", s("build")}, {"name", s("build")}, {"hidden", JsonValue::of_bool(false)},
                         {"mode", s("primary")}}),
      JsonValue::object({{"id", s("plan")}, {"name", s("plan")}, {"hidden", JsonValue::of_bool(false)},
                         {"mode", s("primary")}, {"model", model_ref("heron", "heron-large")}}),
      JsonValue::object({{"id", s("scout")}, {"name", s("scout")}, {"hidden", JsonValue::of_bool(false)},
                         {"mode", s("subagent")}}),
  });
  auto model = [&](std::string_view provider, std::string_view id, std::string_view name,
                   std::vector<JsonValue> variants, bool image) {
    std::vector<JsonValue> inputs{s("text")};
    if (image) inputs.push_back(s("image/png"));
    return JsonValue::object({{"id", s(id)},
                              {"providerID", s(provider)},
                              {"name", s(name)},
                              {"enabled", JsonValue::of_bool(true)},
                              {"limit", JsonValue::object({{"context", JsonValue::of_unsigned(200000)}})},
                              {"capabilities", JsonValue::object({{"input", JsonValue::array(inputs)}})},
                              {"variants", JsonValue::array(std::move(variants))}});
  };
  sc.models = JsonValue::array({
      model("heron", "heron-large", "Heron Large", {JsonValue::object({{"id", s("fast")}})}, true),
      model("heron", "heron-small", "Heron Small", {}, false),
  });
  // The plan agent above names the same model, so renaming heron-large means changing the list
  // entry, that agent and this line together.
  sc.default_model = model_ref("heron", "heron-large");
  sc.integrations = JsonValue::array({JsonValue::object({{"id", s("heron")}, {"name", s("Heron")}})});
  sc.usage = UsageData{.seed = 7, .days = 400};
  return sc;
}

namespace {

// A scenario file's "faults": an array of objects whose members are the
// Fault fields by name; an unknown member or a wrong type fails the file.
std::expected<std::vector<Fault>, std::string> parse_faults(k7_json::JsonRef list) {
  if (!list.is_array()) return std::unexpected(std::string("faults must be an array of fault objects"));
  std::vector<Fault> out;
  for (auto e : list.elements()) {
    // An element is either pushed or ends the parse, so out.size() is the index of the element
    // being read and names the bad one in the message.
    const std::string at = "faults[" + std::to_string(out.size()) + "]";
    if (!e.is_object()) return std::unexpected(at + " must be an object");
    Fault f;
    for (auto m : e.members()) {
      const std::string_view key = m.key;
      const k7_json::JsonRef v = m.value();
      // The bound is checked before the cast, so a value above `max` is refused rather than
      // narrowed, and the field is left as it was.
      const auto whole = [&](auto& field, std::uint64_t max) -> bool {
        const auto n = v.as_unsigned();
        if (!n || *n > max) return false;
        field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
        return true;
      };
      bool ok = true;
      if (key == "method" || key == "path" || key == "body") {
        const auto text = v.as_string();
        ok = text.has_value();
        if (ok && key == "method") f.method = std::string(*text);
        if (ok && key == "path") f.path = std::string(*text);
        if (ok && key == "body") f.body = std::string(*text);
      } else if (key == "occurrence") {
        ok = whole(f.occurrence, 1'000'000);
      } else if (key == "status") {
        // `whole` checks the upper end and the second test the lower: 503 passes, 600 fails the
        // first and 99 the second.
        ok = whole(f.status, 599) && f.status >= 100;
      } else if (key == "oversized_bytes") {
        // The limit is 1 GiB, as serve() builds the padding in memory.
        ok = whole(f.oversized_bytes, 1ull << 30);
      } else if (key == "delay_ms") {
        ok = whole(f.delay_ms, 600'000);
      } else if (key == "drop_after_headers" || key == "body_echoes_key") {
        const auto b = v.as_bool();
        ok = b.has_value();
        // The conditional yields the chosen field itself, not a copy, so the assignment lands in
        // that field.
        if (ok) (key == "drop_after_headers" ? f.drop_after_headers : f.body_echoes_key) = *b;
      } else {
        return std::unexpected(at + " has an unknown member \"" + std::string(key) + "\"");
      }
      if (!ok) return std::unexpected(at + "." + std::string(key) + " has a wrong value");
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

// Built-in names are tried first, so a file called "demo" needs a path such as "./demo". Any other
// name is read as a JSON file whose members replace those of the demo scenario; a member left out
// keeps its demo value. A bad fault, paging name or delay fails the load with a message, while
// "sessions" or "active_sessions" that is not an array is passed over.
std::expected<Scenario, std::string> load_scenario(const std::string& name_or_file) {
  if (name_or_file == "demo") return demo_scenario();
  if (name_or_file == "big-diff") return big_diff_scenario();
  if (name_or_file == "long-session") return long_session_scenario();
  if (name_or_file == "benchmark") return benchmark_scenario();
  const auto text = platform::read_file(name_or_file);
  if (!text) return std::unexpected("cannot read " + name_or_file);
  auto doc = k7_json::parse_json(*text);
  if (!doc) return std::unexpected("scenario " + name_or_file + ": " + doc.error());
  Scenario sc = demo_scenario();
  sc.name = name_or_file;
  // Kept whole because prompt_outcome, prompt_delay_ms, permissions, forms and inbox are only
  // checked below and are not copied into fields here.
  sc.document = *doc;
  if (auto d = doc->get("directory").as_string()) sc.directory = std::string(*d);
  if (auto v = doc->find("sessions"); v && v->is_array()) {
    sc.sessions.clear();
    for (auto e : v->elements()) sc.sessions.push_back(doc->share(e));
  }
  if (auto v = doc->find("active_sessions"); v && v->is_array()) {
    sc.active_sessions.clear();
    for (auto e : v->elements())
      if (auto id = e.as_string()) sc.active_sessions.emplace_back(*id);
  }
  if (auto v = doc->find("agents")) sc.agents = doc->share(*v);
  if (auto v = doc->find("models")) sc.models = doc->share(*v);
  if (auto v = doc->find("default_model")) sc.default_model = doc->share(*v);
  if (auto v = doc->find("integrations")) sc.integrations = doc->share(*v);
  if (auto o = doc->get("prompt_outcome").as_string()) {
    // Accepts 400 to 599 as text, so "503" passes and "200" or "5xx" does not; anything else must
    // be one of the four words.
    const bool status = o->size() == 3 && (*o)[0] >= '4' && (*o)[0] <= '5' &&
                        std::isdigit(static_cast<unsigned char>((*o)[1])) && std::isdigit(static_cast<unsigned char>((*o)[2]));
    if (!status && *o != "admit" && *o != "mismatch" && *o != "drop" && *o != "admit-then-drop")
      return std::unexpected("scenario " + name_or_file + ": unknown prompt_outcome " + std::string(*o));
  }
  if (auto v = doc->find("prompt_delay_ms")) {
    const auto ms = v->as_unsigned();
    if (!ms || *ms > static_cast<std::uint64_t>(CommandRoutes::kMaxPromptDelayMs))
      return std::unexpected("scenario " + name_or_file +
                             ": prompt_delay_ms must be a whole number of milliseconds from 0 to 600000");
  }
  // Pending permissions, forms and queued prompts per session: objects of
  // arrays of objects.
  for (const char* key : {"permissions", "forms", "inbox"}) {
    // Only the shape is checked. `ok` can turn false but not true again, so one bad entry fails
    // the load whatever follows it; an absent key and an empty object both pass.
    auto v = doc->find(key);
    if (!v) continue;
    bool ok = v->is_object();
    if (ok) {
      for (auto m : v->members()) {
        ok = ok && m.value().is_array();
        if (ok)
          for (auto e : m.value().elements()) ok = ok && e.is_object();
      }
    }
    if (!ok)
      return std::unexpected("scenario " + name_or_file + ": " + key + " must map session ids to arrays of " +
                             (std::string_view(key) == "permissions" ? "permission" :
                              std::string_view(key) == "forms"       ? "form"
                                                                     : "inbox") +
                             " objects");
  }
  if (auto d = doc->get("context_delay_ms").as_double()) {
    // The negated range also refuses NaN, for which both comparisons are false. A fraction is cut
    // off below: 1.9 becomes 1.
    if (!(*d >= 0.0 && *d <= 60'000.0))
      return std::unexpected("scenario " + name_or_file + ": context_delay_ms must be 0..60000");
    sc.context_delay_ms = static_cast<int>(*d);
  }
  if (auto v = doc->find("usage")) {
    auto usage = parse_usage_member(*v);
    if (!usage) return std::unexpected("scenario " + name_or_file + ": " + usage.error());
    sc.usage = *usage;
  }
  if (auto v = doc->find("faults")) {
    auto faults = parse_faults(*v);
    if (!faults) return std::unexpected("scenario " + name_or_file + ": " + faults.error());
    sc.faults = std::move(*faults);
  }
  if (auto p = doc->get("paging").as_string()) {
    static const std::map<std::string_view, PagingFault> names{
        {"none", PagingFault::None},           {"no-cursor", PagingFault::NoCursorObject},
        {"empty-next", PagingFault::EmptyNext}, {"repeated", PagingFault::Repeated},
        {"endless", PagingFault::Endless},     {"data-not-array", PagingFault::DataNotArray}};
    auto it = names.find(*p);
    if (it == names.end()) return std::unexpected("scenario " + name_or_file + ": unknown paging " + std::string(*p));
    sc.paging = it->second;
  }
  return sc;
}

// ---------------------------------------------------------------------------

struct FakeEngine::Impl {
  // Filled by the constructor and only read here afterwards, which is why serve() and its helpers
  // use the scenario without the mutex.
  FakeEngineOptions opt;
  // Null until start() makes a plain or a TLS server; stop() checks for that.
  std::unique_ptr<httplib::Server> server_ptr;
  std::thread thread;
  // Lets the wait loop in start() finish if listening ends before the server was seen running.
  std::atomic<bool> listen_ended{false};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stop_cv;
  // Read under the mutex by the waits on stop_cv. stop_flag carries the same news to code that
  // does not take the mutex, such as the feed streams.
  bool stopping = false;
  std::vector<LogEntry> entries;
  std::vector<Fault> faults;
  std::map<std::string, unsigned> route_counts;  // "METHOD path" -> requests so far
  std::uint64_t next_seq = 1;
  unsigned in_flight = 0;
  std::FILE* log_file = nullptr;
  SessionModel model;
  EventFeed feed;
  // Built from `model` and `feed`, so it must stay declared after them: members are constructed in
  // declaration order.
  CommandRoutes commands{model, feed};
  std::atomic<bool> stop_flag{false};

  // Appends one log entry (seq assigned here); `mutex` must not be held.
  void append_log(LogEntry e) {
    std::lock_guard lock(mutex);
    e.seq = next_seq++;
    if (log_file) {
      // Writing under the mutex keeps lines whole and in seq order, and the flush lets a reader
      // follow the file while the engine runs.
      std::string line = e.to_json_line() + "\n";
      std::fwrite(line.data(), 1, line.size(), log_file);
      std::fflush(log_file);
    }
    entries.push_back(std::move(e));
  }

  // Serves an open feed stream until it ends, the client goes or the engine
  // stops; an idle stream gets a comment now and then so that a client that
  // left is noticed.
  void stream_feed(httplib::Response& res, std::shared_ptr<FeedStream> stream, std::string target) {
    // The provider is called repeatedly after serve() has returned, until it reports done or
    // returns false. One call handles a batch of chunks, the end, or an idle comment. Both lambdas
    // hold the shared pointer, so the stream lives as long as the response needs it.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          // The timeout lets the stop flag be seen within about 100 ms even when nothing is
          // published, and it paces the idle comment.
          stream->cv.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return !stream->chunks.empty() || stream->end != FeedStream::End::None; });
          if (stop_flag.load()) return false;
          if (!stream->chunks.empty()) {
            std::string bytes;
            // Waiting chunks go out before the end is looked at, so half a frame queued ahead of a
            // drop is still written. The lock is released before the write, so that a slow client
            // does not block whoever queues chunks.
            while (!stream->chunks.empty()) {
              bytes += stream->chunks.front();
              stream->chunks.pop_front();
            }
            lock.unlock();
            return sink.write(bytes.data(), bytes.size());
          }
          if (stream->end == FeedStream::End::Clean) {
            lock.unlock();
            // done() sends the final chunk, so the client sees a complete response. The drop below
            // returns false instead, which cuts the connection without it.
            sink.done();
            return true;
          }
          if (stream->end == FeedStream::End::Drop) return false;
          lock.unlock();
          // A line starting with a colon is a comment in the event stream format, which clients
          // ignore. Once the client is gone the write fails, and that ends the stream.
          return sink.write(":\n", 2);
        },
        [this, stream, target = std::move(target)](bool) {
          {
            // The stream's lock covers only the flag and is released before append_log() takes the
            // engine's mutex.
            std::lock_guard lock(stream->mutex);
            stream->closed = true;
          }
          feed.closed(stream);
          LogEntry e;
          e.event = "stream-closed";
          e.target = target;
          append_log(std::move(e));
        });
  }

  double now_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }

  // Waits `ms` or until stop; false when stopped.
  bool pause(int ms) {
    std::unique_lock lock(mutex);
    // wait_for() returns the predicate's value, so this is true when the time ran out and false on
    // stop; after stop() it returns false at once.
    return !stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  // Tried last by serve(). The lists come straight from the scenario, so changes made in the
  // session model show only in the session page.
  Answer route(const httplib::Request& req, const Target& t) {
    const auto& seg = t.segments;
    auto is = [&](std::initializer_list<std::string_view> want) {
      // The size test also keeps seg[i++] in range. Segments are compared raw, so an escaped
      // spelling of a route name does not match.
      if (seg.size() != want.size()) return false;
      std::size_t i = 0;
      for (auto w : want)
        if (seg[i++] != w) return false;
      return true;
    };
    const Scenario& sc = opt.scenario;
    if (req.method == "GET" && is({"api", "agent"})) return {200, data_body(sc.agents)};
    if (req.method == "GET" && is({"api", "model"})) return {200, data_body(sc.models)};
    if (req.method == "GET" && is({"api", "model", "default"})) return {200, data_body(sc.default_model)};
    if (req.method == "GET" && is({"api", "integration"})) return {200, data_body(sc.integrations)};
    if (req.method == "GET" && is({"api", "session", "active"})) {
      std::vector<std::pair<std::string, JsonValue>> members;
      for (const auto& id : sc.active_sessions)
        members.emplace_back(id, JsonValue::object({{"type", JsonValue::of_string("busy")}}));
      return {200, data_body(JsonValue::object(std::move(members)))};
    }
    if (req.method == "GET" && is({"api", "session"})) return session_page(t);
    return {404, error_body("no such route")};
  }

  // A cursor is "c" plus an offset into the scenario's list. With the three demo sessions, limit=2
  // returns two records and next "c2"; cursor c2 returns the third and a null next, since 3 < 3 is
  // false. An offset past the end gives an empty page, not an error.
  Answer session_page(const Target& t) {
    const Scenario& sc = opt.scenario;
    std::size_t limit = 100;
    if (auto it = t.query.find("limit"); it != t.query.end()) {
      try {
        // A limit of 0 is raised to 1, as an empty page would hand out the same cursor again and
        // again. stoul() throws when the text does not start with a number or the number is too
        // large.
        limit = std::max<std::size_t>(1, std::stoul(it->second));
      } catch (...) {
        return {400, error_body("bad limit")};
      }
    }
    std::size_t offset = 0;
    bool first = true;
    if (auto it = t.query.find("cursor"); it != t.query.end()) {
      first = false;
      const std::string& c = it->second;
      if (c.size() < 2 || c[0] != 'c') return {400, error_body("bad cursor")};
      try {
        offset = std::stoul(c.substr(1));
      } catch (...) {
        return {400, error_body("bad cursor")};
      }
    }
    std::vector<JsonValue> page;
    // The list order is the scenario's; each record as the session model has
    // it now (a rename shows).
    for (std::size_t i = offset; i < sc.sessions.size() && page.size() < limit; ++i) {
      auto id = sc.sessions[i].get("id").as_string();
      // Without an id, or when the model returns no record, the scenario's own record is used, so
      // offsets keep matching the scenario's list.
      auto now = id ? model.session_record(std::string(*id)) : std::nullopt;
      page.push_back(now ? *now : sc.sessions[i]);
    }
    const std::size_t end = offset + page.size();
    JsonValue next = end < sc.sessions.size() ? JsonValue::of_string("c" + std::to_string(end)) : JsonValue::null();
    JsonValue prev = first ? JsonValue::null() : JsonValue::of_string("c" + std::to_string(offset));
    JsonValue data = JsonValue::array(std::move(page));
    switch (sc.paging) {
      case PagingFault::None: break;
      case PagingFault::NoCursorObject:
        return {200, data_body(data)};
      case PagingFault::EmptyNext:
        next = JsonValue::of_string("");
        break;
      // The next cursor is "c1" on each page, so a client that follows it meets the same cursor
      // again.
      case PagingFault::Repeated:
        next = JsonValue::of_string("c1");
        break;
      // The page is empty but the cursor is new each time: an end of 3 gives "c1000003", and that
      // offset gives "c2000003", so the client never reaches a null next by following it.
      case PagingFault::Endless:
        next = JsonValue::of_string("c" + std::to_string(end + 1000000));
        data = JsonValue::array({});
        break;
      case PagingFault::DataNotArray:
        data = JsonValue::object({});
        break;
    }
    return {200, k7_json::to_json_text(JsonValue::object(
                     {{"data", data}, {"cursor", JsonValue::object({{"previous", prev}, {"next", next}})}}))};
  }

  // Runs on the connection's thread, so several calls can be active at once. The mutex is held for
  // the counters and the log, not while the answer is worked out.
  void serve(const httplib::Request& req, httplib::Response& res) {
    LogEntry e;
    e.start_ms = now_ms();
    e.method = req.method;
    e.target = req.target;
    e.body = req.body;
    e.client_port = req.remote_port;
    e.had_expect = req.has_header("Expect");
    if (req.has_header("X-Larkspur-Capabilities")) e.capabilities = req.get_header_value("X-Larkspur-Capabilities");
    if (req.has_header("Content-Type")) e.content_type = req.get_header_value("Content-Type");
    if (req.has_header("Content-Length")) {
      try {
        // A value that is not a number leaves the field unset, and the request is still served.
        e.content_length = std::stoull(req.get_header_value("Content-Length"));
      } catch (...) {
      }
    }
    const Target t = split_target(req.target);
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      // Takes the value before adding, so the entry shows how many other requests were being
      // served when this one arrived.
      e.in_flight = in_flight++;
      // Counted per method and raw path, without the query, from the engine's first request and
      // not from when a fault was added: after two requests to a path, a new fault needs
      // occurrence 3 to hit the next one.
      unsigned n = ++route_counts[req.method + " " + t.path];
      // There is no break, so of several matching faults the last in the list wins. It is copied,
      // because clear_faults() may empty the list once the lock is released.
      for (const auto& f : faults)
        if ((f.method.empty() || f.method == req.method) && f.path == t.path &&
            (f.occurrence == 0 || f.occurrence == n))
          fault = f;
    }

    // Authentication, then the directory header.
    Answer a;
    bool drop_answer = false;  // the route's own choice
    std::optional<EventFeed::Opened> opened_stream;
    if (!req.has_header("Authorization")) {
      e.auth = "missing";
    } else {
      std::string h = req.get_header_value("Authorization");
      std::optional<std::string> decoded;
      if (h.starts_with("Basic ")) decoded = base64_decode(std::string_view(h).substr(6));
      // "larkspur:" has 9 characters, so the size test asks for at least one character of
      // password. When the options set no password, any such password is accepted.
      bool ok = decoded && decoded->starts_with("larkspur:") && decoded->size() > 9 &&
                (opt.password.empty() || decoded->substr(9) == opt.password);
      e.auth = ok ? "ok" : "bad";
    }
    // cpp-httplib hands header values over percent-decoded already; decoding
    // them again would read a directory named "/tmp/%41" as "/tmp/A".
    if (req.has_header("X-Larkspur-Directory")) e.directory = req.get_header_value("X-Larkspur-Directory");
    if (e.auth != "ok") {
      a = {401, error_body("unauthorized")};
    } else if (!e.directory || !absolute_directory(*e.directory) ||
               (!opt.scenario.directory.empty() && *e.directory != opt.scenario.directory)) {
      a = {400, error_body("bad or missing directory")};
    } else if (req.method == "GET" && t.path == "/api/event") {
      // A stream opened here must either go to stream_feed() or be reported with feed.closed()
      // further down.
      opened_stream = feed.open();
      a.status = opened_stream->status;
      if (a.status != 200) a.body = error_body("unauthorized");
    } else if (auto m = model.answer(req.method, t.segments, t.query)) {
      // The first to answer wins: the model, then the commands, and route() gives the 404 when
      // nothing matched.
      a = {m->first, m->second};
    } else if (auto c = commands.answer(req.method, t.segments, t.query, req.body)) {
      a = {c->first, c->second};
      // A marker, not a status to send: the client gets a 200 header and then a connection that
      // breaks off.
      if (a.status == CommandRoutes::kDropConnection) {
        a.status = 200;
        drop_answer = true;
      }
    } else {
      a = route(req, t);
    }

    bool drop = drop_answer;
    if (fault) {
      // Faults act after the route has done its work, so a command may have taken effect although
      // the client is told it failed. If stop() cuts the delay short, the answer is still
      // prepared.
      if (fault->delay_ms > 0) pause(fault->delay_ms);
      if (fault->status) a.status = fault->status;
      // The body settings are applied in turn and each replaces the one before, so oversized_bytes
      // wins over body_echoes_key, and that over body.
      if (fault->body) a.body = *fault->body;
      if (fault->body_echoes_key) {
        const auto sent = k7_json::parse_json(req.body);
        a.body = error_body("invalid key " + std::string(sent ? sent->get("key").as_string().value_or("") : ""));
      }
      if (fault->oversized_bytes) {
        // The JSON around the padding adds 11 bytes: 100 here makes a body of 111.
        std::string pad(fault->oversized_bytes, 'x');
        a.body = "{\"data\":\"" + pad + "\"}";
      }
      drop = drop || fault->drop_after_headers;
    }

    res.status = a.status;
    const bool streaming = opened_stream && opened_stream->stream && !drop && a.status == 200;
    // When a fault has changed the answer, the stream does not reach stream_feed(), whose last
    // callback would report it closed, so that is done here.
    if (opened_stream && opened_stream->stream && !streaming) feed.closed(opened_stream->stream);
    if (streaming) {
      stream_feed(res, opened_stream->stream, req.target);
    } else if (drop) {
      // Returning false at once sends the headers and then breaks the connection without a final
      // chunk, which a client can tell apart from an empty body.
      res.set_chunked_content_provider("application/json",
                                       [](std::size_t, httplib::DataSink&) { return false; });
    } else if (!a.body.empty()) {
      res.set_content(a.body, "application/json");
    }
    // For a stream this runs before the body is sent, so end_ms is not the stream's end; the later
    // "stream-closed" entry marks that.
    e.status = a.status;
    e.end_ms = now_ms();
    std::lock_guard lock(mutex);
    --in_flight;
    // append_log() cannot be used here, as it takes the mutex already held. Numbers are given at
    // the end, so seq follows the order in which requests finished; start_ms shows when they
    // arrived.
    e.seq = next_seq++;
    if (log_file) {
      std::string line = e.to_json_line() + "\n";
      std::fwrite(line.data(), 1, line.size(), log_file);
      std::fflush(log_file);
    }
    entries.push_back(std::move(e));
  }
};

FakeEngine::FakeEngine(FakeEngineOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  impl_->model.load(impl_->opt.scenario);
  impl_->commands.load(impl_->opt.scenario);
  // Copied so that add_fault() and clear_faults() work on a list of their own and leave the
  // scenario as loaded.
  impl_->faults = impl_->opt.scenario.faults;
}

SessionModel& FakeEngine::model() { return impl_->model; }
CommandRoutes& FakeEngine::commands() { return impl_->commands; }
EventFeed& FakeEngine::feed() { return impl_->feed; }
bool FakeEngine::stopping() const { return impl_->stop_flag.load(); }
bool FakeEngine::pause(int ms) { return impl_->pause(ms); }

FakeEngine::~FakeEngine() {
  // Joins the server's threads first, so that no entry is written to a closed log file.
  stop();
  if (impl_->log_file) std::fclose(impl_->log_file);
}

// Returns the bound port, which for port 0 is one the system picked. TLS is used only when both
// the certificate and the key are given.
std::expected<int, std::string> FakeEngine::start() {
  if (!impl_->opt.tls_cert_file.empty() && !impl_->opt.tls_key_file.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(impl_->opt.tls_cert_file.c_str(),
                                                    impl_->opt.tls_key_file.c_str());
    if (!tls->is_valid()) return std::unexpected(std::string("cannot load the TLS certificate or key"));
    impl_->server_ptr = std::move(tls);
  } else {
    impl_->server_ptr = std::make_unique<httplib::Server>();
  }
  auto& s = *impl_->server_ptr;
  if (!impl_->opt.log_file.empty()) {
    impl_->log_file = std::fopen(impl_->opt.log_file.c_str(), "wb");
    if (!impl_->log_file) return std::unexpected("cannot open log file " + impl_->opt.log_file);
  }
  // Every open connection holds a thread; keep-alive must outlast the
  // client's idle age.
  s.new_task_queue = [] { return new ThreadPerConnection(); };
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(60);
  s.set_tcp_nodelay(true);  // header and body go out as separate writes
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res);
  };
  // In this regex syntax "." does not match line breaks, which a decoded path may contain; this
  // pattern matches them too, so such requests also reach serve() and the log.
  const std::string any = R"([\s\S]*)";
  s.Get(any, handler);
  s.Post(any, handler);
  s.Patch(any, handler);
  s.Delete(any, handler);
  s.Put(any, handler);
  if (impl_->opt.port == 0) {
    port_ = s.bind_to_any_port("127.0.0.1");
  } else {
    port_ = s.bind_to_port("127.0.0.1", impl_->opt.port) ? impl_->opt.port : -1;
  }
  if (port_ <= 0) return std::unexpected(std::string("cannot bind 127.0.0.1"));
  impl_->thread = std::thread([this] {
    impl_->server_ptr->listen_after_bind();
    impl_->listen_ended = true;
  });
  // stop() only ends a server that is already running: wait until it is,
  // or a quick stop would leave the thread blocked in accept for good.
  while (!impl_->server_ptr->is_running() && !impl_->listen_ended) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return port_;
}

// The flags go up before the join because pauses and feed streams watch them, and the join waits
// for open connections to finish. The checks on server and thread let it run without a successful
// start() and again from the destructor.
void FakeEngine::stop() {
  impl_->stop_flag = true;
  {
    // Set under the mutex, or a waiter that had just read false could miss the notification and
    // sleep on.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->commands.stop();
  if (impl_->server_ptr) impl_->server_ptr->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeEngine::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->stop_cv.wait(lock, [&] { return impl_->stopping; });
}

// Call it after start() has succeeded, since that sets port_.
std::string FakeEngine::origin() const {
  return (impl_->opt.tls_cert_file.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

void FakeEngine::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void FakeEngine::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  // route_counts stays as it is, so the occurrence of a fault added later still counts the earlier
  // requests.
  impl_->faults.clear();
}

std::vector<LogEntry> FakeEngine::log() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, since connection threads may append at any moment.
  return impl_->entries;
}

std::size_t FakeEngine::request_count() const {
  std::lock_guard lock(impl_->mutex);
  // serve() adds its entry at the end, so a request still held by a delay is not in this number
  // yet, while arrivals() already counts it.
  return impl_->entries.size();
}

unsigned FakeEngine::arrivals(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  // `path` must be as sent, without the query and with its escapes left in, because that is how
  // serve() builds the key.
  auto it = impl_->route_counts.find(method + " " + path);
  return it == impl_->route_counts.end() ? 0 : it->second;
}

}  // namespace k7_fake_engine
