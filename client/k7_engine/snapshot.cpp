/*
 * Reads session state from the engine and brings the worker's feed projection in line with it.
 * resnapshot_session is the full reload: it settles prompts of unknown admission, runs all reads
 * side by side, replaces the projection's message maps and then publishes them. refetch_message
 * does this for one message and keeps what the feed delivered ahead of the engine's copy, while
 * refresh_session updates only title, agent, model and settings. The parallel reads receive just
 * the configuration and the client, so the projection is changed only after they have been joined.
 * It must be updated before publishing, since the part publisher is given only a message id.
 */
#include "client/k7_engine/snapshot.hpp"

#include <thread>
#include <unordered_set>

#include "client/k7_engine/admission.hpp"
#include "client/k7_engine/projection.hpp"

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

std::expected<std::string, std::string> session_path(const std::string& session_id, std::string_view rest) {
  auto segment = path_segment(session_id);
  if (!segment) return std::unexpected(segment.error());
  return "/api/session/" + *segment + std::string(rest);
}

std::expected<std::vector<JsonValue>, std::string> read_history(const EngineConfig& config,
                                                                const EngineHttpClient& client,
                                                                const std::string& session_id) {
  auto first = session_path(session_id, "/message?limit=200&order=asc");
  auto next = session_path(session_id, "/message?limit=200&cursor=");
  // Checking the first path is enough: both are built from the same id, so the escaping succeeds
  // or fails for both alike.
  if (!first) return std::unexpected(first.error());
  return engine_paginate(config, *first, *next, client);
}

// A missing or non-text member gives an empty optional, which never equals a text, so such values
// simply do not match.
bool is_text(JsonRef v, std::string_view key, std::string_view want) { return v.get(key).as_string() == want; }

SessionSettingsValue settings_of(const EngineSession& s) { return {s.project_id, s.revert_message_id, s.cost}; }

// Keeps what the feed already delivered where the engine's copy of a message
// in progress lags behind.
void merge_parts(std::vector<AssistantPart>& fresh, const std::vector<AssistantPart>& previous) {
  // Tool parts are matched by call id, since they carry one; text and reasoning parts have to be
  // matched by their order further down.
  for (auto& part : fresh) {
    auto* tool = std::get_if<ToolPart>(&part);
    if (!tool) continue;
    for (const auto& old : previous) {
      auto* old_tool = std::get_if<ToolPart>(&old);
      if (!old_tool || old_tool->call->id != tool->call->id) continue;
      auto& now = tool->call->state;
      const auto& before = old_tool->call->state;
      // Values are carried over only while both copies are in the same unfinished state. Once the
      // engine reports a later state, its own data stands.
      if (now.status == ToolCallStatus::running && before.status == ToolCallStatus::running)
        now.metadata = before.metadata;
      // The input is replaced only if the fresh one is an empty text; a non-empty or structured
      // input from the engine is kept.
      if (now.status == ToolCallStatus::streaming && before.status == ToolCallStatus::streaming &&
          now.input.as_string() == std::string_view())
        now.input = before.input;
      break;
    }
  }
  // Pairs the nth part of a kind with the nth old part of that kind, ignoring other kinds in
  // between. With fresh parts "a", a tool, "" and old texts "a", "bc", the empty text has k = 1
  // and becomes "bc". k advances for parts that are kept too, or the pairing would slip.
  auto merge_kind = [&]<class Part>(auto keep_old) {
    std::vector<const Part*> olds;
    for (const auto& p : previous)
      if (auto* x = std::get_if<Part>(&p)) olds.push_back(x);
    std::size_t k = 0;
    for (auto& p : fresh) {
      auto* x = std::get_if<Part>(&p);
      if (!x) continue;
      if (keep_old(*x) && k < olds.size()) *x = *olds[k];
      ++k;
    }
  };
  merge_kind.template operator()<TextPart>([](const TextPart& t) { return t.text.empty(); });
  // An empty reasoning part that is already finished is truly empty, so it is not filled from the
  // old copy.
  merge_kind.template operator()<ReasoningPart>([](const ReasoningPart& r) { return r.text.empty() && !r.finished; });
}

}  // namespace

std::expected<EngineSession, std::string> fetch_session(const EngineConfig& config, const EngineHttpClient& client,
                                                        const std::string& session_id) {
  auto path = session_path(session_id, "");
  if (!path) return std::unexpected(path.error());
  auto answer = engine_request(config, "GET", *path, std::nullopt, client);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return decode_fetched_session(answer->get("data"), session_id);
}

SnapshotReads read_message_pages_parallel(const EngineConfig& config, const EngineHttpClient& client,
                                          const std::string& session_id) {
  // These four reads run beside the message read, which stays on the calling thread. The lambdas
  // capture by reference, so the arguments must outlive the joins below.
  ScopedRead<EngineSession> session([&] { return fetch_session(config, client, session_id); });
  ScopedRead<std::set<std::string>> active([&] { return fetch_active_sessions(config, client); });
  ScopedRead<PendingRequests> pending([&] { return fetch_pending_requests(config, client, session_id); });
  ScopedRead<std::vector<InboxItem>> inbox([&] { return fetch_session_inbox(config, client, session_id); });
  std::expected<std::vector<JsonValue>, std::string> messages =
      std::unexpected(std::string(kSnapshotThreadFailedText));
  // Exceptions stop here so that the four joins are still reached; messages then keeps the failure
  // it was initialised with.
  try {
    messages = read_history(config, client, session_id);
  } catch (...) {
    // The page read keeps its failure text.
  }
  // Braced initialisers are evaluated from left to right, so the joins happen in this order and
  // the call lasts as long as its slowest read.
  SnapshotReads out{std::move(messages), session.join(), active.join(), pending.join(), inbox.join()};
  return out;
}

void apply_session_settings(EngineWorker& w, const std::string& session_id, SessionSettingsValue settings) {
  // The projection takes a copy first, because the next line moves settings away.
  w.projection.session_settings = settings;
  send_update(w, EngineUpdate::SessionSettings{session_id, std::move(settings)});
}

std::expected<void, std::string> refresh_session(EngineWorker& w, const std::string& session_id) {
  auto session = fetch_session(w.config, w.client, session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  send_update(w, EngineUpdate::SessionTitle{session_id, session->title});
  send_update(w, EngineUpdate::SessionAgentModel{session_id, session->agent, session->model});
  // The projection holds the settings of a single session, so those of any other session must not
  // overwrite them. With no session opened the comparison is false.
  if (w.projection.opened_session == session_id) apply_session_settings(w, session_id, settings_of(*session));
  return {};
}

std::expected<void, std::string> refetch_message(EngineWorker& w, const std::string& message_id) {
  FeedProjection& p = w.projection;
  if (!p.opened_session) return std::unexpected(std::string("No opened session"));
  // Copied because the name is still needed at the end, after the projection has been changed.
  const std::string session = *p.opened_session;
  auto segment = path_segment(message_id);
  if (!segment) return std::unexpected(segment.error());
  auto path = session_path(session, "/message/" + *segment);
  if (!path) return std::unexpected(path.error());
  auto answer = engine_request(w.config, "GET", *path, std::nullopt, w.client);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  const JsonValue data = answer->share(answer->get("data"));
  auto message = decode_engine_message(data);
  if (!message) return std::unexpected(std::move(message.error()));
  if (message->id != message_id) return std::unexpected(std::string("Engine message response identity mismatch"));
  const bool assistant = message->type == MessageType::assistant;
  if (assistant && data.get("time").contains("completed")) p.completed_messages.insert(message_id);
  // Keys are ordered by message and then ordinal, so lower_bound with ordinal 0 lands on this
  // message's first entry. With (m1,0), (m1,2) and (m2,0), a refetch of m1 erases two entries and
  // stops at m2.
  for (auto it = p.streaming_texts.lower_bound(PartKey{message_id, 0});
       it != p.streaming_texts.end() && it->first == message_id;)
    it = p.streaming_texts.erase(it);
  if (assistant) {
    auto parts = decode_assistant_content(data);
    if (!parts) return std::unexpected(std::move(parts.error()));
    // Each kind counts its own ordinals, and empty parts count as well: of the texts "" and "x",
    // the second is ordinal 1.
    std::uint64_t text_ordinal = 0, reasoning_ordinal = 0;
    for (const auto& part : *parts) {
      if (auto* t = std::get_if<TextPart>(&part)) {
        // An empty text is not marked as ended, because its content may still be on the way
        // through the feed.
        if (!t->text.empty()) {
          p.text_parts[message_id][text_ordinal] = t->text;
          p.ended_texts.insert({message_id, text_ordinal});
        }
        ++text_ordinal;
      } else if (auto* r = std::get_if<ReasoningPart>(&part)) {
        if (!r->text.empty() || r->finished) p.ended_reasoning.insert({message_id, reasoning_ordinal});
        ++reasoning_ordinal;
      } else if (auto* tool = std::get_if<ToolPart>(&part)) {
        if (auto input = tool->call->state.input.as_string(); input && !input->empty())
          p.complete_tool_inputs.insert({message_id, tool->call->id});
      }
    }
    // Merging applies only to messages not known to be complete; for a completed one the engine's
    // copy is final. It comes after the loop above, so the ended and complete sets reflect what
    // the engine returned, not what is carried over.
    if (auto previous = p.message_parts.find(message_id);
        !p.completed_messages.contains(message_id) && previous != p.message_parts.end())
      merge_parts(*parts, previous->second);
    // The message text is rebuilt from the merged parts, so that the message and its parts are
    // published with the same content.
    message->text.clear();
    for (const auto& part : *parts)
      if (auto* t = std::get_if<TextPart>(&part)) message->text += t->text;
    p.message_parts.insert_or_assign(message_id, std::move(*parts));
  }
  publish_message(w, *message);
  publish_message_parts(w, message_id);
  if (auto error = data.find("error")) publish_engine_error(w, session, *error);
  return {};
}

std::expected<void, std::string> resnapshot_session(EngineWorker& w, std::string session_id) {
  const std::string& s = session_id;
  FeedProjection& p = w.projection;

  // Phase A: settle the session's prompts whose admission is unknown.
  std::vector<std::string> unknown;
  // The ids are collected first and settled later, so that w.admissions is not being iterated
  // while publish_prompt_admission runs.
  for (const auto& [key, state] : w.admissions)
    if (key.first == s && state == AdmissionState::unknown) unknown.push_back(key.second);
  if (!unknown.empty()) {
    auto inbox_path = session_path(s, "/inbox");
    if (!inbox_path) return std::unexpected(inbox_path.error());
    // The inbox is read before the history on purpose to keep: should a prompt move from inbox to
    // history between the two reads, it is still found in the history. In the opposite order it
    // could be missed in both and be rejected wrongly.
    auto inbox_answer = engine_request(w.config, "GET", *inbox_path, std::nullopt, w.client);
    if (!inbox_answer) return std::unexpected(std::move(inbox_answer.error().message));
    auto history = read_history(w.config, w.client, s);
    if (!history) return std::unexpected(std::move(history.error()));
    auto inbox_items = json_array_field(*inbox_answer, "data");
    if (!inbox_items) return std::unexpected(std::move(inbox_items.error()));
    for (const auto& prompt : unknown) {
      bool found = false;
      for (auto item : inbox_items->elements())
        found = found || (is_text(item, "id", prompt) && is_text(item, "sessionID", s) && is_text(item, "type", "user"));
      // The history was requested for this session alone, so unlike the inbox entries its messages
      // need no session check.
      for (const auto& message : *history)
        found = found || (is_text(message, "id", prompt) && is_text(message, "type", "user"));
      if (found) publish_prompt_admission(w, s, prompt, AdmissionState::admitted, std::nullopt);
      // Both lists were read whole: a prompt in neither was never stored, and
      // leaving it unknown would block the session for the rest of the run.
      else publish_prompt_admission(w, s, prompt, AdmissionState::rejected, std::string(kNotFoundAdmissionText));
    }
  }

  // Phase B: every read at once.
  SnapshotReads reads = read_message_pages_parallel(w.config, w.client, s);
  // A failed history read returns before anything is cleared, so the projection keeps its previous
  // messages.
  if (!reads.messages) return std::unexpected(std::move(reads.messages.error()));
  const auto reads_done = w.options->clock->now();
  const std::vector<JsonValue>& values = *reads.messages;

  // Phase C: rebuild the projection from the history.
  auto decoded = decode_messages(values);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::vector<EngineMessage> snapshot;
  snapshot.reserve(decoded->size());
  // insert reports true only the first time an id is seen, so ids a, b, a leave a and b, each in
  // its first version and in history order.
  std::unordered_set<std::string> seen;
  for (auto& m : *decoded)
    if (seen.insert(m.id).second) snapshot.push_back(std::move(m));
  // All of these are keyed by message id and describe the same history, so they are emptied
  // together; a leftover entry could mark a part as ended that the new history does not show as
  // such.
  p.published_messages.clear();
  for (const auto& m : snapshot) p.published_messages.emplace(m.id, m);
  p.text_parts.clear();
  p.streaming_texts.clear();
  p.message_parts.clear();
  p.ended_reasoning.clear();
  p.complete_tool_inputs.clear();
  p.ended_texts.clear();
  p.completed_messages.clear();
  for (const auto& value : values) {
    if (!is_text(value, "type", "assistant")) continue;
    auto id_read = json_str_field(value, "id");
    if (!id_read) return std::unexpected(std::move(id_read.error()));
    const std::string id(*id_read);
    auto content = json_array_field(value, "content");
    if (!content) return std::unexpected(std::move(content.error()));
    auto parts = decode_assistant_content(value);
    if (!parts) return std::unexpected(std::move(parts.error()));
    // The rules for ended reasoning and complete tool inputs are the same as in refetch_message,
    // but nothing is merged: the parts come from the history alone.
    std::uint64_t reasoning_ordinal = 0;
    for (const auto& part : *parts) {
      if (auto* tool = std::get_if<ToolPart>(&part)) {
        if (auto input = tool->call->state.input.as_string(); input && !input->empty())
          p.complete_tool_inputs.insert({id, tool->call->id});
      } else if (auto* r = std::get_if<ReasoningPart>(&part)) {
        if (!r->text.empty() || r->finished) p.ended_reasoning.insert({id, reasoning_ordinal});
        ++reasoning_ordinal;
      }
    }
    p.message_parts.insert_or_assign(id, std::move(*parts));
    if (value.get("time").contains("completed")) p.completed_messages.insert(id);
    auto texts = text_parts_by_ordinal(*content);
    if (!texts) return std::unexpected(std::move(texts.error()));
    // text_parts keeps whatever ordinals were read, while only non-empty texts count as ended.
    for (const auto& [ordinal, text] : *texts)
      if (!text.empty()) p.ended_texts.insert({id, ordinal});
    p.text_parts.insert_or_assign(id, std::move(*texts));
  }

  // Phase D: check the other reads and publish.
  if (!reads.session) return std::unexpected(std::move(reads.session.error()));
  send_update(w, EngineUpdate::SessionTitle{s, reads.session->title});
  if (!reads.active_sessions) return std::unexpected(std::move(reads.active_sessions.error()));
  if (!reads.pending) return std::unexpected(std::move(reads.pending.error()));
  w.pending_permissions = std::move(reads.pending->permissions);
  w.pending_forms = std::move(reads.pending->forms);
  if (!reads.inbox) return std::unexpected(std::move(reads.inbox.error()));
  p.inbox = std::move(*reads.inbox);
  p.opened_session = s;
  // The whole message list goes out before the parts, errors and running state, which refer to
  // messages and a session the receiver should have by then.
  send_update(w, EngineUpdate::SessionSnapshot{s, snapshot});
  publish_inbox(w);
  send_update(w, EngineUpdate::SessionAgentModel{s, reads.session->agent, reads.session->model});
  p.compaction_message.reset();
  apply_session_settings(w, s, settings_of(*reads.session));
  for (const auto& [id, parts] : p.message_parts) publish_message_parts(w, id);
  publish_pending_permissions(w);
  publish_pending_forms(w);
  for (const auto& value : values)
    if (auto error = value.find("error")) publish_engine_error(w, s, *error);
  const std::set<std::string>& active = *reads.active_sessions;
  send_update(w, EngineUpdate::SessionRunning{s, active.contains(s)});
  send_update(w, EngineUpdate::ActiveSessions{active});
  // Sent only after the full state, so a receiver that sees the feed as live already has the
  // snapshot. Every failure above returns earlier and thus leaves the reconnect count as it was.
  send_update(w, EngineUpdate::FeedLive{true});
  w.reconnect_attempts = 0;
  // Each assistant message has an entry in text_parts, even one without text, so this finds any
  // that lacks a completion time. The break limits it to one notice however many are unfinished.
  for (const auto& [id, texts] : p.text_parts) {
    if (!p.completed_messages.contains(id)) {
      publish_notice(w, kInProgressText);
      break;
    }
  }
  k7_stream_trace::stream_trace_record_resnapshot(w.options->trace.get(), "engine", "load", values.size(), reads_done);
  // Drained last, so that events which arrived during the reads are applied to the rebuilt
  // projection instead of being wiped by the clearing above.
  drain_feed(w);
  return {};
}

}  // namespace k7_engine
