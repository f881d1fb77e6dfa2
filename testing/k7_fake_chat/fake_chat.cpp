#include "testing/k7_fake_chat/fake_chat.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "client/k7_chat_client/model.hpp"

namespace k7_fake_chat {

using k7_chat_client::ChatMessage;
using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// Gives the object's text without a line feed; append_log() adds that when it writes the file.
std::string json_line(std::vector<std::pair<std::string, JsonValue>> members) {
  return k7_json::to_json_text(JsonValue::object(std::move(members)));
}

// An absent header is logged as null, which keeps it apart from a header that was sent empty.
JsonValue opt_text(const std::optional<std::string>& s) {
  return s ? JsonValue::of_string(*s) : JsonValue::null();
}

// Hides a top-level "code" member: {"code":"12"} becomes {"code":"******"}, with six stars
// whatever the value was. A body that does not parse, is no object or has no such member comes
// back byte for byte; a masked one is written anew, so its spacing may differ.
std::string masked_body(const std::string& body) {
  auto v = k7_json::parse_json(body);
  if (!v || !v->is_object() || !v->contains("code")) return body;
  std::vector<std::pair<std::string, JsonValue>> out;
  for (auto m : v->members())
    out.emplace_back(std::string(m.key), m.key == "code" ? JsonValue::of_string("******") : v->share(m.value()));
  return k7_json::to_json_text(JsonValue::object(std::move(out)));
}

// Goes by the last extension only and compares case as it stands, so "a.PNG" gets the octet-stream
// fallback.
std::string mime_of(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".png") return "image/png";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".md") return "text/markdown";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace

// mask_code touches only the text made here; the entry itself keeps the body as it was received.
std::string LogEntry::to_json_line(bool mask_code) const {
  return json_line({{"seq", JsonValue::of_unsigned(seq)},
                    {"method", JsonValue::of_string(method)},
                    {"target", JsonValue::of_string(target)},
                    {"accept", opt_text(accept)},
                    {"content_type", opt_text(content_type)},
                    {"credentials", JsonValue::of_bool(credentials)},
                    {"body", JsonValue::of_string(mask_code ? masked_body(body) : body)},
                    {"status", JsonValue::of_int(status)},
                    {"start_ms", JsonValue::of_double(start_ms)},
                    {"end_ms", JsonValue::of_double(end_ms)}});
}

// One open event stream: chunks waiting to be written, and how it ends.
struct EventStream {
  // Guards the fields below. The stream's writer never takes the state mutex while holding this
  // one, which keeps the lock order one way.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> chunks;
  bool close = false;   // end after the queued chunks
  bool silent = false;  // no events, no comments
};

// Used at the same time by httplib's worker threads, the pacer and the threads that call FakeChat.
// Methods ending in _locked expect the caller to hold the state mutex; it is not recursive, so
// they must not call the ones that lock it themselves, such as pause() or append_log().
struct FakeChat::Impl {
  FakeChatOptions opt;
  Scenario scenario;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::thread pacer;
  // Lets start() stop waiting when listening ends before the server ever reports that it runs.
  std::atomic<bool> listen_ended{false};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  int port = 0;
  std::filesystem::path files;
  // Set only when the constructor made a temporary folder; the destructor removes the folder only
  // then.
  bool own_files = false;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stop_cv;
  bool stopping = false;
  ChatSnapshot account;
  bool signed_in = false;
  // What a signed-out client sees: "signed_out", or "code_sent" between the start and verify
  // routes.
  std::string auth = "signed_out";
  std::string email;
  // Keyed by org. The current org's messages live in account.messages instead, and
  // switch_org_locked() swaps the two.
  std::map<std::string, std::vector<ChatMessage>> stored_messages;  // other orgs
  std::uint64_t next_seq = 1;
  // Shared by messages, files, devices and suggestions, so one number is not given out twice:
  // srv-1 may be followed by file-2.
  std::uint64_t next_id = 1;
  std::vector<LogEntry> entries;
  std::uint64_t next_log_seq = 1;
  std::vector<Fault> faults;
  std::map<std::string, unsigned> route_counts;
  std::vector<std::shared_ptr<EventStream>> streams;
  std::FILE* log_file = nullptr;

  // Wall-clock time, or the caller's own clock for repeatable stamps. That callback runs with the
  // state mutex held, so it must not call FakeChat methods that lock.
  std::uint64_t now_ms() const {
    if (opt.now_ms) return opt.now_ms();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
  // Steady time since construction, used for the log; a change of the system clock does not
  // disturb its differences.
  double clock_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }

  // Returns true when the full time passed and false when stop() cut it short, at once if stopping
  // was already set. The wait gives up the mutex meanwhile; the caller must not hold it.
  bool pause(int ms) {
    std::unique_lock lock(mutex);
    return !stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  // The served snapshot; mutex held.
  ChatSnapshot view_locked() const {
    if (signed_in) {
      ChatSnapshot s = account;
      s.auth = "signed_in";
      return s;
    }
    // Signed out, a client gets only the sign-in state, the org and the connection flag; messages,
    // peers and devices of the account stay out.
    ChatSnapshot s;
    s.auth = auth;
    s.email = email;
    s.org = account.org;
    s.connected = account.connected;
    s.channels = {};
    return s;
  }

  // The blank line at the end closes the event, as the event-stream format requires.
  std::string event_text_locked() const {
    return "data: " + k7_json::to_json_text(k7_chat_client::chat_snapshot_to_json(view_locked())) + "\n\n";
  }

  // Each event carries the complete snapshot, so a client that missed earlier ones is up to date
  // after the next. Silent streams are skipped.
  void publish_locked() {
    const std::string text = event_text_locked();
    for (auto& s : streams) {
      std::lock_guard lock(s->mutex);
      if (s->silent) continue;
      s->chunks.push_back(text);
      s->cv.notify_all();
    }
  }

  // Chunks not yet written are thrown away. The streams stay in the list until httplib releases
  // them, so open_streams() may still count them for a moment.
  void drop_streams_locked() {
    for (auto& s : streams) {
      std::lock_guard lock(s->mutex);
      s->close = true;
      s->chunks.clear();
      s->cv.notify_all();
    }
  }

  // Counts the arrival even when no fault matches, since arrivals() reads the same numbers.
  // Occurrences start at 1 and count from the start of the fake, not from add_fault(): after two
  // requests, a new fault with occurrence 3 hits the next one. Occurrence 0 matches each time, the
  // first match in list order wins, and a fault stays in the list after use.
  std::optional<Fault> take_fault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    const unsigned n = ++route_counts[method + " " + path];
    for (const Fault& f : faults)
      if ((f.method.empty() || f.method == method) && f.path == path && (f.occurrence == 0 || f.occurrence == n))
        return f;
    return std::nullopt;
  }

  void append_log(LogEntry e) {
    std::lock_guard lock(mutex);
    // Numbered here, when a request has been handled, so a delayed request comes after faster ones
    // that arrived later.
    e.seq = next_log_seq++;
    if (log_file) {
      const std::string line = e.to_json_line(true) + "\n";
      std::fwrite(line.data(), 1, line.size(), log_file);
      // Flushed line by line so that the file can be read while the server runs.
      std::fflush(log_file);
    }
    entries.push_back(std::move(e));
  }

  // --- state changes (mutex held) ---

  const k7_chat_client::ChatPeer* colleague_locked() const {
    // Prefers the first peer online, then the first one offline, and gives null when the account
    // has no peer but its own user. The pointer leads into account.peers and holds only while the
    // mutex is held and that list is unchanged.
    const k7_chat_client::ChatPeer* first = nullptr;
    for (const auto& p : account.peers) {
      if (p.user == account.user) continue;
      if (p.online) return &p;
      if (!first) first = &p;
    }
    return first;
  }

  // Keeps an id and a ts that are already set, but always gives a new seq, so the order follows
  // arrival here and not the sender's word.
  ChatMessage stamp_locked(ChatMessage m) {
    const std::uint64_t now = now_ms();
    if (m.id.empty()) m.id = fmt::format("srv-{}", next_id++);
    m.seq = next_seq++;
    m.received_at = now;
    if (m.ts == 0) m.ts = now;
    return m;
  }

  // Publishes by itself, so callers need not. Without a colleague the user and name keep their
  // defaults.
  std::string add_colleague_message_locked(const std::string& channel, const std::string& text,
                                           std::vector<std::string> mentions,
                                           std::optional<k7_chat_client::ChatFile> file = std::nullopt) {
    ChatMessage m;
    if (const auto* p = colleague_locked()) {
      m.user = p->user;
      m.name = p->name;
    }
    m.channel = channel;
    m.text = text;
    m.mentions = std::move(mentions);
    m.file = std::move(file);
    m = stamp_locked(std::move(m));
    account.messages.push_back(m);
    publish_locked();
    return m.id;
  }

  std::expected<k7_chat_client::ChatFile, std::string> store_file_locked(const std::filesystem::path& source) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) return std::unexpected(std::string("File non trovato"));
    // The id goes in front of the file name, so two uploads of a.txt become, say, file-3-a.txt and
    // file-4-a.txt.
    const std::string id = fmt::format("file-{}", next_id++);
    std::filesystem::path dest = files / (id + "-" + source.filename().string());
    if (!std::filesystem::copy_file(source, dest, std::filesystem::copy_options::overwrite_existing, ec) || ec)
      return std::unexpected(std::string("Copia del file non riuscita"));
    k7_chat_client::ChatFile f;
    f.id = id;
    f.name = source.filename().string();
    f.size = std::filesystem::file_size(dest, ec);
    f.mime = mime_of(source);
    f.local_path = dest.string();
    return f;
  }

  // The current org and an unknown one both leave everything as it is.
  void switch_org_locked(const std::string& org) {
    if (org == account.org) return;
    const auto it = std::find_if(account.workspaces.begin(), account.workspaces.end(),
                                 [&](const auto& w) { return w.org == org; });
    if (it == account.workspaces.end()) return;
    // Has to come before account.org changes, as that is the key the old messages are stored
    // under. An org with nothing stored starts with an empty list.
    stored_messages[account.org] = std::move(account.messages);
    account.messages = std::move(stored_messages[org]);
    stored_messages.erase(org);
    account.org = org;
    account.workspace = it->name;
    account.channels = it->channels;
  }

  // --- routes ---

  struct Answer {
    // The defaults are the plain success answer, which is why post() can end with an empty
    // initializer.
    int status = 200;
    std::string body = R"({"ok":true})";
  };

  // A refusal keeps HTTP status 200; the client has to read "ok" in the body.
  static Answer refuse(std::string_view error) {
    return {200, json_line({{"ok", JsonValue::of_bool(false)}, {"error", JsonValue::of_string(error)}})};
  }

  // Holds the mutex for the whole change, so other threads see it complete or not at all. Refusals
  // return early and publish nothing; a branch that succeeds falls through to the publish at the
  // end.
  Answer post(const std::string& path, JsonRef b) {
    std::lock_guard lock(mutex);
    // A missing member and one that is not a string both read as empty text.
    auto text = [&](std::string_view key) { return std::string(b.get(key).as_string().value_or("")); };
    if (path == "/chat/auth/start") {
      if (signed_in) return refuse("Accesso già effettuato");
      auth = "code_sent";
      email = text("email");
    } else if (path == "/chat/auth/verify") {
      if (signed_in || auth != "code_sent") return refuse("Nessun codice richiesto");
      if (text("code") != scenario.code) return refuse("Codice non valido");
      signed_in = true;
      auth = "signed_in";
      account.email = email;
      if (const std::string name = text("name"); !name.empty()) account.name = name;
      // Leaves the device added next as the only current one.
      for (auto& d : account.devices) d.current = false;
      account.devices.push_back({fmt::format("dev-{}", next_id++), "Questo computer", now_ms(), true});
    } else if (path == "/chat/auth/cancel" || path == "/chat/auth/logout") {
      // The account itself is kept, so signing in again shows the same messages and devices.
      signed_in = false;
      auth = "signed_out";
      email.clear();
    } else if (!signed_in) {
      // Stands after the sign-in routes and before the rest, so while signed out even an unknown
      // path gets this refusal and not the 404.
      return refuse("Accesso richiesto");
    } else if (path == "/chat/send") {
      ChatMessage m;
      m.id = text("id");
      m.channel = text("channel");
      m.dm = b.get("dm").as_bool().value_or(false);
      if (auto to = b.get("to").as_string()) m.to = std::string(*to);
      m.text = text("text");
      if (auto r = b.get("replyTo").as_string(); r && !r->empty()) m.reply_to = std::string(*r);
      for (JsonRef e : b.get("mentions").elements())
        if (auto s = e.as_string()) m.mentions.emplace_back(*s);
      // The sender comes from the account; a user or name in the request body is ignored.
      m.user = account.user;
      m.name = account.name;
      if (m.channel.empty()) return refuse("Canale mancante");
      account.messages.push_back(stamp_locked(std::move(m)));
    } else if (path == "/chat/send-file") {
      // The path is read on the machine the fake runs on, and the file is copied before the
      // message is built.
      auto f = store_file_locked(text("path"));
      if (!f) return refuse(f.error());
      ChatMessage m;
      m.channel = text("channel");
      m.dm = b.get("dm").as_bool().value_or(false);
      if (auto to = b.get("to").as_string()) m.to = std::string(*to);
      m.text = fmt::format("Allegato: {}", f->name);
      m.file = std::move(*f);
      m.user = account.user;
      m.name = account.name;
      account.messages.push_back(stamp_locked(std::move(m)));
    } else if (path == "/chat/message") {
      const std::string id = text("id");
      auto it = std::find_if(account.messages.begin(), account.messages.end(), [&](auto& m) { return m.id == id; });
      if (it == account.messages.end()) return refuse("Messaggio non trovato");
      if (text("action") == "delete") {
        account.messages.erase(it);
      } else if (text("action") == "edit") {
        it->text = text("text");
        // An edit replaces the mentions as a whole; a request without them leaves none.
        it->mentions.clear();
        for (JsonRef e : b.get("mentions").elements())
          if (auto s = e.as_string()) it->mentions.emplace_back(*s);
        it->edited_at = now_ms();
      } else {
        return refuse("Azione sconosciuta");
      }
    } else if (path == "/chat/config") {
      // One setting is applied per request, the first present in this order: mute, org, channel,
      // name, proactiveEnabled.
      if (JsonRef mute = b.get("mute"); mute.is_object()) {
        const std::string channel(mute.get("channel").as_string().value_or(""));
        // Removed first in both cases, so muting a channel twice still lists it once.
        std::erase(account.muted_channels, channel);
        if (mute.get("muted").as_bool().value_or(false)) account.muted_channels.push_back(channel);
      } else if (auto org = b.get("org").as_string()) {
        switch_org_locked(std::string(*org));
      } else if (auto channel = b.get("channel").as_string()) {
        if (std::find(account.channels.begin(), account.channels.end(), *channel) == account.channels.end())
          account.channels.emplace_back(*channel);
      } else if (auto name = b.get("name").as_string()) {
        account.name = std::string(*name);
      } else if (auto on = b.get("proactiveEnabled").as_bool()) {
        account.proactive_enabled = *on;
      } else {
        return refuse("Impostazione sconosciuta");
      }
    } else if (path == "/chat/invite") {
      if (text("email").find('@') == std::string::npos) return refuse("Indirizzo non valido");
    } else if (path == "/chat/devices/revoke") {
      const std::string id = text("id");
      if (std::erase_if(account.devices, [&](auto& d) { return d.id == id; }) == 0)
        return refuse("Dispositivo non trovato");
    } else if (path == "/chat/proactive") {
      // Other actions are accepted and change nothing, as is a dismissal of an unknown id.
      if (text("action") == "dismiss") {
        const std::string id = text("id");
        std::erase_if(account.suggestions, [&](auto& s) { return s.id == id; });
      }
    } else {
      return {404, R"({"ok":false,"error":"Not found"})"};
    }
    // Queued before the POST is answered, so a client may see the change on its stream before it
    // gets the reply.
    publish_locked();
    return {};
  }

  void serve_events(const httplib::Request& req, httplib::Response& res, const std::optional<Fault>& fault,
                    LogEntry& entry) {
    auto stream = std::make_shared<EventStream>();
    std::string first;
    {
      // The first snapshot and the entry in the list happen under one lock; a change in between
      // would otherwise never reach this stream.
      std::lock_guard lock(mutex);
      if (fault && fault->silent) stream->silent = true;
      else first = event_text_locked();
      if (fault && fault->raw_bytes) first = *fault->raw_bytes + first;
      if (fault && fault->oversized_bytes) first = "data: " + std::string(fault->oversized_bytes, 'x') + "\n\n";
      if (fault && fault->close_mid_event) {
        // Half an event, then the end: of 200 bytes the first 100 are sent, and close makes the
        // writer stop after them.
        first = first.substr(0, first.size() / 2);
        stream->close = true;
      }
      if (!first.empty()) stream->chunks.push_back(first);
      streams.push_back(stream);
    }
    (void)req;
    const std::string type = fault && fault->content_type ? *fault->content_type : "text/event-stream; charset=utf-8";
    entry.status = res.status;
    // httplib calls the provider again and again on one worker thread. Each call waits for work,
    // and returning false ends the response.
    res.set_chunked_content_provider(
        type,
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          const bool any = stream->cv.wait_for(lock, std::chrono::seconds(15), [&] {
            return !stream->chunks.empty() || stream->close || stopping_flag.load();
          });
          if (stopping_flag.load()) return false;
          if (!stream->chunks.empty()) {
            std::string bytes;
            while (!stream->chunks.empty()) {
              bytes += stream->chunks.front();
              stream->chunks.pop_front();
            }
            // Written without the lock: publish_locked() takes it while holding the state mutex,
            // so a slow reader would otherwise stall the whole server.
            lock.unlock();
            if (!sink.write(bytes.data(), bytes.size())) return false;
            // close may have been set during the write, so it is read again under the lock.
            std::lock_guard again(stream->mutex);
            return !stream->close;
          }
          if (stream->close) return false;
          // After 15 quiet seconds a comment line goes out, which event-stream readers ignore, to
          // keep the connection in use.
          if (!any && !stream->silent) {
            lock.unlock();
            return sink.write(":\n", 2);
          }
          return true;
        },
        [this, stream](bool) {
          // Runs when httplib is done with the response, whichever side ended it.
          std::lock_guard lock(mutex);
          std::erase(streams, stream);
        });
  }

  // Atomic because the stream writers read it with only their own mutex held, where the plain
  // stopping flag is not theirs to read.
  std::atomic<bool> stopping_flag{false};

  void serve(const httplib::Request& req, httplib::Response& res) {
    LogEntry e;
    e.method = req.method;
    e.target = req.target;
    if (req.has_header("Accept")) e.accept = req.get_header_value("Accept");
    if (req.has_header("Content-Type")) e.content_type = req.get_header_value("Content-Type");
    // Only the presence of credentials is recorded, not their values.
    e.credentials = req.has_header("Authorization") || req.has_header("Cookie");
    e.body = req.body;
    e.start_ms = clock_ms();
    const std::string path = req.path;
    const auto fault = take_fault(req.method, path);
    // The arrival is already counted while the delay runs. A stop ends the delay early and the
    // request is still answered.
    if (fault && fault->delay_ms > 0) pause(fault->delay_ms);

    Answer a;
    bool events = false;
    // A fault that gives the answer stands for a refusal: nothing changes.
    const bool answered = fault && (fault->status || fault->body);
    // The event route is left out here so that it still reaches its branch: a fault status other
    // than 200 then replaces the stream with a plain answer, while a fault body alone leaves it a
    // stream.
    if (answered && !(req.method == "GET" && path == "/chat/events")) {
    } else if (req.method == "GET" && path == "/chat/state") {
      std::lock_guard lock(mutex);
      a.body = k7_json::to_json_text(k7_chat_client::chat_snapshot_to_json(view_locked()));
    } else if (req.method == "GET" && path == "/chat/events") {
      events = true;
    } else if (req.method == "POST" && path.starts_with("/chat/")) {
      auto body = k7_json::parse_json(req.body);
      if (!body || !body->is_object()) a = {400, R"({"ok":false,"error":"Corpo non valido"})"};
      else a = post(path, *body);
    } else {
      a = {404, R"({"ok":false,"error":"Not found"})"};
    }
    if (fault && fault->status) a.status = fault->status;
    if (fault && fault->body) a.body = *fault->body;
    res.status = a.status;
    // The route has already run, so with a drop alone a POST has changed the state although the
    // client gets no body.
    if (fault && fault->drop) {
      res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink&) { return false; });
    } else if (events && a.status == 200) {
      serve_events(req, res, fault, e);
    } else {
      res.set_content(a.body, fault && fault->content_type ? *fault->content_type : "application/json");
    }
    e.status = a.status;
    // Taken when the handler is finished; for an event stream that is its opening, not its end.
    e.end_ms = clock_ms();
    append_log(std::move(e));
  }

  // Kinds not listed do nothing. Messages and files publish through the helper they call, the
  // others by themselves.
  void run_step_locked(const Step& step) {
    JsonRef d = step.data;
    auto text = [&](std::string_view key, std::string_view fallback = "") {
      return std::string(d.get(key).as_string().value_or(fallback));
    };
    if (step.kind == "message") {
      std::vector<std::string> mentions;
      for (JsonRef m : d.get("mentions").elements())
        if (auto s = m.as_string()) mentions.emplace_back(*s);
      add_colleague_message_locked(text("channel", "generale"), text("text", "Ciao!"), std::move(mentions));
    } else if (step.kind == "file") {
      auto f = store_file_locked(text("path"));
      if (f) add_colleague_message_locked(text("channel", "generale"), "Allegato: " + f->name, {}, std::move(*f));
    } else if (step.kind == "suggestion") {
      k7_chat_client::ChatSuggestion s;
      // The fallback is built even when the step names an id, so a number is used up either way.
      s.id = text("id", fmt::format("sug-{}", next_id++));
      s.title = text("title");
      s.body = text("body");
      s.channel = text("channel", "progetto");
      if (auto p = d.get("proposedText").as_string()) s.proposed_text = std::string(*p);
      account.suggestions.push_back(std::move(s));
      publish_locked();
    } else if (step.kind == "presence") {
      for (auto& p : account.peers)
        if (p.user == text("user")) p.online = d.get("online").as_bool().value_or(true);
      publish_locked();
    } else if (step.kind == "connected") {
      account.connected = d.get("connected").as_bool().value_or(true);
      publish_locked();
    } else if (step.kind == "last_error") {
      if (auto s = d.get("text").as_string()) account.last_error = std::string(*s);
      else account.last_error.reset();
      publish_locked();
    } else if (step.kind == "workspace") {
      switch_org_locked(text("org"));
      publish_locked();
    } else if (step.kind == "drop_stream") {
      drop_streams_locked();
    }
  }

  // Plays the steps in order of due time, and in list order when two are due together. It keeps
  // pointers into scenario.steps, so that list must not change while the thread runs. Time is the
  // sum of planned waits, not a measurement: steps at 1000 and 3000 wait 1000 and then 2000 ms.
  void pace() {
    std::vector<std::pair<int, const Step*>> due;  // next time per step
    for (const Step& s : scenario.steps) due.emplace_back(s.at_ms, &s);
    int elapsed = 0;
    while (true) {
      auto next = std::min_element(due.begin(), due.end(), [](auto& a, auto& b) { return a.first < b.first; });
      if (next == due.end() || next->first == std::numeric_limits<int>::max()) {
        // With nothing left to play, the thread just waits for stop().
        pause(std::numeric_limits<int>::max() / 2);
        return;
      }
      if (next->first > elapsed && !pause(next->first - elapsed)) return;
      elapsed = next->first;
      const Step& step = *next->second;
      if (step.kind == "pause_ms") {
        const int ms = static_cast<int>(step.data.get("ms").as_unsigned().value_or(0));
        if (!pause(ms)) return;
        elapsed += ms;
      } else {
        // Locked only around the step, as pause() takes the mutex itself.
        std::lock_guard lock(mutex);
        run_step_locked(step);
      }
      // A step at 1000 with every_ms 500 is next due at 1500, then 2000; the largest int marks one
      // that is finished.
      next->first = step.every_ms > 0 ? next->first + step.every_ms : std::numeric_limits<int>::max();
    }
  }
};

FakeChat::FakeChat(FakeChatOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  if (impl_->opt.files.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "k7-fake-chat-XXXXXX").string();
    if (mkdtemp(tmpl.data())) {
      impl_->files = tmpl;
      impl_->own_files = true;
    }
  } else {
    impl_->files = impl_->opt.files;
    std::error_code ec;
    std::filesystem::create_directories(impl_->files, ec);
  }
  // Needs the files folder settled above, since the demo scenario is given its path.
  impl_->scenario = impl_->opt.scenario ? *impl_->opt.scenario : demo_scenario(impl_->files);
  impl_->account = impl_->scenario.account;
  impl_->faults = impl_->opt.faults;
  for (auto& [org, msgs] : impl_->scenario.other_messages) impl_->stored_messages[org] = msgs;
  // New messages continue after the highest seq in the scenario: with 3 and 7 present the next is
  // 8.
  for (const auto& m : impl_->account.messages)
    if (m.seq) impl_->next_seq = std::max(impl_->next_seq, *m.seq + 1);
  if (impl_->opt.signed_in) {
    impl_->signed_in = true;
    impl_->auth = "signed_in";
  }
}

FakeChat::~FakeChat() {
  // Comes first, so that no thread still uses the log file or the folder when they go.
  stop();
  if (impl_->log_file) std::fclose(impl_->log_file);
  if (impl_->own_files) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->files, ec);
  }
}

std::expected<int, std::string> FakeChat::start() {
  impl_->server = std::make_unique<httplib::Server>();
  auto& s = *impl_->server;
  if (!impl_->opt.log_file.empty()) {
    impl_->log_file = std::fopen(impl_->opt.log_file.c_str(), "wb");
    if (!impl_->log_file) return std::unexpected("cannot open log file " + impl_->opt.log_file);
  }
  // Each open stream occupies a worker until it ends, so the pool has to exceed the streams
  // expected at once or other requests wait.
  s.new_task_queue = [] { return new httplib::ThreadPool(24); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_timeout(60);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  // Matches line breaks too, which a dot would not. All routing is left to serve(), so unknown
  // paths are logged as well.
  const std::string any = R"([\s\S]*)";
  s.Get(any, handler);
  s.Post(any, handler);
  impl_->port = impl_->opt.port == 0 ? s.bind_to_any_port("127.0.0.1")
                                     : (s.bind_to_port("127.0.0.1", impl_->opt.port) ? impl_->opt.port : -1);
  if (impl_->port <= 0) return std::unexpected(std::string("cannot bind 127.0.0.1"));
  impl_->thread = std::thread([this] {
    impl_->server->listen_after_bind();
    impl_->listen_ended = true;
  });
  // httplib's stop() acts only on a running server, so start() returns only once it runs or
  // listening has ended.
  while (!impl_->server->is_running() && !impl_->listen_ended)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (impl_->opt.paced) impl_->pacer = std::thread([this] { impl_->pace(); });
  return impl_->port;
}

// Must not be called from a request handler or the pacer, which it joins. The destructor calls it
// again; the joinable() tests let the second call pass.
void FakeChat::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->stopping_flag = true;
    // The flag is set before the streams are woken, so a writer that wakes sees it. The lock ends
    // before the joins, because the threads need it to finish.
    impl_->drop_streams_locked();
  }
  impl_->stop_cv.notify_all();
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->pacer.joinable()) impl_->pacer.join();
}

// Returns once stop() has begun; the threads may still be ending.
void FakeChat::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->stop_cv.wait(lock, [&] { return impl_->stopping; });
}

int FakeChat::port() const { return impl_->port; }
std::string FakeChat::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::filesystem::path FakeChat::files_dir() const { return impl_->files; }

void FakeChat::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void FakeChat::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<LogEntry> FakeChat::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->entries;
}

// Includes requests still being delayed or handled, which log() does not show yet.
unsigned FakeChat::arrivals(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->route_counts.find(method + " " + path);
  return it == impl_->route_counts.end() ? 0 : it->second;
}

unsigned FakeChat::open_streams() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<unsigned>(impl_->streams.size());
}

ChatSnapshot FakeChat::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->view_locked();
}

// The callback runs with the mutex held and must not call locking FakeChat methods. The sign-in
// text is set anew from the flag, so a pending "code_sent" becomes "signed_out".
void FakeChat::edit(const std::function<void(ChatSnapshot&, bool&)>& change) {
  std::lock_guard lock(impl_->mutex);
  change(impl_->account, impl_->signed_in);
  impl_->auth = impl_->signed_in ? "signed_in" : "signed_out";
  impl_->publish_locked();
}

std::string FakeChat::colleague_message(const std::string& channel, const std::string& text,
                                        std::vector<std::string> mentions) {
  std::lock_guard lock(impl_->mutex);
  return impl_->add_colleague_message_locked(channel, text, std::move(mentions));
}

// A "pause_ms" step does nothing here; only the pacer acts on it.
void FakeChat::run_step(const Step& step) {
  std::lock_guard lock(impl_->mutex);
  impl_->run_step_locked(step);
}

void FakeChat::drop_streams() {
  std::lock_guard lock(impl_->mutex);
  impl_->drop_streams_locked();
}

}  // namespace k7_fake_chat
