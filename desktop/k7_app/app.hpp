// App: the desktop program's state record. The UI thread owns it alone: the
// window road holds it from create_app until the window closes and calls the
// window callbacks (callbacks.hpp) on it every frame; the headless road owns
// it directly. Background threads never touch it: they hand results back
// through channels that the App polls.
//
//   auto app = create_app(ctx, std::move(start));     // fonts, palette, engine threads, client state
//   shell.step(frame, app->clear_color(ctx));          // every frame: logic, update (app_layout)
//   app.reset();                                       // workspace stored, Shutdown sent
//
// The fields are grouped by the part of the program that owns them; each
// group names the file pair that changes it. Initial values are the ones
// written here; App's constructor starts no thread and sends nothing.
//
// Destruction (see ~App): the view state is stashed, the workspace stored
// unless a benchmark runs or the client state failed to load, Shutdown is
// sent on the command channel directly, then the members go in reverse
// order of declaration: the two channel ends first (they are declared last),
// the client state store after the components (declared first), so its
// writer has put the last snapshot on disk when the destruction returns.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "client/k7_engine/repaint.hpp"
#include "client/k7_engine/request.hpp"
#include "client/k7_experimental/experimental.hpp"
#include "client/k7_navigation/open_sessions.hpp"
#include "client/k7_state/client_state.hpp"
#include "client/k7_state/store.hpp"
#include "client/k7_usage/usage.hpp"
#include "desktop/k7_activity/activity.hpp"
#include "desktop/k7_app/app_types.hpp"
#include "desktop/k7_app/attach_dialog.hpp"
#include "desktop/k7_app/context_indicator.hpp"
#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/views.hpp"
#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"
#include "desktop/k7_diagnostics/diagnostics.hpp"
#include "desktop/k7_files/files.hpp"
#include "desktop/k7_search/search_state.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "desktop/k7_terminal/terminals.hpp"
#include "desktop/k7_timeline/context_inspector.hpp"
#include "desktop/k7_timeline/message_store.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "desktop/k7_notifications/notifications.hpp"
#include "desktop/k7_providers/connections.hpp"
#include "desktop/k7_updates/updates.hpp"
#include "gui/k7_gui/context.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"

namespace k7_app {

using Instant = platform::SteadyTime;
using k7_engine::EngineCommand;
using k7_engine::EngineUpdate;
// Ordered byte by byte.
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;
using TextSet = std::set<std::string, std::less<>>;
// (project directory, session id).
using SessionKey = std::pair<std::string, std::string>;

// The engine connection settings from the command line (one record with the
// engine threads' configuration).
using EngineArgs = k7_engine::EngineConfig;

// The settings pages the main window opens on.
inline constexpr std::uint8_t kProvidersPage = 0;
inline constexpr std::uint8_t kUsagePage = 4;

struct App {
  App(platform::Sender<EngineCommand> commands, platform::Receiver<EngineUpdate> updates,
      std::string project_directory);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // =========================================================================
  // Client state and settings (persistence.*). Declared first so that the
  // store is destroyed after everything else (its drop joins the writer).
  std::unique_ptr<k7_state::ClientStateStore> client_state;  // absent: state lives in memory
  bool client_state_failed = false;
  std::optional<std::string> client_state_error;
  // The store's last save outcome (error text), shown by the main window.
  std::optional<std::string> client_state_notice;
  TextSet touched_sessions;
  k7_state::ProjectMap memory_workspaces;
  k7_state::ScrollMap scroll_positions;
  std::optional<Instant> dirty_since;
  k7_state::Mode appearance_mode = k7_state::Mode::dark;
  k7_state::Preset appearance_preset = k7_state::Preset::quill_marsh;
  k7_experimental::ExperimentalFlags experimental;
  std::optional<std::filesystem::path> experimental_path;
  k7_notifications::Notifications notifications;

  // =========================================================================
  // Components owned by the App (each its own module).
  k7_timeline::TimelineView timeline_view;
  k7_team_chat::TeamChat team_chat;
  k7_files::FilesPanel files;
  k7_search::SearchState search;
  k7_providers::ConnectionsState providers;
  k7_updates::Updater updater = k7_updates::Updater::create();
  // Why the last update restart did not happen (its marker could not be
  // written); a danger banner until dismissed.
  std::optional<std::string> update_error;
  k7_terminal::Terminals terminals;
  k7_activity::ActivityIndicator activity;
  k7_diagnostics::UiTrace ui_trace;
  std::optional<k7_diagnostics::FrameTrace> frame_trace;
  std::optional<k7_diagnostics::MemoryTrace> memory_trace;
  k7_diagnostics::SubmissionTracker submissions;
  std::optional<k7_diagnostics::Benchmark> benchmark;
  MetalPresentation metal_presentation = MetalPresentation::Default;
  std::uint32_t frame_latency = 2;  // QUILLMARSH_FRAME_LATENCY, kept for the traces
  bool agent_mode = false;  // headless: no desktop notifications, headless rich copy

  // Every "now" of the App (steady); tests inject a platform::FakeClock.
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  Instant now() const { return clock->now(); }

  // =========================================================================
  // Engine link and request bookkeeping (actions.*, events.*).
  bool engine_ready = true;
  std::chrono::nanoseconds pump_budget = std::chrono::milliseconds(4);
  bool sessions_requested = false;
  // Why the project's session list could not be read (the failure of the
  // last LoadProject, and of what failed after it while the list stays
  // unread); shown with "Retry" where the list would be.
  std::optional<std::string> session_list_error;
  bool catalog_loading = false;
  std::optional<std::string> catalog_error;
  TextSet busy_sessions;
  std::vector<NotificationEvent> notification_queue;
  std::set<SessionKey> attention_sessions;
  TextSet resync_messages;
  std::optional<std::pair<std::string, std::expected<k7_engine::StatsSummary, std::string>>> stats;
  std::optional<std::string> stats_request;
  bool stats_loading = false;
  // The opened session's context usage (the engine's session settings:
  // project, revert point, cost) as the composer shows it; the revision
  // counts its changes.
  std::optional<k7_engine::SessionSettingsValue> context_usage;
  std::uint64_t context_usage_revision = 0;
  // The context indicator's marks (context_indicator.*).
  StatsRequestMarks stats_marks;
  std::optional<ContextEstimateCache> context_estimate;
  // The context inspector: the session it follows, whether an enabling
  // InspectContext awaits its reply, the window's open flag and the capture.
  k7_timeline::ContextInspector context_snapshot;
  std::map<SessionKey, TextMap<FormState>> form_states;
  // The usage page's periods, loads and cached answers (settings.*).
  k7_usage::UsageState usage;

  // =========================================================================
  // Project, sessions and the opened session (actions.*, persistence.*).
  std::string project_directory;
  std::optional<std::string> switching_project;
  bool startup_project_check = false;
  k7_activity::FolderJob folder_job;
  std::optional<std::string> folder_error;
  // Runs the folder dialog program on the job's thread; empty: zenity.
  k7_activity::FolderDialog folder_dialog;
  DeferredAction deferred_action;
  std::vector<k7_engine::SessionHeader> session_list;  // newest first
  k7_navigation::OpenSessions open_sessions;
  std::optional<std::string> restore_selection;
  std::optional<std::string> opened_session;
  // The session the worker was last asked to open or last delivered; a
  // create or fork accepts only a snapshot of another session. Cleared by a
  // project switch.
  std::optional<std::string> engine_session;
  SessionLoad session_load;
  bool session_loaded = false;
  // The engine's event feed is live: from FeedLive until the worker reports
  // it lost or the worker ends.
  bool feed_connected = false;
  bool history_loading = false;
  bool interrupt_pending = false;
  bool compaction_pending = false;
  bool settings_change_pending = false;
  bool focus_draft_requested = false;
  SessionActivity session_activity = SessionActivity::AssumedIdle;
  std::optional<Instant> session_started_at;
  std::optional<Instant> session_running_since;
  // The message store: the opened session's messages, their live parts
  // while they stream, and the indexes and change marks beside them.
  k7_timeline::MessageList messages;
  k7_timeline::LiveParts live_parts;
  k7_timeline::MessageStore message_store;
  std::vector<k7_engine::InboxItem> queued_items;
  std::vector<k7_engine::PermissionRequest> pending_permissions;
  std::vector<k7_question::EngineForm> pending_forms;
  std::optional<std::string> permission_reply_in_flight;
  std::optional<std::string> form_reply_in_flight;
  std::optional<std::string> permission_reply_error;
  std::optional<std::string> session_error;
  std::optional<std::string> interrupt_error;
  std::optional<std::string> queue_error;
  std::optional<std::string> settings_error;
  std::optional<std::string> last_send_error;
  std::optional<std::string> timeline_request;
  std::vector<k7_engine::AgentInfo> agents;
  std::vector<k7_engine::ModelInfo> models;
  std::optional<k7_engine::ModelRef> default_model;
  TextMap<SessionSelection> session_settings;
  std::optional<SessionSelection> opened_session_settings;
  // The rename dialog (dialogs.*): the session being renamed and its edited
  // title; the select-all request is taken by the dialog's first frame.
  std::optional<std::pair<std::string, std::string>> rename_session;  // (session id, edited title)
  bool rename_select_all = false;
  std::string status_text = "Ready";

  // =========================================================================
  // Prompt admission and drafts (actions.*, persistence.*).
  std::optional<std::string> pending_prompt_text;
  std::vector<std::string> pending_prompt_paths;
  std::optional<std::string> pending_prompt_id;
  bool admission_unknown = false;
  std::optional<k7_engine::EngineMessage> provisional_message;
  std::optional<std::string> provisional_message_id;
  std::map<SessionKey, PendingPrompt> pending_prompts;
  TextMap<std::string> drafts;
  TextMap<std::vector<Attachment>> attachments;
  std::optional<MessageEdit> message_edit;
  std::optional<std::string> attach_error;
  // The composer's rich copies: its last one and the desktop clipboard.
  k7_composer_clipboard::DraftClipboard draft_clipboard;
  MentionSearch mention_search;
  k7_composer::MentionKindCache mention_kinds;  // the draft editor's token colours
  // The composer's file dialog (attach_dialog.*): the running job, and the
  // program it runs (empty: zenity; tests run a fake).
  AttachJob attach_job;
  FileDialogRun file_dialog;
  // The queued prompts card shows as its "Queued {}" button; one flag for
  // every session, cleared only by that button.
  bool queue_collapsed = false;

  // =========================================================================
  // Window state read and written by the main window.
  bool settings_open = false;
  std::uint8_t settings_page = 0;
  // The model picker's search text (emptied while its menu is closed).
  std::string model_search;
  // The last failed save of experimental.json, shown under the switches
  // until a save succeeds (settings.*).
  std::optional<std::string> experimental_error;
  bool team_chat_open = false;
  bool team_chat_pinned = false;
  std::optional<std::pair<float, float>> team_chat_floating_size;
  std::optional<bool> files_panel_open;
  bool files_search_mode = false;
  bool terminal_focus_requested = false;
  // The sidebar (sidebar.*): hidden in a wide window (collapsed), shown in
  // a narrow one (open), both for the run only; how far the session list is
  // paged in (0: the compact list; it only grows); the opened session it
  // last scrolled to.
  bool sidebar_collapsed = false;
  bool sidebar_open = false;
  std::size_t session_list_offset = 0;
  std::optional<std::string> revealed_session;
  bool search_focus_requested = false;
  // The tab the header's strip showed last frame (a change scrolls to it).
  std::optional<std::string> shown_tab;
  // Files to attach to the session being created (dropped on the team chat
  // while no session was open); emptied when the project changes.
  std::vector<std::string> new_session_attachments;
  // Why the last file model output named was not opened (the viewer shows
  // it in the file's place).
  std::optional<std::string> file_open_refused;
  // The views of other subsystems the main window draws.
  MainWindowViews views;
  std::vector<std::string> agent_urls;  // headless: URLs the layout would open
  LeafsmithState leafsmith;
  // Set by the UI trace's close directive: the shell ends the run.
  bool close_requested = false;

  // =========================================================================
  // Engine link. Declared last: destroyed first, so the relay sees Shutdown
  // and then the closed channel.
  std::shared_ptr<k7_engine::RepaintSink> repaint_sink;  // the engine threads' sink (null headless)
  platform::Receiver<EngineUpdate> update_receiver;
  platform::Sender<EngineCommand> command_sender;

  // =========================================================================
  // Operations, by file pair.

  // --- events.* : the update pump -------------------------------------------
  void pump_engine_updates(k7_gui::GuiContext& ctx);
  void on_worker_disconnected();
  void replace_messages(k7_timeline::MessageList next);
  void sync_opened_timeline(std::string_view session_id);

  // --- actions.* : commands, gates, admission, session actions -----------------
  // The one door for commands: in a benchmark only LoadCatalog, LoadProject,
  // OpenSession and Shutdown pass (else false). A closed channel drops the
  // command, runs on_worker_disconnected and gives false. Success clears
  // last_send_error.
  bool send_engine_command(EngineCommand command);
  // Gate condition 1: nothing blocks.
  bool nothing_blocks() const;
  // Gate condition 2: quiet.
  bool quiet() const;
  bool switch_gate() const;
  bool session_gate() const;
  bool settings_gate() const;
  bool prompt_gate() const;
  // The admission handling of an update for the opened session.
  void apply_opened_admission(const k7_engine::EngineUpdate::PromptAdmission& update);
  void restore_pre_edit_draft();
  void open_session(std::string_view session_id);
  void close_opened_session();
  void request_project_sessions();
  // Keeps `action` until the engine is idle: true when it was stored (the
  // engine is ready, nothing blocks and it is not quiet).
  bool defer_action(DeferredAction action);
  // Opening on request: deferred while the engine is busy, else opened; the
  // opened and loaded session itself only cancels a deferred action.
  void open_session_by_id(std::string_view session_id);
  void create_session();
  void start_session_command(EngineCommand command, std::string_view action, std::string_view status);
  // Clears what belonged to the session being left (its requests, replies in
  // flight, errors, an edit of one of its messages).
  void clear_session_requests();
  // Forks the opened session after `message_id` (the next user message is
  // the fork point). Never deferred.
  void fork_session(std::string_view message_id);
  // Closes a tab; closing the opened one opens the new current tab, or
  // leaves the session when none is left.
  void close_session_tab(std::string_view session_id);
  // Opens the rename dialog for a listed session with its current title,
  // all of it selected; nothing unless the engine is ready (nothing
  // blocks), no benchmark runs and the id is in the session list.
  void begin_rename_session(std::string_view session_id);
  // The opened session's agent and model, each checked against the catalog
  // (an absent variant matches only an absent variant). Settings gate.
  void set_agent(std::string_view agent_id);
  void set_model(std::string_view provider_id, std::string_view model_id, std::optional<std::string> variant);
  // Reloads the agent and model catalog unless a load runs.
  void refresh_catalog();
  // The opened session's title: its listed title when not blank, else the
  // first line of its first non-blank user message, else "Untitled
  // session"; "New session" without an opened session.
  std::string session_title() const;
  // Runs the deferred action once the switch gate holds (a frame step).
  void run_deferred_action();

  // --- actions.* : the prompt -------------------------------------------------------
  // The opened session has a draft to send: non-blank text or an attachment.
  bool has_saved_draft() const;
  // Sends the opened session's draft with `intent` (an active edit makes it
  // Edit), or CompactSession for "/compact". Prompt gate.
  void send_prompt(PromptIntent intent);
  // Loads a sent user message into the draft for editing; the draft it
  // replaces comes back when the edit ends.
  void edit_user_message(std::string_view message_id);
  // Queued prompts of the opened session (session gate). cancel_queued
  // returns whether its command was sent.
  void steer_queued(std::string_view inbox_id, bool interrupt_first);
  bool cancel_queued(std::string_view inbox_id);
  // Stops the running turn of the opened session.
  void interrupt_session();
  // Answers a pending permission of the opened session with `reply`.
  void reply_permission(std::string_view permission_id, k7_engine::PermissionReply reply);
  // Adds the file or folder at `path` to `session_id`'s draft attachments
  // (an extended-length prefix is dropped first). False when it was refused
  // (the reason in attach_error) or is there already.
  bool attach_path(std::string_view session_id, std::string_view path);
  // Opens the settings window; on the usage page its data is requested, on
  // the providers page the integrations (unless a request is outstanding).
  void open_settings();
  // Opens or closes the terminal of the opened session (or of the project).
  void toggle_terminal();
  // The opened session's id, or NUL followed by the project directory.
  std::string terminal_key() const;

  // --- persistence.* : project and session state --------------------------------
  void apply_project_switched(std::string_view directory);
  // Moves to another project: deferred while the engine is busy, else
  // SwitchProject. Nothing while the client state failed to load or for
  // the current directory.
  void open_project(std::string_view directory);
  // The folder job's per-frame step: a failure into folder_error, a checked
  // directory into open_project; after the start-up check, the session
  // list when nobody asked for it yet.
  void poll_project_folder();
  // "Open folder…" and a Recent entry: start the folder job. False when a
  // job runs already or its thread could not start (then folder_error
  // says so).
  bool start_folder_chooser(const k7_gui::RepaintHandle& repaint);
  bool start_project_path_check(std::string path, const k7_gui::RepaintHandle& repaint);
  void restore_project_sessions(std::expected<k7_state::ProjectWorkspace, std::string> workspace);
  k7_state::ProjectWorkspace workspace_snapshot() const;
  void mark_client_state_dirty(std::string_view session_id);
  void mark_dirty_if_clean();
  void stash_view_state();
  void save_pending_prompt();
  void load_pending_prompt();
  void restore_pending_draft(std::string_view session_id);
  void confirm_prompt_admitted(std::string_view session_id);
  void remove_sent_attachments(std::string_view session_id, const std::vector<std::string>& paths);
  bool needs_attention(std::string_view session_id) const;
  // A sent prompt's text back into the session's draft, nothing lost: a
  // blank draft becomes the text, a draft equal to it stays, any other draft
  // comes after the text and a blank line. Used for the opened session's
  // rejected or unknown prompt (restore_pending_draft) and for another
  // session's (the update application).
  void return_text_to_draft(std::string_view session_id, const std::string& text);
  // The sent text out of the session's draft once the engine has it: a
  // draft equal to it goes; a draft the user typed on after sending (it
  // starts with the sent text) keeps only what was typed after it. Any other
  // draft stays. Marks the client state dirty when the draft changed.
  void take_sent_text_from_draft(std::string_view session_id, const std::string& sent);

  // --- context_indicator.* : the model that applies ----------------------------
  // The model the next prompt uses: the one chosen for the opened session;
  // else the selected agent's (the first loaded agent when none is
  // selected) when the model list holds it; else the engine's default.
  std::optional<k7_engine::ModelRef> current_model() const;

  // --- turn_status.* : the running turn's one-line activity -------------------
  // The activity line under the last message while the engine works on a
  // turn: "Thinking…", "Stopping…", "Writing…", "Writing {tool}…",
  // "Running {tool}…" or "Waiting for model output", the last three with
  // " · no updates for {s}s" once no engine update came for 3 whole seconds
  // (the App's clock). None while the session is idle and nothing is pending.
  std::optional<std::string> turn_status_text() const;
  // The reply is already visible in the timeline (its last live part is a
  // text with text or unfinished reasoning; without live parts, the message
  // has text), so the session view hides "Writing…" and "Thinking…".
  bool reply_visibly_streaming() const;
  // The last assistant message's last live part shows its own progress:
  // unfinished reasoning, or a tool streaming its input or running that is
  // not "edit", "write" or "patch".
  bool tool_activity_shown() const;

  // --- callbacks.* : the window callbacks -----------------------------------------
  // The switch gate holds and the session list is not empty.
  bool idle() const;
  void logic(k7_gui::GuiContext& ctx);
  // The UI trace's automatic switching step, first in update().
  void ui_trace_switch_step(k7_gui::GuiContext& ctx);
  void update(k7_gui::GuiContext& ctx);
  void raw_input_hook(k7_gui::GuiContext& ctx, std::vector<k7_gui::InputEvent>& input);
  void save() {}
  void on_exit() {}
  std::chrono::seconds auto_save_interval() const { return std::chrono::seconds(30); }
  // The panel fill of the current style, opaque, as four floats 0..1.
  std::array<float, 4> clear_color(k7_gui::GuiContext& ctx) const;
  bool persist_gui_memory() const { return true; }
};

// Reads QUILLMARSH_METAL_PRESENTATION (through `getenv`; null: the process
// environment).
MetalPresentation read_metal_presentation(const std::function<const char*(const char*)>& getenv = nullptr);
// The mode's name as the frame trace reports it ("default", "composited"...).
std::string_view metal_presentation_name(MetalPresentation p);
// The memory trace's "context" object: open session, its messages and text,
// busy state, the viewer's file and the terminals.
std::string memory_context(const App& app);

// Stores the shown session's counts (messages, text bytes, live parts, the
// turn's status text, updates pumped since the last call, taken by exchange)
// as the frame trace's tag; only when the trace has a raw file.
void session_view_counts_json(k7_diagnostics::FrameTrace& trace, const App& app);

// The client state load at start-up (persistence.cpp): with `benchmark` set
// nothing happens.
void load_client_state(App& app, const std::filesystem::path& state_path, bool benchmark, k7_gui::GuiContext& ctx);

}  // namespace k7_app
