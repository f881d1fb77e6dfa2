/*
 * Applies the engine's event feed to the worker's projection of the opened session and sends out
 * the resulting updates. drain_feed takes the inputs, sets commands aside and hands feed messages
 * to apply_feed_message, which drops those of another generation; dispatch_engine_event then picks
 * the handler by type. Text, reasoning and tool input deltas extend the stored parts and go out
 * with byte offsets, while many other events cause a refetch. Tool call events only note their
 * message in pending_refresh, so that a run of them costs one refetch. An event that fails marks
 * the feed disconnected and its error becomes a notice.
 */
#include "client/k7_engine/projection.hpp"

#include <algorithm>

#include "client/k7_engine/admission.hpp"
#include "client/k7_engine/event.hpp"
#include "client/k7_engine/pending.hpp"
#include "client/k7_engine/snapshot.hpp"

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;
using Type = EngineEventType;

namespace {

using Result = std::expected<void, std::string>;

// Leaves the enclosing function with the error of a failed expected, so that function must itself
// return an expected with a string error. The do-while makes it one statement, which lets it
// follow an if without braces.
#define K7_TRY(expr)                                             \
  do {                                                           \
    if (auto k7_r = (expr); !k7_r) return std::unexpected(std::move(k7_r.error())); \
  } while (0)

// Ordinals of a kind start at 0, so the k-th part exists exactly when this count is above k; the
// padding loops below rely on that.
template <class Part>
std::size_t count_of(const std::vector<AssistantPart>& parts) {
  return static_cast<std::size_t>(
      std::count_if(parts.begin(), parts.end(), [](const auto& p) { return std::holds_alternative<Part>(p); }));
}

// The position of the k-th part of kind Part.
template <class Part>
std::optional<std::size_t> nth_of(const std::vector<AssistantPart>& parts, std::uint64_t k) {
  // Counts parts of this kind only: in the parts text, tool, text the text ordinal 1 gives index
  // 2.
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!std::holds_alternative<Part>(parts[i])) continue;
    if (seen++ == k) return i;
  }
  return std::nullopt;
}

// The cast on the first term carries through the whole chain of additions, so large counts do not
// wrap in a 64-bit sum and make a newer usage look smaller.
unsigned __int128 token_sum(const TokenUsage& t) {
  return static_cast<unsigned __int128>(t.input) + t.output + t.reasoning + t.cache_read + t.cache_write;
}

// The tool events that are answered by a refetch. Progress and input deltas are left out because
// they are applied in place, and an unknown event name (empty optional) gives false.
bool is_tool_call_type(std::optional<Type> t) {
  return t == Type::session_tool_input_started || t == Type::session_tool_input_ended ||
         t == Type::session_tool_called || t == Type::session_tool_success || t == Type::session_tool_failed;
}

// The assistant message and the part ordinal a text or reasoning event names.
std::expected<PartKey, std::string> read_part_key(JsonRef data, OrdinalOf ordinal) {
  auto message = json_str_field(data, "assistantMessageID");
  if (!message) return std::unexpected(std::move(message.error()));
  auto k = read_event_ordinal(data, ordinal);
  if (!k) return std::unexpected(std::move(k.error()));
  return PartKey{std::string(*message), *k};
}

// Keeps three copies of a text in step: the one per ordinal in text_parts, the TextPart in
// message_parts and the joined text in published_messages. Events for a completed message are
// ignored, and so are late starts and deltas of an ended part; a repeated end is still applied.
Result apply_text(EngineWorker& w, Type type, JsonRef data) {
  FeedProjection& p = w.projection;
  auto named = read_part_key(data, OrdinalOf::text);
  if (!named) return std::unexpected(std::move(named.error()));
  const auto& [m, k] = *named;
  if (p.completed_messages.contains(m)) return {};
  const PartKey& key = *named;
  if (type != Type::session_text_ended && p.ended_texts.contains(key)) return {};

  std::optional<std::string_view> delta;
  if (type == Type::session_text_delta) {
    auto d = json_str_field(data, "delta");
    if (!d) return std::unexpected(d.error());
    delta = *d;
    // Fast path: a streaming part that is the message's last text part.
    auto tp = p.text_parts.find(m);
    auto parts = p.message_parts.find(m);
    auto published = p.published_messages.find(m);
    // Only the highest ordinal may be extended in place, because the message text is all parts
    // joined: with "ab" and "cd" published as "abcd", a delta for the first part belongs in the
    // middle and must take the slow path.
    if (p.streaming_texts.contains(key) && p.opened_session && tp != p.text_parts.end() &&
        tp->second.contains(k) && tp->second.rbegin()->first == k && parts != p.message_parts.end() &&
        published != p.published_messages.end()) {
      if (auto index = nth_of<TextPart>(parts->second, k)) {
        if (delta->empty()) return {};
        auto& part = std::get<TextPart>(parts->second[*index]);
        // Both offsets are taken before the appends and count bytes. With "ab" in an earlier part
        // and "cd" in this one, the delta goes out with part offset 2 and text offset 4.
        const std::uint64_t part_offset = part.text.size();
        const std::uint64_t text_offset = published->second.text.size();
        tp->second[k].append(*delta);
        part.text.append(*delta);
        published->second.text.append(*delta);
        send_update(w, EngineUpdate::TextDelta{DeltaTarget{DeltaTarget::Kind::Text, text_offset}, *p.opened_session,
                                               m, std::string(*delta), *index, part_offset});
        return {};
      }
    }
  }

  // Slow path: update the texts, rebuild and republish.
  auto& texts = p.text_parts[m];
  // A repeated start keeps text that has already arrived, and a delta without a start creates its
  // entry. The end event carries the whole text and overwrites what the deltas built.
  if (type == Type::session_text_started) {
    texts.try_emplace(k);
  } else if (type == Type::session_text_delta) {
    texts[k].append(*delta);
  } else {
    auto text = json_str_field(data, "text");
    if (!text) return std::unexpected(text.error());
    texts[k] = std::string(*text);
    p.ended_texts.insert(key);
  }
  // Joined in the order of the ordinals, whatever order the events came in.
  std::string full;
  for (const auto& [ordinal, t] : texts) full += t;
  // Missing text parts are appended empty until the k-th exists: with one text part and k = 2, two
  // are added. Without this the nth_of below would give nothing to dereference.
  auto& parts = p.message_parts[m];
  while (count_of<TextPart>(parts) <= k) parts.emplace_back(TextPart{});
  std::get<TextPart>(parts[*nth_of<TextPart>(parts, k)]).text = texts[k];

  EngineMessage message;
  message.id = m;
  message.type = MessageType::assistant;
  message.text = std::move(full);
  // Usage and creation time are carried over from the last published copy, since they are not read
  // from the event and publishing replaces the stored message whole.
  if (auto it = p.published_messages.find(m); it != p.published_messages.end()) {
    message.usage = it->second.usage;
    message.created = it->second.created;
  }
  publish_message(w, message);
  publish_message_parts(w, m);
  // The key is marked as streaming only after the full text and parts were published, so the
  // offsets of the fast path refer to text that has already been sent.
  if (type == Type::session_text_ended) p.streaming_texts.erase(key);
  else p.streaming_texts.insert(key);
  return {};
}

// Follows apply_text, but the text lives in the ReasoningPart alone and is not joined into the
// message text. For that reason any unfinished part can take a delta in place, not just the last
// one.
Result apply_reasoning(EngineWorker& w, Type type, JsonRef data) {
  FeedProjection& p = w.projection;
  auto named = read_part_key(data, OrdinalOf::reasoning);
  if (!named) return std::unexpected(std::move(named.error()));
  const auto& [m, k] = *named;
  if (p.completed_messages.contains(m)) return {};
  const PartKey& key = *named;
  if (type != Type::session_reasoning_ended && p.ended_reasoning.contains(key)) return {};
  auto& parts = p.message_parts[m];

  if (type == Type::session_reasoning_delta) {
    if (auto index = nth_of<ReasoningPart>(parts, k); index && !std::get<ReasoningPart>(parts[*index]).finished) {
      auto delta = json_str_field(data, "delta");
      if (!delta) return std::unexpected(delta.error());
      if (delta->empty()) return {};
      auto& part = std::get<ReasoningPart>(parts[*index]);
      const std::uint64_t offset = part.text.size();
      part.text.append(*delta);
      auto session = read_event_session_id(data);
      if (!session) return std::unexpected(session.error());
      // The target's own offset stays 0, as there is no joined text to point into; the position
      // within the part is the last value.
      send_update(w, EngineUpdate::TextDelta{DeltaTarget{DeltaTarget::Kind::Reasoning, 0}, std::string(*session), m,
                                             std::string(*delta), *index, offset});
      return {};
    }
  }
  while (count_of<ReasoningPart>(parts) <= k) parts.emplace_back(ReasoningPart{});
  auto index = nth_of<ReasoningPart>(parts, k);
  if (!index) return std::unexpected(std::string(kMissingReasoningText));
  auto& part = std::get<ReasoningPart>(parts[*index]);
  if (type == Type::session_reasoning_delta) {
    auto delta = json_str_field(data, "delta");
    if (!delta) return std::unexpected(delta.error());
    part.text.append(*delta);
  } else if (type == Type::session_reasoning_ended) {
    auto text = json_str_field(data, "text");
    if (!text) return std::unexpected(text.error());
    part.text = std::string(*text);
    part.finished = true;
    // From here on a late start or delta for this part is dropped by the check near the top, while
    // another end event still replaces the text.
    p.ended_reasoning.insert(key);
  }
  publish_message_parts(w, m);
  return {};
}

// Tool call events change no part here; they only name the message to refetch. Further ones for
// the same message are absorbed, and one for a different message first runs the waiting refetch:
// called and success for A, then called for B, refetch A once and leave B waiting.
Result apply_tool(EngineWorker& w, Type type, const JsonValue& event, JsonRef data) {
  FeedProjection& p = w.projection;
  auto m_read = json_str_field(data, "assistantMessageID");
  if (!m_read) return std::unexpected(m_read.error());
  const std::string m(*m_read);
  if (is_tool_call_type(type)) {
    if (p.pending_refresh == m) return {};
    K7_TRY(take_pending_refresh(w));
    p.pending_refresh = m;
    return {};
  }
  auto id = json_str_field(data, "id");
  if (!id) return std::unexpected(id.error());
  auto parts = p.message_parts.find(m);
  // Progress for a message or call that the projection does not hold is dropped without an error.
  // dispatch_engine_event has run any waiting refetch by now, so the lookup sees its result.
  if (parts == p.message_parts.end()) return {};
  auto index = find_tool_part(parts->second, *id);
  if (!index) return {};
  ToolCall& call = *std::get<ToolPart>(parts->second[*index]).call;
  if (type == Type::session_tool_progress) {
    auto metadata = data.find("metadata");
    // Shared from the event because a JsonRef only borrows, while the call keeps its metadata
    // after the event is gone. Progress without metadata resets the earlier value to null.
    call.state.metadata = metadata ? event.share(*metadata) : JsonValue::null();
    publish_message_parts(w, m);
  }
  return {};
}

// Removes every inbox item with `id`; true when one was there.
bool remove_inbox_item(FeedProjection& p, std::string_view id) {
  auto before = p.inbox.size();
  std::erase_if(p.inbox, [&](const InboxItem& i) { return i.id == id; });
  return p.inbox.size() != before;
}

// Session and prompt id must both match an entry of w.admissions; an inbox event for another
// prompt changes no admission.
void admit_if_known(EngineWorker& w, std::string_view session, std::string_view prompt) {
  std::pair<std::string, std::string> key{std::string(session), std::string(prompt)};
  if (w.admissions.contains(key)) publish_prompt_admission(w, key.first, key.second, AdmissionState::admitted, std::nullopt);
}

// Handles the four inbox events. The list keeps the order of arrival, holds an enqueued id once,
// and is published whole after a change.
Result apply_inbox(EngineWorker& w, Type type, JsonRef data) {
  FeedProjection& p = w.projection;
  if (type == Type::session_inbox_enqueued) {
    auto s = json_str_field(data, "sessionID");
    if (!s) return std::unexpected(s.error());
    auto i = json_str_field(data, "inboxID");
    if (!i) return std::unexpected(i.error());
    // Reported before the item is decoded, so the admission goes out even when the item is invalid
    // or is one the inbox does not keep.
    admit_if_known(w, *s, *i);
    auto item = read_event_inbox_item(data);
    if (!item) return std::unexpected(item.error());
    // An id that is already listed keeps its first item and its place, and nothing is published.
    if (*item && std::none_of(p.inbox.begin(), p.inbox.end(), [&](const InboxItem& x) { return x.id == (**item).id; })) {
      p.inbox.push_back(std::move(**item));
      publish_inbox(w);
    }
    return {};
  }
  auto i_read = json_str_field(data, "inboxID");
  if (!i_read) return std::unexpected(i_read.error());
  const std::string i(*i_read);
  if (type == Type::session_inbox_delivered) {
    // Fetched before the item leaves the inbox. If this fails, the item is still listed and no
    // admission has been reported.
    K7_TRY(refetch_message(w, i));
    if (remove_inbox_item(p, i)) publish_inbox(w);
    auto s = json_str_field(data, "sessionID");
    if (!s) return std::unexpected(s.error());
    admit_if_known(w, *s, i);
    return {};
  }
  if (type == Type::session_inbox_cancelled) {
    if (remove_inbox_item(p, i)) publish_inbox(w);
    return {};
  }
  // Only a changed delivery is left at this point. An id that is not in the inbox is ignored, but
  // its delivery must still be readable.
  auto delivery = read_event_delivery(data);
  if (!delivery) return std::unexpected(delivery.error());
  for (auto& item : p.inbox) {
    if (item.id != i) continue;
    item.delivery = *delivery;
    publish_inbox(w);
    break;
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Publishing

void publish_notice(EngineWorker& w, std::string_view text) { publish_notice_owned(w, std::string(text)); }

// Redacts the configured password, so callers can hand in raw error texts. The session is optional
// here: a notice goes out also when none is open.
void publish_notice_owned(EngineWorker& w, std::string text) {
  send_update(w, EngineUpdate::Notice{redact_password(text, w.config.password), w.projection.opened_session});
}

// Drops a message equal to the last one published under its id, so a refetch that brings nothing
// new sends nothing. published_messages must therefore mirror what was sent; apply_text extends it
// in place together with each text delta.
void publish_message(EngineWorker& w, const EngineMessage& message) {
  FeedProjection& p = w.projection;
  if (!p.opened_session) return;
  auto it = p.published_messages.find(message.id);
  if (it != p.published_messages.end() && it->second == message) return;
  p.published_messages.insert_or_assign(message.id, message);
  send_update(w, EngineUpdate::FeedItem{*p.opened_session, message});
}

void publish_inbox(EngineWorker& w) {
  if (!w.projection.opened_session) return;
  send_update(w, EngineUpdate::Inbox{*w.projection.opened_session, w.projection.inbox});
}

void publish_engine_error(EngineWorker& w, const std::string& session_id, JsonRef error) {
  send_update(w, EngineUpdate::RequestFailed{redact_password(decode_engine_error(error), w.config.password),
                                             session_id, RequestFailureKind::EngineError});
}

// Unlike publish_message this does not compare: the full list of parts is sent on each call, even
// when it is unchanged.
void publish_message_parts(EngineWorker& w, const std::string& message_id) {
  FeedProjection& p = w.projection;
  if (!p.opened_session) return;
  auto it = p.message_parts.find(message_id);
  if (it == p.message_parts.end()) return;
  send_update(w, EngineUpdate::ProjectionItem{*p.opened_session, message_id, it->second});
}

void report_connection_result(EngineWorker& w, std::string integration_id,
                              const std::expected<void, std::string>& result) {
  std::optional<std::string> error;
  if (!result) error = redact_password(result.error(), w.config.password);
  send_update(w, EngineUpdate::ConnectionResult{std::move(integration_id), std::move(error)});
  // Queued for later instead of run here, and queued after a failed connection as well as a
  // successful one.
  w.deferred.emplace_back(EngineCommand::LoadIntegrations{});
  w.deferred.emplace_back(EngineCommand::LoadCatalog{});
}

// The result is the position among all parts, not among the tool parts; tool input deltas are sent
// with this index.
std::optional<std::size_t> find_tool_part(const std::vector<AssistantPart>& parts, std::string_view call_id) {
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (auto* t = std::get_if<ToolPart>(&parts[i]); t && t->call->id == call_id) return i;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Refresh and drain

std::expected<void, std::string> take_pending_refresh(EngineWorker& w) {
  // A moved-from optional still counts as holding a value, hence the explicit reset. Clearing
  // before the refetch also means that a failed one is not tried again from this mark.
  auto id = std::move(w.projection.pending_refresh);
  w.projection.pending_refresh.reset();
  if (!id) return {};
  return refetch_message(w, *id);
}

// For the end of a drain, where no caller takes the error: a failed refetch is treated like a
// failed event.
void flush_pending_refresh(EngineWorker& w) {
  if (auto r = take_pending_refresh(w); !r) {
    mark_feed_disconnected(w, std::string(kProjectionFailedText));
    publish_notice_owned(w, std::move(r.error()));
  }
}

// Stops after 256 inputs, on an empty queue or on shutdown, so a busy feed cannot hold the worker
// in this loop. Commands move to deferred in their order of arrival and are not run between
// events.
void drain_feed(EngineWorker& w) {
  for (int n = 0; n < 256 && !w.client.shut_down(); ++n) {
    auto got = w.inputs.try_recv();
    if (!got) break;
    if (auto* command = std::get_if<EngineCommand>(&*got)) {
      w.deferred.push_back(std::move(*command));
      continue;
    }
    auto& message = std::get<FeedMessage>(*got);
    // Released for each event taken, before it is applied, so events that apply_feed_message drops
    // give their token back too.
    if (std::holds_alternative<FeedMessage::Event>(message.what)) w.tokens->release();
    apply_feed_message(w, message);
  }
  // Tool call events at the end of the batch have no later event to trigger their refetch, so it
  // is run here.
  flush_pending_refresh(w);
}

void apply_feed_message(EngineWorker& w, const FeedMessage& message) {
  if (auto* ended = std::get_if<FeedMessage::Ended>(&message.what)) {
    // The end of an earlier connection must not mark the current one as lost.
    if (message.generation == w.feed_generation) mark_feed_disconnected(w, ended->reason);
    return;
  }
  // Events of another generation, and those still queued once the feed is no longer live, are
  // neither traced nor applied.
  if (message.generation != w.feed_generation || !w.feed_live) return;
  const auto& event = std::get<FeedMessage::Event>(message.what).value;
  k7_stream_trace::stream_trace_record_event(w.options->trace.get(), "applied", event, message.generation);
  if (auto r = dispatch_engine_event(w, event); !r) {
    mark_feed_disconnected(w, std::string(kProjectionFailedText));
    publish_notice_owned(w, std::move(r.error()));
  }
}

// ---------------------------------------------------------------------------
// Dispatch

std::expected<void, std::string> dispatch_engine_event(EngineWorker& w, const JsonValue& event) {
  FeedProjection& p = w.projection;
  auto type_read = read_event_type(event);
  if (!type_read) return std::unexpected(type_read.error());
  const std::string type_name(*type_read);
  const auto known = event_type_from_name(type_name);
  // Known events without data end here. Apart from server_connected they only mark the catalog
  // stale, and a waiting refetch stays waiting.
  if (known && !event_needs_data(known)) {
    if (*known != Type::server_connected) w.catalog_stale = true;
    return {};
  }
  // Settles the waiting refetch first, so the event is applied to refreshed parts. The session is
  // checked further down, so an event of another session or with an unknown name does this too.
  if (!is_tool_call_type(known)) K7_TRY(take_pending_refresh(w));
  auto data_read = read_event_data(event);
  if (!data_read) return std::unexpected(data_read.error());
  const JsonRef data = *data_read;
  // Decoded only as a check: an invalid form fails the event whichever session it names. The form
  // itself is read again with the pending lists.
  if (known == Type::form_created) {
    if (auto f = read_event_form(data); !f) return std::unexpected(f.error());
  }
  // The running state is reported for other sessions too, so this stands before the check for the
  // opened one. Only the started event gives true; the other execution events give false.
  if (known && is_execution_event(*known)) {
    auto sid = read_event_session_id(data);
    if (!sid) return std::unexpected(sid.error());
    if (*known == Type::session_execution_succeeded)
      send_update(w, EngineUpdate::Notice{type_name, std::string(*sid)});
    send_update(w, EngineUpdate::SessionRunning{std::string(*sid), *known == Type::session_execution_started});
  }
  if (!p.opened_session || !event_for_session(data, *p.opened_session)) return {};
  // A copy, so the id stays valid while a handler changes the projection.
  const std::string session = *p.opened_session;
  if (!known) {
    publish_notice(w, type_name);
    return {};
  }
  const Type type = *known;
  auto notice = [&] { publish_notice(w, type_name); };
  // An event that announces no message is a success without a refetch.
  auto refetch_announced = [&]() -> Result {
    auto id = read_announced_message_id(event, data, type);
    if (!id) return std::unexpected(id.error());
    if (*id) K7_TRY(refetch_message(w, **id));
    return {};
  };
  switch (type) {
    case Type::permission_asked:
    case Type::permission_replied:
    case Type::form_created:
    case Type::form_replied:
    case Type::form_cancelled:
      // Both lists are read again instead of being patched, so these five events need no handling
      // of their own.
      return snapshot_pending_requests(w, session);
    case Type::session_renamed: {
      auto title = json_str_field(data, "title");
      if (!title) return std::unexpected(title.error());
      send_update(w, EngineUpdate::SessionTitle{session, std::string(*title)});
      return {};
    }
    case Type::session_agent_selected:
    case Type::session_model_selected:
      return refresh_session(w, session);
    case Type::session_usage_updated: {
      auto usage = read_event_usage(data);
      if (!p.session_settings || !usage) return {};
      const MessageCost stored = p.session_settings->cost.value_or(MessageCost{});
      // Usage only moves up. With 1000 tokens at cost 2 stored, a report of 900 tokens is ignored,
      // and so is one of 1200 tokens at cost 1; 1200 tokens at cost 2 are applied. An identical
      // report changes nothing.
      if (token_sum(usage->tokens) < token_sum(stored.tokens) || usage->cost < stored.cost || *usage == stored)
        return {};
      SessionSettingsValue settings = *p.session_settings;
      settings.cost = *usage;
      apply_session_settings(w, session, std::move(settings));
      return {};
    }
    case Type::session_revert_staged:
    case Type::session_revert_cleared:
      if (p.session_settings) {
        SessionSettingsValue settings = *p.session_settings;
        auto revert = read_event_revert_message_id(data);
        // Staged and cleared share this code: an event without a message id empties the stored
        // one.
        settings.revert_message_id = revert ? std::optional<std::string>(std::string(*revert)) : std::nullopt;
        apply_session_settings(w, session, std::move(settings));
      }
      notice();
      return {};
    case Type::session_revert_committed:
      return resnapshot_session(w, session);
    case Type::session_synthetic:
    case Type::session_shell_started:
    case Type::session_skill_activated:
    case Type::session_instructions_updated:
      K7_TRY(refetch_announced());
      notice();
      return {};
    case Type::session_compaction_started: {
      auto id = read_announced_message_id(event, data, type);
      if (!id) return std::unexpected(id.error());
      if (*id) {
        // Kept for the ended or failed event, whose handler refetches this message and reads no id
        // from its own data.
        p.compaction_message = **id;
        K7_TRY(refetch_message(w, **id));
      }
      notice();
      return {};
    }
    case Type::session_compaction_ended:
    case Type::session_compaction_failed: {
      // Taken and cleared before the refetch, so a second end event finds nothing to fetch.
      auto id = std::move(p.compaction_message);
      p.compaction_message.reset();
      if (id) K7_TRY(refetch_message(w, *id));
      if (type == Type::session_compaction_failed) publish_engine_error(w, session, data.get("error"));
      notice();
      return {};
    }
    case Type::session_execution_failed:
      notice();
      publish_engine_error(w, session, data.get("error"));
      return {};
    case Type::session_execution_started:
    case Type::session_execution_succeeded:
    case Type::session_execution_interrupted:
      notice();
      return {};
    case Type::session_step_started: {
      auto m = json_str_field(data, "assistantMessageID");
      if (!m) return std::unexpected(m.error());
      // Gives the feed an entry before the first text arrives. The check keeps a repeated start
      // from replacing a message that already has content with an empty one.
      if (!p.published_messages.contains(*m)) {
        EngineMessage empty;
        empty.id = std::string(*m);
        empty.type = MessageType::assistant;
        publish_message(w, empty);
      }
      notice();
      return {};
    }
    case Type::session_step_ended:
    case Type::session_step_failed: {
      auto m = json_str_field(data, "assistantMessageID");
      if (!m) return std::unexpected(m.error());
      // The notice follows only a refetch that succeeded.
      K7_TRY(refetch_message(w, std::string(*m)));
      notice();
      return {};
    }
    case Type::session_text_started:
    case Type::session_text_delta:
    case Type::session_text_ended:
      return apply_text(w, type, data);
    case Type::session_reasoning_started:
    case Type::session_reasoning_delta:
    case Type::session_reasoning_ended:
      return apply_reasoning(w, type, data);
    case Type::session_tool_input_started:
    case Type::session_tool_input_ended:
    case Type::session_tool_called:
    case Type::session_tool_success:
    case Type::session_tool_failed:
    case Type::session_tool_progress:
      return apply_tool(w, type, event, data);
    case Type::session_tool_input_delta: {
      auto m_read = json_str_field(data, "assistantMessageID");
      if (!m_read) return std::unexpected(m_read.error());
      const std::string m(*m_read);
      auto id = json_str_field(data, "id");
      if (!id) return std::unexpected(id.error());
      auto parts = p.message_parts.find(m);
      if (parts == p.message_parts.end()) return {};
      auto index = find_tool_part(parts->second, *id);
      if (!index) return {};
      // Once the input is recorded as complete, a late delta would append to finished text, so it
      // is dropped.
      if (p.complete_tool_inputs.contains(ToolKey{m, std::string(*id)})) return {};
      auto delta = json_str_field(data, "delta");
      if (!delta) return std::unexpected(delta.error());
      ToolCall& call = *std::get<ToolPart>(parts->second[*index]).call;
      // The input is a text only while the call streams; a delta for a
      // running or finished call must not replace its input object.
      if (call.state.status != ToolCallStatus::streaming) return {};
      auto current = call.state.input.as_string();
      if (!current) {
        // The first delta turns an input that is not yet a text into one and publishes the parts
        // whole; later deltas then have a text to extend by offset.
        call.state.input = JsonValue::of_string(*delta);
        publish_message_parts(w, m);
        return {};
      }
      if (delta->empty()) return {};
      // current points into the input that is replaced below, so its size and a copy are taken
      // first. An input of 4 bytes and a delta of 3 send offset 4 and leave 7 bytes stored.
      const std::uint64_t offset = current->size();
      std::string joined(*current);
      joined.append(*delta);
      call.state.input = JsonValue::of_string(joined);
      auto sid = read_event_session_id(data);
      if (!sid) return std::unexpected(sid.error());
      send_update(w, EngineUpdate::TextDelta{DeltaTarget{DeltaTarget::Kind::ToolInput, 0}, std::string(*sid), m,
                                             std::string(*delta), *index, offset});
      return {};
    }
    case Type::session_inbox_enqueued:
    case Type::session_inbox_delivered:
    case Type::session_inbox_cancelled:
    case Type::session_inbox_delivery_changed:
      return apply_inbox(w, type, data);
    // Listed so that these types do not fall through to the notice below.
    case Type::server_connected:
    case Type::provider_updated:
    case Type::model_updated:
    case Type::credential_updated:
    case Type::credential_switched:
    case Type::integration_updated:
      return {};
  }
  // A known type without a case above is shown by its name, as an unknown one is.
  notice();
  return {};
}

}  // namespace k7_engine
