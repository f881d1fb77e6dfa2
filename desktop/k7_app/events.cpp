// k7_app events: the engine-update pump and the update application.
//
// [SECTION] Pump: batch filter
// [SECTION] Pump: draining and notifications
// [SECTION] Update application: entry and session life cycle
// [SECTION] Update application: streamed session content
// [SECTION] Update application: request failures and query results
// [SECTION] Message store helpers and Leafsmith calls
// [SECTION] Mention search
#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/question_forms.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "client/k7_json/unicode.hpp"
#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/viewport_queries.hpp"

namespace k7_app {

using k7_engine::EngineCommand;
using k7_engine::EngineUpdate;

// Counts updates as they are drained, before the batch filter, so dropped and merged ones are
// included. It is a plain running total that orders no other memory, hence the relaxed addition.
std::atomic<std::uint64_t> pumped_update_count{0};

// ===========================================================================
// [SECTION] Pump: batch filter

bool is_barrier_update(const EngineUpdate& update) {
  // An update of one of these types splits a batch into independent runs. The filter forgets its
  // keys here, so nothing before a barrier is dropped because of something after it. Barriers are
  // themselves kept, so deltas on either side of one are not adjacent and do not merge.
  return std::visit(
      []<class T>(const T&) {
        return std::is_same_v<T, EngineUpdate::ContextSnapshot> || std::is_same_v<T, EngineUpdate::ProjectSwitched> ||
               std::is_same_v<T, EngineUpdate::Inbox> || std::is_same_v<T, EngineUpdate::ActiveSessions> ||
               std::is_same_v<T, EngineUpdate::FeedLive> || std::is_same_v<T, EngineUpdate::CompactionRequested> ||
               std::is_same_v<T, EngineUpdate::RequestFailed> || std::is_same_v<T, EngineUpdate::SessionList> ||
               std::is_same_v<T, EngineUpdate::SessionSnapshot> || std::is_same_v<T, EngineUpdate::FindResults> ||
               std::is_same_v<T, EngineUpdate::SearchResults> || std::is_same_v<T, EngineUpdate::Integrations> ||
               std::is_same_v<T, EngineUpdate::ConnectionResult> || std::is_same_v<T, EngineUpdate::Error>;
      },
      static_cast<const k7_engine::EngineUpdateVariant&>(update));
}

namespace {

// A supersede key: (session id, live parts or whole message, message id).
// Views into the batch's own texts: valid while the batch is not moved.
struct SupersedeKey {
  std::string_view session;
  // True for live parts and false for a whole message. One message can have both keys in the set
  // at once, and the delta rule tests them separately.
  bool projection = false;
  std::string_view message;
  bool operator==(const SupersedeKey&) const = default;
};

struct SupersedeKeyHash {
  // The constant sets the live-parts key of a message apart from its whole-message key. The sum
  // may wrap, which is harmless for an unsigned hash.
  std::size_t operator()(const SupersedeKey& k) const noexcept {
    const std::hash<std::string_view> h;
    return h(k.message) * 31u + h(k.session) + (k.projection ? 0x9e3779b9u : 0u);
  }
};

using KeySet = std::unordered_set<SupersedeKey, SupersedeKeyHash>;

}  // namespace

std::vector<EngineUpdate> coalesce_update_batch(std::vector<EngineUpdate> batch) {
  const std::size_t n = batch.size();
  // Flags run parallel to the batch. The first two passes change flags alone, because the keys are
  // views into texts that must stay in place until the merge pass moves the updates.
  std::vector<std::uint8_t> retained(n, 1);
  KeySet keys;
  keys.reserve(n);

  // Superseding pass, last to first: of several projection items (or feed
  // items) of one message between two barriers only the last survives; a
  // delta survives unless later whole-message state already covers it.
  for (std::size_t i = n; i-- > 0;) {
    const EngineUpdate& u = batch[i];
    if (is_barrier_update(u)) {
      keys.clear();
    } else if (const auto* p = std::get_if<EngineUpdate::ProjectionItem>(&u)) {
      // Walking backwards, a failed insert means a later item with the same key was already seen.
      // Example for one message: live parts P1, a reasoning delta, live parts P2. P2 takes the
      // key, the delta is covered by it, P1 fails to insert, and P2 alone remains.
      if (!keys.insert({p->session_id, true, p->message_id}).second) retained[i] = 0;
    } else if (const auto* f = std::get_if<EngineUpdate::FeedItem>(&u)) {
      if (!keys.insert({f->session_id, false, f->message.id}).second) retained[i] = 0;
    } else if (const auto* d = std::get_if<EngineUpdate::TextDelta>(&u)) {
      const SupersedeKey projection{d->session_id, true, d->message_id};
      const SupersedeKey feed{d->session_id, false, d->message_id};
      if (keys.contains(projection)) {
        // Later live parts carry reasoning and tool input whole; only the
        // message's own text may still need the delta, unless a complete
        // message follows as well.
        if (keys.contains(feed) || d->target.kind != k7_engine::DeltaTarget::Kind::Text) retained[i] = 0;
      }
      if (retained[i]) {
        // A kept delta appends to the state that came before it, so that state must survive too.
        // With P1, a text delta and P2, the delta is kept and frees the key, so P1 is kept as well
        // and the append finds the text it expects.
        keys.erase(projection);
        keys.erase(feed);
      }
    }
  }

  // First-occurrence pass: the first feed item of each message between two
  // barriers is always applied, so new messages enter the store in the order
  // the worker sent them.
  keys.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const EngineUpdate& u = batch[i];
    if (is_barrier_update(u)) {
      keys.clear();
    } else if (const auto* f = std::get_if<EngineUpdate::FeedItem>(&u)) {
      // May switch an item back on that the first pass dropped. Example: whole message F1, live
      // parts P1, a text delta, F2, P2. The first pass leaves F2 and P2; this one restores F1,
      // giving F1, F2, P2.
      if (keys.insert({f->session_id, false, f->message.id}).second) retained[i] = 1;
    }
  }
  keys = KeySet{};  // its views die with the moves below

  // Merge pass: adjacent deltas of one part become one append carrying the
  // first delta's expected lengths.
  std::vector<EngineUpdate> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!retained[i]) continue;
    if (auto* d = std::get_if<EngineUpdate::TextDelta>(&batch[i]); d && !out.empty()) {
      // Compares with the last update already output, so deltas that become neighbours because
      // something between them was dropped also merge. For example, "ab" at offset 4 followed by
      // "cd" at offset 6 becomes "abcd" at offset 4.
      if (auto* prev = std::get_if<EngineUpdate::TextDelta>(&out.back());
          prev && prev->session_id == d->session_id && prev->message_id == d->message_id &&
          prev->part_index == d->part_index && prev->target.kind == d->target.kind) {
        prev->delta += d->delta;
        continue;
      }
    }
    out.push_back(std::move(batch[i]));
  }
  return out;
}

// ===========================================================================
// [SECTION] Pump: draining and notifications

namespace {

enum class BatchEnd : std::uint8_t { Limit, Empty, Closed };

// Receives and applies updates batch by batch until the channel is empty or closed, or until the
// call's count or time limit is reached. The clock is checked between batches, so a batch once
// begun is received and applied in full even if it overruns the budget.
void drain_updates(App& app, k7_gui::GuiContext& ctx) {
  const platform::SteadyTime start = app.clock->now();
  std::size_t taken = 0;
  std::vector<EngineUpdate> batch;
  for (;;) {
    if (taken >= kPumpCallLimit || app.clock->now() - start >= app.pump_budget) {
      // Updates may still be queued, and without this request they could wait until something else
      // caused a frame.
      ctx.repaint()->request_now("engine updates waiting");
      return;
    }
    batch.clear();
    batch.reserve(kPumpBatchLimit);
    BatchEnd end = BatchEnd::Empty;
    for (;;) {
      // The second test keeps the whole call within its limit by shortening the last batch. If the
      // batch limit were 100 and the call limit 250, the batches would be 100, 100 and 50, and the
      // next turn of the outer loop would stop.
      if (batch.size() == kPumpBatchLimit || taken + batch.size() >= kPumpCallLimit) {
        end = BatchEnd::Limit;
        break;
      }
      auto next = app.update_receiver.try_recv();
      if (!next) {
        end = next.error() == platform::RecvError::Closed ? BatchEnd::Closed : BatchEnd::Empty;
        break;
      }
      batch.push_back(std::move(*next));
    }
    // Taken before the batch is moved into the filter. The limits count received updates, not the
    // fewer that may remain after filtering.
    const std::size_t size = batch.size();
    app.ui_trace.count_updates(size);
    pumped_update_count.fetch_add(size, std::memory_order_relaxed);
    for (EngineUpdate& update : coalesce_update_batch(std::move(batch))) {
      apply_engine_events(app, std::move(update));
    }
    batch = {};
    taken += size;
    if (end == BatchEnd::Limit) continue;
    // Runs after the last batch was applied, so updates sent before the channel closed still take
    // effect before the disconnect resets the state.
    if (end == BatchEnd::Closed) app.on_worker_disconnected();
    return;
  }
}

}  // namespace

// The per-frame step. Engine updates are drained first, so the notifications and attention marks
// they produce are handled in the same frame. The chat and notification parts run even when the
// engine is not ready.
void App::pump_engine_updates(k7_gui::GuiContext& ctx) {
  if (engine_ready) drain_updates(*this, ctx);

  const bool quiet = benchmark.has_value() || agent_mode;
  const bool window_in_view = k7_gui::viewport_focused_and_visible(ctx);

  // Team chat: new messages and the sent flag its job raised.
  if (!quiet) {
    const bool chat_in_view = team_chat_open && !settings_open && window_in_view;
    for (auto& [title, body] : k7_team_chat::chat_notify_new_messages(team_chat, ctx, chat_in_view)) {
      notification_queue.push_back({std::move(title), NotificationKind::NewTeamMessage, std::move(body)});
    }
    // Reads and clears the flag in one atomic step, so a flag raised by the job is announced once
    // and a raise that comes just afterwards is left for the next frame. In quiet mode the flag is
    // not touched.
    if (team_chat.sent_flag->exchange(false)) {
      notification_queue.push_back({"", NotificationKind::TeamMessageSent, ""});
    }
  }

  // The user is looking at the opened session: its attention mark goes.
  if (window_in_view && session_load.is_none() && !history_loading && !settings_open &&
      !switching_project && !quiet && opened_session) {
    // Comes after the drain, so a reply that finished in this very frame leaves no mark when the
    // user is already looking at its session.
    attention_sessions.erase({project_directory, *opened_session});
  }

  // The queue is emptied into a local first, so the loop does not walk the member while anything
  // called from it could add to it. Quiet mode still passes the events on, with the enabled
  // argument false.
  std::vector<NotificationEvent> queued = std::exchange(notification_queue, {});
  for (NotificationEvent& event : queued) {
    notifications.notify(event.kind, std::move(event.title), std::move(event.body), !quiet, window_in_view, now());
  }
}

// Reached when the update channel is closed or a command cannot be sent. Clearing `engine_ready`
// stops later frames from draining the dead channel; the failure then goes through the ordinary
// error path, which also deals with a pending prompt.
void App::on_worker_disconnected() {
  engine_ready = false;
  session_loaded = false;
  feed_connected = false;
  busy_sessions.clear();
  // Must come before the error is applied: while a switch is in flight, `apply_engine_events`
  // drops general errors, and this one would be lost.
  switching_project.reset();
  apply_engine_events(*this, EngineUpdate::Error{std::string(kWorkerDisconnectedText)});
}

// ===========================================================================
// [SECTION] Update application: entry and session life cycle

namespace {

bool for_opened(const App& app, std::string_view session_id) {
  return app.opened_session && *app.opened_session == session_id;
}

bool listed(const App& app, std::string_view session_id) {
  return std::any_of(app.session_list.begin(), app.session_list.end(),
                     [&](const auto& entry) { return entry.id == session_id; });
}

// The updates applied while a project switch is in flight.
bool applies_during_switch(const EngineUpdate& update) {
  // The switch's own success or failure has to pass, or the application would go on dropping
  // updates. Prompt admissions pass too, so a prompt already sent does not lose its outcome.
  if (std::holds_alternative<EngineUpdate::ProjectSwitched>(update)) return true;
  if (std::holds_alternative<EngineUpdate::PromptAdmission>(update)) return true;
  const auto* failed = std::get_if<EngineUpdate::RequestFailed>(&update);
  return failed && failed->kind == k7_engine::RequestFailureKind::ProjectSwitch;
}

// One overload for each kind of update, chosen by `std::visit` in `apply_engine_events`. Each
// takes its update by rvalue and may move texts and lists out of it, so a handler must do its
// comparisons before such a move.
struct Applier {
  App& app;

  bool settled() const { return app.session_load.is_none(); }
  // The gate for streamed content: the session must be the opened one and no load may be pending.
  // Content let in during a load would be mixed into messages that the awaited snapshot is about
  // to replace.
  bool opened_settled(std::string_view session_id) const { return for_opened(app, session_id) && settled(); }

  // --- projects and sessions ---

  void operator()(EngineUpdate::ProjectSwitched&& u) { app.apply_project_switched(u.directory); }

  // Takes the new list as the full truth: what is kept for sessions missing from it is removed,
  // then another session is opened if the opened one has gone or a saved selection is waiting.
  void operator()(EngineUpdate::SessionList&& u) {
    app.session_list = std::move(u.sessions);
    // These are views, so the list is stored first and the ids are taken from the stored entries
    // rather than from the moved-out update.
    std::unordered_set<std::string_view> ids;
    ids.reserve(app.session_list.size());
    for (const auto& entry : app.session_list) ids.insert(entry.id);
    const auto gone = [&](const std::string& id) { return !ids.contains(id); };

    std::erase_if(app.busy_sessions, gone);
    app.sessions_requested = false;
    app.session_list_error.reset();

    // Ids are collected as owned copies before anything is closed, because closing and erasing
    // change the containers being walked. The set also makes an id found in several places be
    // handled once.
    std::set<std::string> stale;
    for (const std::string& id : app.open_sessions.ids()) {
      if (gone(id)) stale.insert(id);
    }
    for (const auto& [id, scroll] : app.scroll_positions) {
      if (gone(id)) stale.insert(id);
    }
    const bool opened_stale = app.opened_session && gone(*app.opened_session);
    if (opened_stale) stale.insert(*app.opened_session);

    for (const std::string& id : stale) {
      app.open_sessions.close(id);
      app.timeline_view.forget_session(id);
      app.scroll_positions.erase(id);
      app.mark_dirty_if_clean();
    }
    // By now the stale tabs are closed, so the current tab, if there is one, is a session that
    // still exists. Its id is copied before the call because the reference points into the tab
    // state.
    if (opened_stale) {
      app.close_opened_session();
      if (const auto& current = app.open_sessions.current()) app.open_session(std::string(*current));
    }
    // A saved selection waits until the startup project check is over, since before that the list
    // may belong to a different project than the saved session.
    if (!app.startup_project_check && app.restore_selection) {
      if (ids.contains(*app.restore_selection)) {
        app.open_session(std::string(*app.restore_selection));
      } else {
        app.restore_selection.reset();
        app.mark_dirty_if_clean();
        app.client_state_error = "Saved session is unavailable. Its draft is retained in client state.";
        if (auto current = app.open_sessions.current()) app.open_session(std::string(*current));
      }
    }
  }

  // Renames a listed session in place. An unlisted one is added only if it is the opened session
  // or a new session is being awaited; a title for another unknown session is ignored.
  void operator()(EngineUpdate::SessionTitle&& u) {
    auto& list = app.session_list;
    for (auto& entry : list) {
      if (entry.id == u.session_id) {
        entry.title = std::move(u.title);
        return;
      }
    }
    if (!for_opened(app, u.session_id) && !app.session_load.is_new_session()) return;
    // Before the first entry with a greater id number; at the front when
    // none is greater or the new id has none.
    auto at = list.begin();
    // With entries numbered 10, 20 and 40, a new 30 goes before 40, while a new 50 finds no
    // greater number and goes to the front. Entries whose id yields no number are passed over.
    if (const auto stamp = k7_engine::session_id_timestamp(u.session_id)) {
      at = std::find_if(list.begin(), list.end(), [&](const auto& entry) {
        const auto other = k7_engine::session_id_timestamp(entry.id);
        return other && *other > *stamp;
      });
      if (at == list.end()) at = list.begin();
    }
    list.insert(at, k7_engine::SessionHeader{std::move(u.session_id), std::move(u.title)});
  }

  // Accepts the snapshot of a newly created session, of the session being opened, or a fresh one
  // of the session already open. Others, such as a late answer for a session the user has since
  // left, are ignored.
  void operator()(EngineUpdate::SessionSnapshot&& u) {
    // A create or fork takes any session but the one the worker already
    // had: a late resnapshot of that one must not open as the new session.
    const bool accepted =
        (app.session_load.is_new_session() && app.engine_session != u.session_id) ||
        app.session_load.is_opening(u.session_id) || (for_opened(app, u.session_id) && settled());
    if (!accepted) return;
    // Read before the load state is reset below, because it decides whether the waiting
    // attachments go to this session.
    const bool created = app.session_load.is_new_session();
    app.engine_session = u.session_id;
    app.opened_session = u.session_id;
    app.open_sessions.open(u.session_id);
    app.mark_dirty_if_clean();
    app.replace_messages(std::move(u.messages));
    // From here on streamed content for this session passes the gate. The history still counts as
    // loading until the feed reports live.
    app.session_load = SessionLoad::none();
    app.history_loading = true;
    app.session_loaded = false;
    app.status_text = "Loading rich history…";
    // Files dropped on the team chat while no session was open wait for the
    // session their drop created.
    if (created) {
      for (const std::string& path : std::exchange(app.new_session_attachments, {}))
        app.attach_path(u.session_id, path);
    }
    if (!listed(app, u.session_id)) app.request_project_sessions();
  }

  // The first live report after a snapshot brings the timeline up to date and ends the history
  // load. A later one, after a mere reconnect, updates the two flags and leaves the status alone.
  // When the feed drops, running reports can no longer be relied on, so the busy marks are cleared
  // and the activity is only assumed idle.
  void operator()(EngineUpdate::FeedLive&& u) {
    app.session_loaded = u.live;
    app.feed_connected = u.live;
    if (u.live) {
      if (!app.history_loading) return;
      if (app.opened_session) app.sync_opened_timeline(*app.opened_session);
      app.history_loading = false;
      app.status_text = "History loaded";
    } else {
      app.session_activity = SessionActivity::AssumedIdle;
      app.busy_sessions.clear();
      app.status_text = "Feed disconnected · backend reconnects automatically";
    }
  }

  void operator()(EngineUpdate::SessionRunning&& u) {
    if (u.running) {
      app.busy_sessions.insert(u.session_id);
    } else {
      app.busy_sessions.erase(u.session_id);
    }
    if (!for_opened(app, u.session_id)) return;
    if (u.running) {
      // Only the change to running sets the start time and writes a trace record, so repeated
      // running reports do not restart the time.
      if (app.session_activity != SessionActivity::Running) {
        app.session_running_since = app.clock->now();
        k7_diagnostics::stream_trace_record_busy("ui", "progress", u.session_id);
      }
      app.session_activity = SessionActivity::Running;
      app.session_error.reset();
      app.provisional_message_id.reset();
    } else {
      app.session_activity = SessionActivity::IdleReported;
    }
  }

  // Carries the complete set of running sessions. The opened one is first passed through the
  // single-session handler so its activity, error and start time follow the usual rules; then the
  // whole set is replaced, which ends the busy mark of sessions not named.
  void operator()(EngineUpdate::ActiveSessions&& u) {
    if (app.opened_session) {
      const bool running = u.session_ids.contains(*app.opened_session);
      (*this)(EngineUpdate::SessionRunning{*app.opened_session, running});
    }
    app.busy_sessions = TextSet(std::make_move_iterator(u.session_ids.begin()),
                                std::make_move_iterator(u.session_ids.end()));
  }

  void operator()(EngineUpdate::Notice&& u) {
    if (u.text == "session.execution.succeeded" && u.session_id) {
      // Erasing the busy mark doubles as the test: a repeated success notice finds no mark and is
      // not announced again.
      if (app.busy_sessions.erase(*u.session_id) > 0) {
        app.attention_sessions.insert({app.project_directory, *u.session_id});
        std::string body = "Chat AI";
        for (const auto& entry : app.session_list) {
          if (entry.id == *u.session_id) {
            if (!entry.title.empty()) body = entry.title;
            break;
          }
        }
        app.notification_queue.push_back({"", NotificationKind::AiReplyFinished, std::move(body)});
      }
    }
    // A notice without a session concerns everyone and is shown; one for a session that is not
    // open leaves the status line alone.
    if (!u.session_id || for_opened(app, *u.session_id)) app.status_text = std::move(u.text);
  }

  // A general failure names no request, so it ends each wait it could belong to: compaction,
  // session load and session list. The draft is kept.
  void operator()(EngineUpdate::Error&& u) {
    app.compaction_pending = false;
    // Nothing here tells whether the prompt arrived before the failure, so its outcome is marked
    // unknown rather than rejected.
    if (app.pending_prompt_text) app.admission_unknown = true;
    // Must read the request flag before it is cleared below, and copies the text because the next
    // line moves it. An earlier list error is replaced as well.
    if (app.sessions_requested || app.session_list_error) app.session_list_error = u.text;
    app.last_send_error = std::move(u.text);
    app.session_load = SessionLoad::none();
    app.sessions_requested = false;
    app.save_pending_prompt();
    app.status_text = "Request failed · draft retained";
  }

  // Reports for the opened session go to its own handling. For another session, the saved record
  // is looked up by project and session; without a record, or with a different prompt id, the
  // report changes nothing.
  void operator()(EngineUpdate::PromptAdmission&& u) {
    if (for_opened(app, u.session_id)) {
      app.apply_opened_admission(u);
      return;
    }
    auto found = app.pending_prompts.find({app.project_directory, u.session_id});
    if (found == app.pending_prompts.end()) return;
    PendingPrompt& record = found->second;
    // A record saved before its Sending report has no id yet: the first
    // report names it (never an Admitted one, as for the opened session).
    if (record.prompt_id ? *record.prompt_id != u.prompt_id : u.state == k7_engine::AdmissionState::admitted) {
      return;
    }
    record.prompt_id = u.prompt_id;
    switch (u.state) {
      case k7_engine::AdmissionState::pending:
        break;
      case k7_engine::AdmissionState::admitted: {
        app.notification_queue.push_back({"", NotificationKind::AiMessageSent, ""});
        app.take_sent_text_from_draft(u.session_id, record.text);
        // The paths are moved out first because erasing the entry destroys the record they belong
        // to; the text above is used while the record still exists.
        const std::vector<std::string> paths = std::move(record.paths);
        app.pending_prompts.erase(found);
        app.remove_sent_attachments(u.session_id, paths);
        break;
      }
      case k7_engine::AdmissionState::rejected: {
        // The sent text may have left the draft already: give it back (an
        // unknown outcome gave it back before).
        const std::string text = std::move(record.text);
        // Prevents returning the text twice. After an unknown outcome the text is back in the
        // draft and the flag is set, so a later rejection just removes the record. A rejection
        // without that step returns the text.
        const bool returned = record.admission_unknown;
        app.pending_prompts.erase(found);
        if (!returned) app.return_text_to_draft(u.session_id, text);
        break;
      }
      case k7_engine::AdmissionState::unknown:
        record.admission_unknown = true;
        app.return_text_to_draft(u.session_id, record.text);
        break;
    }
  }

  // Changes nothing, but the overload has to exist because `std::visit` needs one for each
  // alternative of the variant.
  void operator()(EngineUpdate::PromptAdmitted&&) {}

  void operator()(EngineUpdate::CompactionRequested&& u) {
    if (!for_opened(app, u.session_id) || !app.compaction_pending) return;
    app.compaction_pending = false;
    // The draft is cleared only if it is still the bare command: " /compact " is cleared, while
    // "/compact now" or text typed in the meantime stays. Requests this application is not waiting
    // for have already been turned away.
    if (auto draft = app.drafts.find(u.session_id);
        draft != app.drafts.end() && k7_json::trim_white_space(draft->second) == "/compact") {
      draft->second.clear();
      app.mark_client_state_dirty(u.session_id);
    }
    app.status_text = "Context compaction requested · runs at the next step boundary";
  }

  void operator()(EngineUpdate::InterruptResult&& u) {
    if (!for_opened(app, u.session_id)) return;
    app.interrupt_pending = false;
    app.provisional_message_id.reset();
    app.status_text = u.interrupted ? "Execution stopped" : "Stop: session already idle";
  }

  // --- streamed session content ---

  void operator()(EngineUpdate::ProjectionItem&& u) {
    if (!opened_settled(u.session_id)) return;
    // Live parts arrive whole, so they end the wait that a failed delta began, and later deltas of
    // this message may be appended again.
    app.resync_messages.erase(u.message_id);
    // Moved forward by each piece of streamed content, so the time measures from the latest
    // progress and not from the start of the run.
    app.session_running_since = app.clock->now();
    // Must come before the parts are moved into the store below.
    note_leafsmith_calls(app.leafsmith, u.parts);
    k7_diagnostics::stream_trace_record_content("ui", "progress", u.session_id, u.message_id);
    app.message_store.set_live_parts(app.live_parts, u.message_id, std::move(u.parts));
  }

  void operator()(EngineUpdate::FeedItem&& u) {
    if (!opened_settled(u.session_id)) return;
    app.session_running_since = app.clock->now();
    k7_diagnostics::stream_trace_record_message("ui", "progress", u.session_id, u.message.id);
    app.message_store.upsert_message(app.messages, std::move(u.message));
  }

  // Appends to the stored message if the delta's offsets fit what is there. If not, the message is
  // marked and its whole state requested; further deltas for it are skipped until live parts
  // arrive or the messages are replaced. The mark also keeps one gap from sending a request for
  // each later delta.
  void operator()(EngineUpdate::TextDelta&& u) {
    if (!opened_settled(u.session_id)) return;
    if (app.resync_messages.contains(u.message_id)) return;
    app.session_running_since = app.clock->now();
    k7_diagnostics::stream_trace_record_part_delta("ui", "progress", u.session_id, u.message_id, u.delta);
    if (app.message_store.append_part_delta(app.messages, app.live_parts, u.message_id, u.part_index,
                                            u.target.kind, u.target.text_offset, u.offset, u.delta)) {
      return;
    }
    // Later deltas of this message wait for its whole state, asked for
    // directly: a benchmark must not filter the repair.
    app.resync_messages.insert(u.message_id);
    if (!app.command_sender.send(EngineCommand::RefreshProjection{u.session_id, u.message_id})) {
      app.on_worker_disconnected();
    }
  }

  void operator()(EngineUpdate::Inbox&& u) {
    if (!opened_settled(u.session_id)) return;
    app.queued_items = std::move(u.items);
  }

  void operator()(EngineUpdate::PendingPermissions&& u) {
    if (!opened_settled(u.session_id)) return;
    // The reply counts as done once its permission is missing from the new list. Until then it
    // stays in flight, so an unrelated change to the list does not end the wait.
    if (app.permission_reply_in_flight &&
        std::none_of(u.permissions.begin(), u.permissions.end(),
                     [&](const auto& p) { return p.id == *app.permission_reply_in_flight; })) {
      app.permission_reply_in_flight.reset();
      app.permission_reply_error.reset();
    }
    app.pending_permissions = std::move(u.permissions);
  }

  void operator()(EngineUpdate::PendingForms&& u) {
    if (!opened_settled(u.session_id)) return;
    const auto listed_form = [&](std::string_view id) {
      return std::any_of(u.forms.begin(), u.forms.end(), [&](const auto& f) { return f.id == id; });
    };
    if (app.form_reply_in_flight && !listed_form(*app.form_reply_in_flight)) app.form_reply_in_flight.reset();
    // States are kept per project and session, so answers begun in one session survive switching
    // to another. Entries for forms no longer listed are removed, and existing ones are not reset,
    // so a repeated list does not wipe what the user has filled in.
    auto& states = app.form_states[{app.project_directory, u.session_id}];
    std::erase_if(states, [&](const auto& entry) { return !listed_form(entry.first); });
    for (const auto& form : u.forms)
      if (!states.contains(form.id)) states.emplace(form.id, initial_form_state(form));
    // Has to come last, because the lookups above read the forms from the update.
    app.pending_forms = std::move(u.forms);
  }

  // The settings are remembered for any session, open or not. For the opened one they also confirm
  // a pending change, and are copied there before the map takes the original.
  void operator()(EngineUpdate::SessionAgentModel&& u) {
    SessionSelection settings{std::move(u.agent), std::move(u.model)};
    if (for_opened(app, u.session_id)) {
      app.opened_session_settings = settings;
      app.settings_change_pending = false;
    }
    app.session_settings.insert_or_assign(std::move(u.session_id), std::move(settings));
  }

  // The context-usage measurement of the opened session.
  void operator()(EngineUpdate::SessionSettings&& u) {
    if (!opened_settled(u.session_id)) return;
    app.context_usage = std::move(u.settings);
    // Raised with each new measurement, so a reader can notice a change by comparing numbers
    // instead of contents.
    ++app.context_usage_revision;
  }

  void operator()(EngineUpdate::ContextSnapshot&& u) {
    if (!app.experimental.context_inspector || !opened_settled(u.session_id)) return;
    // The inspector applies only replies for the session it follows.
    k7_timeline::parse_context_snapshot(app.context_snapshot, u);
  }

  // --- request failures and query results ---

  void operator()(EngineUpdate::RequestFailed&& u) {
    using Kind = k7_engine::RequestFailureKind;
    // A failure aimed at a session that is not open is dropped, since the fields below describe
    // what is on screen. One without a target is applied.
    if (u.target && !for_opened(app, *u.target)) return;
    switch (u.kind) {
      case Kind::Catalog:
        app.catalog_loading = false;
        app.catalog_error = std::move(u.message);
        break;
      case Kind::Selection:
        app.settings_change_pending = false;
        app.settings_error = std::move(u.message);
        break;
      case Kind::Interrupt:
        app.interrupt_pending = false;
        app.interrupt_error = std::move(u.message);
        break;
      case Kind::Compaction:
        app.compaction_pending = false;
        app.session_error = std::move(u.message);
        app.status_text = "Compaction request failed · draft retained";
        break;
      case Kind::PermissionReply:
        app.permission_reply_in_flight.reset();
        app.permission_reply_error = std::move(u.message);
        break;
      case Kind::EngineError:
        app.provisional_message_id.reset();
        app.session_error = std::move(u.message);
        break;
      case Kind::FormReply: {
        // Clears the wait and keeps the id in one step. The message is stored with that form, so
        // it shows beside the right answers; if the form's state has gone in the meantime, the
        // message is dropped.
        const std::optional<std::string> form_id = std::exchange(app.form_reply_in_flight, std::nullopt);
        if (!form_id || !app.opened_session) break;
        auto states = app.form_states.find({app.project_directory, *app.opened_session});
        if (states == app.form_states.end()) break;
        if (auto state = states->second.find(*form_id); state != states->second.end()) {
          state->second.error = std::move(u.message);
        }
        break;
      }
      case Kind::ProjectSwitch: {
        // Clearing the switch lets ordinary updates through again. The old value tells whether the
        // failure came before the switch took effect, when the earlier project remains, or while
        // loading the project already selected.
        const bool was_switching = std::exchange(app.switching_project, std::nullopt).has_value();
        app.sessions_requested = false;
        app.catalog_loading = false;
        app.folder_error = std::move(u.message);
        app.status_text = was_switching ? "Project switch failed · current project retained"
                                        : "Project selected · loading failed; refresh project data";
        break;
      }
      case Kind::QueuedMessage:
        app.queue_error = std::move(u.message);
        break;
    }
  }

  void operator()(EngineUpdate::Catalog&& u) {
    app.agents = std::move(u.catalog.agents);
    app.models = std::move(u.catalog.models);
    app.default_model = std::move(u.catalog.default_model);
    app.catalog_loading = false;
    app.catalog_error.reset();
  }

  void operator()(EngineUpdate::Stats&& u) {
    // Compared before the directory is moved away. An answer for another directory is stored with
    // its directory but does not end the wait for the one requested.
    if (app.stats_request && *app.stats_request == u.directory) app.stats_loading = false;
    app.stats = std::make_pair(std::move(u.directory), std::move(u.result));
  }

  void operator()(EngineUpdate::Usage&& u) {
    app.usage.apply_usage(u.days, std::move(u.result), app.models, *app.clock);
  }

  // One answer can serve both the search view and the mention list. A failure is recorded for
  // mentions under its query and directory.
  void operator()(EngineUpdate::FindResults&& u) {
    if (!u.result) {
      app.mention_search.note_failure(u.query, u.directory);
      return;
    }
    // Runs while the result is intact; the loop below moves the paths out of it for the mention
    // rows.
    if (app.search.matches_find_request(u.directory, u.query)) app.search.apply_find_result(u.directory, *u.result);
    std::vector<k7_composer::MentionEntry> rows;
    rows.reserve(u.result->size());
    for (k7_engine::FindEntry& e : *u.result) rows.push_back({std::move(e.path), e.is_directory});
    app.mention_search.store_results(u.query, u.directory, std::move(rows));
  }

  void operator()(EngineUpdate::SearchResults&& u) {
    app.search.apply_grep_result(u.directory, u.search.pattern, u.search.include, u.search.literal,
                                 u.search.case_sensitive, std::move(u.result));
  }

  void operator()(EngineUpdate::Integrations&& u) { app.providers.apply_provider_list(std::move(u.result)); }

  void operator()(EngineUpdate::ConnectionResult&& u) {
    app.providers.apply_credential_result(u.integration_id, u.error);
  }
};

}  // namespace

// The single way in for both pumped updates and the application's own disconnect error. The switch
// check stands before the dispatch, so the handlers need not test for it, and updates of the
// project being left do not reach the new one.
void apply_engine_events(App& app, EngineUpdate update) {
  if (app.switching_project && !applies_during_switch(update)) {
    // A usage answer dropped here is lost: its period may load again.
    if (const auto* usage = std::get_if<EngineUpdate::Usage>(&update)) app.usage.drop_in_flight(usage->days);
    return;
  }
  std::visit(Applier{app}, static_cast<k7_engine::EngineUpdateVariant&&>(std::move(update)));
}

// ===========================================================================
// [SECTION] Message store helpers and Leafsmith calls

void App::replace_messages(std::vector<k7_engine::EngineMessage> list) {
  // Marks and provisional content refer to messages of the old list, so they go before the new
  // list is installed. A leftover resync mark would make the new messages ignore their deltas.
  resync_messages.clear();
  provisional_message_id.reset();
  provisional_message.reset();
  // Tested before the reset below, so the revision changes only if there was a measurement to
  // remove.
  if (context_usage) ++context_usage_revision;
  context_usage.reset();
  session_running_since.reset();
  message_store.replace_all(messages, live_parts, std::move(list));
}

void App::sync_opened_timeline(std::string_view session_id) {
  // A benchmark run hands the live parts only when some message has them.
  const bool pass_live =
      !benchmark || std::any_of(live_parts.begin(), live_parts.end(), [](const auto& e) { return !e.second.empty(); });
  timeline_view.sync(session_id, messages, pass_live ? &live_parts : nullptr, message_store);
}

namespace {

bool is_leafsmith_name(std::string_view name) { return name.starts_with("leafsmith"); }

// Matches a call by its own name or by a tool listed in its metadata. For example, a call with
// another name matches if its metadata holds "toolCalls" with an element whose "tool" is
// "leafsmith_run". Missing fields and values of the wrong type are skipped, not treated as errors.
bool names_leafsmith_call(const k7_engine::ToolCall& call) {
  if (is_leafsmith_name(call.name)) return true;
  const k7_json::JsonRef metadata = call.state.metadata;
  if (!metadata.is_object()) return false;
  const auto calls = metadata.find("toolCalls");
  if (!calls || !calls->is_array()) return false;
  for (const k7_json::JsonRef element : calls->elements()) {
    if (!element.is_object()) continue;
    const auto tool = element.find("tool");
    if (!tool) continue;
    if (const auto text = tool->as_string(); text && is_leafsmith_name(*text)) return true;
  }
  return false;
}

}  // namespace

// Each live-parts update brings the complete part list again, so the same call is met many times.
// The set of seen pairs turns these repeats into single events.
void note_leafsmith_calls(LeafsmithState& leafsmith, const std::vector<k7_engine::AssistantPart>& parts) {
  for (const k7_engine::AssistantPart& part : parts) {
    const auto* tool = std::get_if<k7_engine::ToolPart>(&part);
    if (!tool || tool->call.empty() || !names_leafsmith_call(*tool->call)) continue;
    const auto status = tool->call->state.status;
    const bool finished = status == k7_engine::ToolCallStatus::completed || status == k7_engine::ToolCallStatus::error;
    // The pair holds the call id and whether it has finished. A call seen running, running, then
    // completed inserts (id, false), is skipped, then inserts (id, true): one start and one
    // finish. A call first seen finished yields no start.
    if (!leafsmith.seen.insert({tool->call->id, finished}).second) continue;
    if (!finished) {
      // Stays set once a call has started while the window had focus; later starts without focus
      // do not clear it.
      leafsmith.started_while_focused |= leafsmith.window_focused;
    } else {
      // Set for failed calls too, while the flag below needs a successful one, so a reader can
      // tell an end from a success.
      leafsmith.finished = true;
      if (status == k7_engine::ToolCallStatus::completed) leafsmith.completed = true;
    }
  }
}

}  // namespace k7_app
