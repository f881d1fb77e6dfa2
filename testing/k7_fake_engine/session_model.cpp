/*
 * Keeps sessions, their histories and their pending items in memory and answers the GET reads on
 * them. Each session has two histories: `latest` takes every streamed text piece at once, while
 * `served`, which message reads return, may trail behind by a set number of pieces waiting in one
 * queue. Completing a message empties that queue first. A read first passes wait_turn, where a
 * barrier and a latency can hold it, and then builds its answer. One mutex guards the shared state
 * and is not held during the latency sleep.
 */
#include "testing/k7_fake_engine/session_model.hpp"

#include <thread>

#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_fake_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

using Members = std::vector<std::pair<std::string, JsonValue>>;

std::string data_answer(const JsonValue& data) { return k7_json::to_json_text(JsonValue::object({{"data", data}})); }

std::string not_found() {
  return k7_json::to_json_text(
      JsonValue::object({{"error", JsonValue::object({{"message", JsonValue::of_string("not found")}})}}));
}

// A copy of object `v` with member `key` set to `value` (added at the end
// when missing).
JsonValue with_member(const JsonValue& v, std::string_view key, JsonValue value) {
  // Members keep their order. The value is copied on a match, not moved, because the loop may meet
  // the same key again.
  Members members;
  bool done = false;
  for (auto m : v.members()) {
    if (m.key == key) {
      members.emplace_back(std::string(m.key), value);
      done = true;
    } else {
      members.emplace_back(std::string(m.key), v.share(m.value()));
    }
  }
  if (!done) members.emplace_back(std::string(key), std::move(value));
  return JsonValue::object(std::move(members));
}

JsonValue text_item(std::string_view text) {
  return JsonValue::object({{"type", JsonValue::of_string("text")}, {"text", JsonValue::of_string(text)}});
}

}  // namespace

// Fills the model from a scenario. Records are overwritten and the active set is replaced, but
// histories and pending lists are appended to, so loading the same scenario twice would double
// them.
void SessionModel::load(const Scenario& scenario) {
  std::lock_guard lock(mutex_);
  for (const auto& s : scenario.sessions) {
    // A session without a string id is left out.
    if (auto id = s.get("id").as_string()) sessions_[std::string(*id)].record = s;
  }
  active_ = std::set<std::string>(scenario.active_sessions.begin(), scenario.active_sessions.end());
  // The built-in conversation gives way as soon as the scenario's document has "messages" of its
  // own.
  if (scenario.name == "demo" && !scenario.document.contains("messages")) {
    auto& s = sessions_["ses_demo0001"];
    for (const char* text : {
             R"({"id":"msg_demo0001a","type":"user","text":"Where should the garden path go?","time":{"created":1700000001000}})",
             R"({"id":"msg_demo0001b","type":"assistant","time":{"created":1700000002000,"completed":1700000003000},"content":[{"type":"reasoning","text":"The gate is on the east side.","time":{"completed":1700000002500}},{"type":"text","text":"Run it from the east gate to the bench."}]})"}) {
      auto m = *k7_json::parse_json(text);
      s.served.push_back(m);
      s.latest.push_back(m);
    }
  }
  // Pending permissions, forms and queued prompts from the scenario.
  const std::pair<const char*, std::vector<JsonValue> Session::*> lists[] = {
      {"permissions", &Session::permissions}, {"forms", &Session::forms}, {"inbox", &Session::inbox}};
  // The three members have the same shape, an object from session id to an array, so one loop
  // fills them through member pointers.
  for (const auto& [key, list] : lists) {
    auto found = scenario.document.find(key);
    if (!found || !found->is_object()) continue;
    for (auto m : found->members()) {
      auto& session = sessions_[std::string(m.key)];
      for (auto e : m.value().elements()) (session.*list).push_back(scenario.document.share(e));
    }
  }
  if (auto messages = scenario.document.find("messages"); messages && messages->is_object()) {
    for (auto m : messages->members()) {
      auto& session = sessions_[std::string(m.key)];
      for (auto e : m.value().elements()) {
        // Both histories start out equal; only text appended later can set them apart.
        session.served.push_back(scenario.document.share(e));
        session.latest.push_back(scenario.document.share(e));
      }
    }
  }
}

void SessionModel::put_session(const JsonValue& session) {
  std::lock_guard lock(mutex_);
  // Only the record changes; the histories and pending items already held under this id stay.
  if (auto id = session.get("id").as_string()) sessions_[std::string(*id)].record = session;
}

std::optional<JsonValue> SessionModel::session_record(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  // An entry may exist without a record, since put_message and the other setters create it by id.
  // Until put_session supplies the record, such a session counts as unknown here, in set_title and
  // in answer.
  if (it == sessions_.end() || it->second.record.is_null()) return std::nullopt;
  return it->second.record;
}

bool SessionModel::set_title(const std::string& session_id, std::string_view title) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || it->second.record.is_null()) return false;
  it->second.record = with_member(it->second.record, "title", JsonValue::of_string(title));
  return true;
}

// Writes a whole message to both histories at once, past the lag queue. A message with the same id
// is replaced where it stands, so the order holds; otherwise it goes to the end. Two messages
// without a string id count as the same one.
void SessionModel::put_message(const std::string& session_id, const JsonValue& message) {
  std::lock_guard lock(mutex_);
  auto& s = sessions_[session_id];
  auto id = message.get("id").as_string();
  for (auto* history : {&s.served, &s.latest}) {
    bool replaced = false;
    for (auto& m : *history) {
      if (m.get("id").as_string() == id) {
        m = message;
        replaced = true;
        break;
      }
    }
    if (!replaced) history->push_back(message);
  }
}

void SessionModel::set_permissions(const std::string& session_id, std::vector<JsonValue> items) {
  std::lock_guard lock(mutex_);
  sessions_[session_id].permissions = std::move(items);
}

void SessionModel::set_forms(const std::string& session_id, std::vector<JsonValue> items) {
  std::lock_guard lock(mutex_);
  sessions_[session_id].forms = std::move(items);
}

void SessionModel::set_inbox(const std::string& session_id, std::vector<JsonValue> items) {
  std::lock_guard lock(mutex_);
  sessions_[session_id].inbox = std::move(items);
}

void SessionModel::set_active(std::set<std::string> ids) {
  std::lock_guard lock(mutex_);
  active_ = std::move(ids);
}

// Adds the text to the text item numbered `ordinal`, counting from 0 and passing over other types:
// with content [reasoning, text "Hi"], ordinal 0 and " you" give "Hi you". It takes no lock, so
// the caller must hold the mutex. When the history has no such message, nothing changes.
void SessionModel::apply_delta(std::vector<JsonValue>& history, const Delta& d) {
  for (auto& m : history) {
    if (m.get("id").as_string() != d.message) continue;
    std::vector<JsonValue> items;
    std::uint64_t seen = 0;
    bool done = false;
    auto content = m.get("content");
    for (auto item : content.elements()) {
      if (item.get("type").as_string() == "text") {
        if (seen++ == d.ordinal) {
          items.push_back(text_item(std::string(item.get("text").as_string().value_or("")) + d.text));
          done = true;
          continue;
        }
      }
      items.push_back(m.share(item));
    }
    // The item does not exist yet, and `seen` now holds the number of text items. Empty ones fill
    // the gap: with one text item and ordinal 2, an empty item is added as number 1 and the new
    // text becomes number 2.
    while (!done) {
      if (seen++ == d.ordinal) {
        items.push_back(text_item(d.text));
        done = true;
      } else {
        items.push_back(text_item(""));
      }
    }
    m = with_member(m, "content", JsonValue::array(std::move(items)));
    return;
  }
}

// Streams a piece of text into a message. `latest` has it at once; `served` gets it when enough
// later pieces have pushed it out of the queue. With a lag of 2, the third piece releases the
// first; with a lag of 0, each is served immediately.
void SessionModel::append_text(const std::string& session_id, const std::string& message_id, std::uint64_t ordinal,
                               const std::string& delta) {
  std::lock_guard lock(mutex_);
  auto& s = sessions_[session_id];
  Delta d{session_id, message_id, ordinal, delta};
  apply_delta(s.latest, d);
  lagging_.push_back(std::move(d));
  while (lagging_.size() > lag_) {
    // The queue is shared by all sessions, so the oldest piece may belong to another session than
    // the one just written and is looked up by its own id.
    apply_delta(sessions_[lagging_.front().session].served, lagging_.front());
    lagging_.pop_front();
  }
}

void SessionModel::complete_message(const std::string& session_id, const std::string& message_id,
                                    std::uint64_t completed) {
  std::lock_guard lock(mutex_);
  // Everything still queued is served before the completion time is set, so a reader who sees a
  // completed message also sees the text that was waiting for it.
  while (!lagging_.empty()) {
    apply_delta(sessions_[lagging_.front().session].served, lagging_.front());
    lagging_.pop_front();
  }
  auto& s = sessions_[session_id];
  for (auto* history : {&s.served, &s.latest}) {
    for (auto& m : *history) {
      if (m.get("id").as_string() != message_id) continue;
      auto time = m.get("time");
      // Other members of "time", such as "created", are kept; a message without a "time" object
      // gets a new one.
      JsonValue t = time.is_object() ? m.share(time) : JsonValue::object({});
      m = with_member(m, "time", with_member(t, "completed", JsonValue::of_unsigned(completed)));
    }
  }
}

void SessionModel::set_history_lag(std::size_t deltas) {
  std::lock_guard lock(mutex_);
  lag_ = deltas;
  // Lowering the lag releases the oldest pieces right away, in the order they came.
  while (lagging_.size() > lag_) {
    apply_delta(sessions_[lagging_.front().session].served, lagging_.front());
    lagging_.pop_front();
  }
}

// Joins the message's text items without a separator. It reads `latest`, so it can be ahead of
// what a message read returns at the same moment. An unknown session or message gives an empty
// string.
std::string SessionModel::text_of(const std::string& session_id, const std::string& message_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return {};
  for (const auto& m : it->second.latest) {
    if (m.get("id").as_string() != message_id) continue;
    std::string text;
    for (auto item : m.get("content").elements())
      if (item.get("type").as_string() == "text") text += item.get("text").as_string().value_or("");
    return text;
  }
  return {};
}

void SessionModel::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(mutex_);
  latency_ = latency;
}

// Makes the next `k` reads wait for one another, up to `timeout` each; 0 turns this off. The
// counters start afresh except `waiting_`, because reads already under way will still take
// themselves off it.
void SessionModel::set_barrier(std::size_t k, std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  barrier_ = k;
  barrier_timeout_ = timeout;
  arrived_ = 0;
  barrier_failed_ = false;
  max_waiting_ = 0;
}

bool SessionModel::barrier_failed() const {
  std::lock_guard lock(mutex_);
  return barrier_failed_;
}

std::size_t SessionModel::max_waiting() const {
  std::lock_guard lock(mutex_);
  return max_waiting_;
}

// Counts the read in and holds it as configured. The caller must not hold the mutex, and must
// count the read out again, which Leave does in answer.
void SessionModel::wait_turn() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  max_waiting_ = std::max(max_waiting_, waiting_);
  // The barrier works once: with 3, the first two reads block, the third releases them, and later
  // reads pass straight through until set_barrier is called again.
  if (barrier_ && arrived_ < barrier_) {
    ++arrived_;
    cv_.notify_all();
    // Waiting gives up the mutex, so other reads can arrive. A timeout is only recorded; the read
    // then goes on to its answer.
    if (!cv_.wait_for(lock, barrier_timeout_, [&] { return arrived_ >= barrier_; })) barrier_failed_ = true;
  }
  // Copied under the lock and slept without it, so that delayed reads overlap and do not queue up
  // behind one another.
  const auto latency = latency_;
  lock.unlock();
  if (latency.count() > 0) std::this_thread::sleep_for(latency);
}

// Answers a GET below /api/session with a status and a body; nullopt means the request is none of
// the routes handled here. The path pieces arrive still percent-encoded and are decoded one at a
// time, so an encoded "/" stays inside its id.
std::optional<std::pair<int, std::string>> SessionModel::answer(const std::string& method,
                                                                const std::vector<std::string>& seg,
                                                                const std::map<std::string, std::string>& query) {
  if (method != "GET" || seg.size() < 3 || seg[0] != "api" || seg[1] != "session") return std::nullopt;
  // Counts the read out on every return path. Its destructor takes the mutex, so it must be
  // declared before the lock_guard: locals go in reverse order, and the guard has then let go. The
  // other way round, the thread would lock a mutex it still holds.
  struct Leave {
    SessionModel* m;
    ~Leave() {
      std::lock_guard lock(m->mutex_);
      --m->waiting_;
    }
  };
  // Checked before the piece is read as an id, so "active" cannot name a session on this route.
  if (seg.size() == 3 && seg[2] == "active") {
    wait_turn();
    Leave leave{this};
    std::lock_guard lock(mutex_);
    Members members;
    for (const auto& id : active_)
      members.emplace_back(id, JsonValue::object({{"type", JsonValue::of_string("busy")}}));
    return std::pair{200, data_answer(JsonValue::object(std::move(members)))};
  }
  auto id = percent_decode(seg[2]);
  if (!id) return std::pair{400, not_found()};
  const bool list = seg.size() == 4 && (seg[3] == "message" || seg[3] == "permission" || seg[3] == "form" ||
                                        seg[3] == "inbox");
  const bool one = seg.size() == 5 && seg[3] == "message";
  // Decided before wait_turn, so a request for another route neither uses up a place in the
  // barrier nor waits.
  if (seg.size() != 3 && !list && !one) return std::nullopt;
  wait_turn();
  Leave leave{this};
  std::lock_guard lock(mutex_);
  // Looked up after the wait, so the answer shows changes made while the read was held.
  auto it = sessions_.find(*id);
  if (it == sessions_.end() || it->second.record.is_null()) return std::pair{404, not_found()};
  const Session& s = it->second;
  if (seg.size() == 3) return std::pair{200, data_answer(s.record)};
  if (one) {
    auto mid = percent_decode(seg[4]);
    for (const auto& m : s.served)
      if (mid && m.get("id").as_string() == *mid) return std::pair{200, data_answer(m)};
    return std::pair{404, not_found()};
  }
  auto array = [](const std::vector<JsonValue>& v) { return JsonValue::array(v); };
  if (seg[3] == "permission") return std::pair{200, data_answer(array(s.permissions))};
  if (seg[3] == "form") return std::pair{200, data_answer(array(s.forms))};
  if (seg[3] == "inbox") return std::pair{200, data_answer(array(s.inbox))};
  std::size_t limit = 200, offset = 0;
  try {
    // At least one message per page, even for limit=0; otherwise "next" would name the same offset
    // forever. Text that is not a number makes stoul throw, which ends in the 400 below.
    if (auto q = query.find("limit"); q != query.end()) limit = std::max<std::size_t>(1, std::stoul(q->second));
    if (auto q = query.find("cursor"); q != query.end()) {
      // A cursor is "m" followed by the index of the page's first message.
      if (q->second.size() < 2 || q->second[0] != 'm') return std::pair{400, not_found()};
      offset = std::stoul(q->second.substr(1));
    }
  } catch (...) {
    return std::pair{400, not_found()};
  }
  std::vector<JsonValue> page;
  for (std::size_t i = offset; i < s.served.size() && page.size() < limit; ++i) page.push_back(s.served[i]);
  const std::size_t end = offset + page.size();
  // With 450 messages and the default limit, "next" is "m200", then "m400", then null. An offset
  // past the end gives an empty page and a null "next".
  JsonValue next = end < s.served.size() ? JsonValue::of_string("m" + std::to_string(end)) : JsonValue::null();
  JsonValue prev = offset == 0 ? JsonValue::null() : JsonValue::of_string("m" + std::to_string(offset));
  return std::pair{200, k7_json::to_json_text(JsonValue::object(
                            {{"data", JsonValue::array(std::move(page))},
                             {"cursor", JsonValue::object({{"previous", prev}, {"next", next}})}}))};
}

}  // namespace k7_fake_engine
