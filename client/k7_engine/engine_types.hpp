// EngineCommand and EngineUpdate: the only values that cross between the
// user interface and the engine threads, plus the small value types they
// carry. Plain values: each owns its texts and lists and is moved through its
// channel whole. The variant index is the tag: commands 0..27, updates 0..29,
// in the order below (never reorder).
//
//   commands.send(EngineCommand::LoadCatalog{});
//   if (auto* c = std::get_if<EngineUpdate::Catalog>(&update)) ...
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/catalog.hpp"
#include "client/k7_engine/integration.hpp"
#include "client/k7_engine/json_read.hpp"
#include "client/k7_engine/message.hpp"
#include "client/k7_engine/permission.hpp"
#include "client/k7_engine/search.hpp"
#include "client/k7_engine/session.hpp"
#include "client/k7_engine/stats.hpp"
#include "client/k7_question/answers.hpp"
#include "client/k7_question/form.hpp"

namespace k7_engine {

// ---------------------------------------------------------------------------
// Small value types

// How SendPrompt delivers its prompt; Edit carries the message the history
// is edited from.
struct PromptMode {
  // Queue is the default, so a prompt sent with an untouched mode is queued.
  enum class Kind : std::uint8_t { Queue, Steer, Interrupt, Edit };
  Kind kind = Kind::Queue;
  // The other kinds leave this empty. Equality compares it whatever the kind is, so a leftover id
  // makes two otherwise equal Queue modes differ.
  std::string edit_message_id;  // Edit only
  bool operator==(const PromptMode&) const = default;
};

// The numbers are written out, so moving a line does not change a state's value. PromptAdmission
// starts as pending.
enum class AdmissionState : std::uint8_t { pending = 0, admitted = 1, rejected = 2, unknown = 3 };

// Travels out in SearchProject and comes back in SearchResults; the memberwise equality lets a
// receiver tell whether a result belongs to the query it holds now.
struct SearchQuery {
  std::string pattern;
  std::string include;  // empty: no file filter
  bool literal = false;
  bool case_sensitive = false;
  bool operator==(const SearchQuery&) const = default;
};

// What a TextDelta extends; Text carries the published text's length before
// the delta.
struct DeltaTarget {
  // The values are fixed and fit one byte. They are separate from the index of the TextDelta
  // update that carries them.
  enum class Kind : std::uint8_t { Text = 0, Reasoning = 1, ToolInput = 2 };
  Kind kind = Kind::Text;
  // Stays 0 for Reasoning and ToolInput. Equality includes it, so two Text targets at different
  // offsets are not equal.
  std::uint64_t text_offset = 0;  // Text only
  bool operator==(const DeltaTarget&) const = default;
};

// Values are fixed and do not follow the command order: SwitchProject is command 1 but its kind is
// 7. Several commands can share a kind, as SetAgent and SetModel share Selection.
// request_failure_kind does not return EngineError for any command.
enum class RequestFailureKind : std::uint8_t {
  Catalog = 0,
  Selection = 1,
  Interrupt = 2,
  Compaction = 3,
  PermissionReply = 4,
  EngineError = 5,
  FormReply = 6,
  ProjectSwitch = 7,
  QueuedMessage = 8,
};

// A session's settings as a snapshot reads them.
struct SessionSettingsValue {
  // Each setting is optional on its own, so one can be absent while the others are filled.
  std::optional<std::string> project_id;
  std::optional<std::string> revert_message_id;
  std::optional<MessageCost> cost;
};

// ---------------------------------------------------------------------------
// Commands (tag = index)

namespace command {
// The flag comes first, so positional initialisation is InspectContext{true, id}. As the first
// alternative it is also what a default-constructed EngineCommand holds, with enabled false and an
// empty session id.
struct InspectContext { bool enabled = false; std::string session_id; };
struct SwitchProject { std::string directory; };
// Commands without fields are still distinct types, since the type alone selects the variant
// index.
struct LoadCatalog {};
struct LoadProject {};
struct CreateSession {};
// The field must keep the exact name session_id here and in the other commands, because
// command_session_id finds it by that name; after a renaming the code would still compile but
// report no session.
struct OpenSession { std::string session_id; };
struct RenameSession { std::string session_id; std::string title; };
// The mode comes first in positional initialisation. The edited message's id travels inside it,
// not as a field of the command.
struct SendPrompt { PromptMode mode; std::string session_id; std::string text; std::vector<PromptFile> files; };
struct CompactSession { std::string session_id; };
struct CancelQueued { std::string session_id; std::string inbox_item_id; };
// Unlike CancelQueued, this starts with a flag, so the two cannot be initialised with the same
// positional list. Both report failures as QueuedMessage.
struct SteerQueued { bool interrupt_first = false; std::string session_id; std::string inbox_item_id; };
// message_id comes before session_id, and both accept a text, so swapped arguments compile. Naming
// the fields when initialising avoids the mix-up.
struct ForkSession { std::optional<std::string> message_id; std::string session_id; };
struct FindFiles { std::string directory; std::string query; };
// Groups the pattern and its options in one SearchQuery, so that SearchResults can return them
// unchanged.
struct SearchProject { std::string directory; SearchQuery search; };
struct SetAgent { std::string session_id; std::string agent; };
// Holds a whole ModelRef, variant included, which is what one catalog entry supplies.
struct SetModel { std::string session_id; ModelRef model; };
struct Interrupt { std::string session_id; };
// Defaults to once, so a reply built without an explicit choice is the one-time answer. The
// session id precedes the permission id, and both are plain texts.
struct ReplyPermission { PermissionReply reply = PermissionReply::once; std::string session_id; std::string permission_id; };
struct ReplyForm { k7_question::FormAnswers answers; std::string session_id; std::string form_id; };
struct RejectForm { std::string session_id; std::string form_id; };
struct RefreshProjection { std::string session_id; std::string message_id; };
struct LoadStats { std::string directory; };
// An empty days differs from 0, so the two must not be merged on the way. Usage carries the same
// optional type back.
struct LoadUsage { std::optional<std::uint32_t> days; };
struct LoadIntegrations {};
struct ConnectKey { std::string integration_id; std::string key; };
// The answers are a list of pairs, so their order is kept and a repeated first text is not merged,
// as it would be in a map.
struct ConnectExternal { std::string integration_id; std::string method_id; std::string label; std::vector<std::pair<std::string, std::string>> answers; };
struct DeleteCredential { std::string integration_id; std::string credential_id; };
// Last alternative, index 27. A new command added after it keeps the existing indices, but needs
// the count below, the alias list and the name table extended.
struct Shutdown {};
}  // namespace command

using EngineCommandVariant = std::variant<
    command::InspectContext, command::SwitchProject, command::LoadCatalog, command::LoadProject,
    command::CreateSession, command::OpenSession, command::RenameSession, command::SendPrompt,
    command::CompactSession, command::CancelQueued, command::SteerQueued, command::ForkSession,
    command::FindFiles, command::SearchProject, command::SetAgent, command::SetModel,
    command::Interrupt, command::ReplyPermission, command::ReplyForm, command::RejectForm,
    command::RefreshProjection, command::LoadStats, command::LoadUsage, command::LoadIntegrations,
    command::ConnectKey, command::ConnectExternal, command::DeleteCredential, command::Shutdown>;
// Stops the build when an alternative is added or removed, as a reminder to update the name table
// of the same size. It does not notice a reordering.
static_assert(std::variant_size_v<EngineCommandVariant> == 28);

// Deriving from the variant and inheriting its constructors lets an alternative convert straight
// to an EngineCommand, while std::get_if still works on it. The aliases only give the alternatives
// their EngineCommand:: names and add no state, so the index comes from the variant's list, not
// from the alias order.
struct EngineCommand : EngineCommandVariant {
  using EngineCommandVariant::EngineCommandVariant;
  using InspectContext = command::InspectContext;
  using SwitchProject = command::SwitchProject;
  using LoadCatalog = command::LoadCatalog;
  using LoadProject = command::LoadProject;
  using CreateSession = command::CreateSession;
  using OpenSession = command::OpenSession;
  using RenameSession = command::RenameSession;
  using SendPrompt = command::SendPrompt;
  using CompactSession = command::CompactSession;
  using CancelQueued = command::CancelQueued;
  using SteerQueued = command::SteerQueued;
  using ForkSession = command::ForkSession;
  using FindFiles = command::FindFiles;
  using SearchProject = command::SearchProject;
  using SetAgent = command::SetAgent;
  using SetModel = command::SetModel;
  using Interrupt = command::Interrupt;
  using ReplyPermission = command::ReplyPermission;
  using ReplyForm = command::ReplyForm;
  using RejectForm = command::RejectForm;
  using RefreshProjection = command::RefreshProjection;
  using LoadStats = command::LoadStats;
  using LoadUsage = command::LoadUsage;
  using LoadIntegrations = command::LoadIntegrations;
  using ConnectKey = command::ConnectKey;
  using ConnectExternal = command::ConnectExternal;
  using DeleteCredential = command::DeleteCredential;
  using Shutdown = command::Shutdown;
  // The indices 0 to 27 fit one byte. A valueless variant's npos would narrow to 255, which is no
  // command's tag.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(index()); }
};

// The kind of RequestFailed a failing command reports; nullopt for commands
// reported as Error.
std::optional<RequestFailureKind> request_failure_kind(const EngineCommand& command);
// The command's session id, when it has one.
std::optional<std::string> command_session_id(const EngineCommand& command);
// The variant's name ("LoadCatalog").
std::string_view command_name(const EngineCommand& command);

// ---------------------------------------------------------------------------
// Updates (tag = index)

namespace update {
// The result has three outcomes: a text, success without a text, or an error text. Check the
// expected first, then the optional inside it.
struct ContextSnapshot { std::string session_id; std::expected<std::optional<std::string>, std::string> result; };
struct ProjectSwitched { std::string directory; };
struct PendingForms { std::string session_id; std::vector<k7_question::EngineForm> forms; };
// message is optional and independent of the state; the type does not tie it to rejected.
struct PromptAdmission { std::string session_id; std::string prompt_id; AdmissionState state = AdmissionState::pending; std::optional<std::string> message; };
struct SessionTitle { std::string session_id; std::string title; };
// Carries the parts of one message as a list, so an empty list is a valid value and differs from
// no update at all.
struct ProjectionItem { std::string session_id; std::string message_id; std::vector<AssistantPart> parts; };
struct PendingPermissions { std::string session_id; std::vector<PermissionRequest> permissions; };
struct Inbox { std::string session_id; std::vector<InboxItem> items; };
// Wraps the whole ModelCatalog, so agents, models and default arrive together and the default can
// be matched against the models beside it.
struct Catalog { ModelCatalog catalog; };
// An absent agent or model is carried as none, so it stays distinct from an empty text.
struct SessionAgentModel { std::string session_id; std::optional<std::string> agent; std::optional<ModelRef> model; };
struct SessionRunning { std::string session_id; bool running = false; };
// A set holds each id once and in sorted order, so the order in which sessions were added is lost.
struct ActiveSessions { std::set<std::string> session_ids; };
struct FeedLive { bool live = false; };
struct PromptAdmitted { std::string session_id; };
struct CompactionRequested { std::string session_id; };
struct InterruptResult { std::string session_id; bool interrupted = false; };
// kind starts as Catalog, the zero value, so the sender must set it for other failures. For a
// failed command, request_failure_kind supplies it: CancelQueued gives QueuedMessage.
struct RequestFailed { std::string message; std::optional<std::string> target; RequestFailureKind kind = RequestFailureKind::Catalog; };
struct SessionList { std::vector<SessionHeader> sessions; };
// Holds a list of messages for one session, while FeedItem holds a single message of the same
// type.
struct SessionSnapshot { std::string session_id; std::vector<EngineMessage> messages; };
struct FeedItem { std::string session_id; EngineMessage message; };
// Two offsets travel here: target.text_offset, which only the Text kind uses, and offset, a field
// of the delta itself. They are separate values, and filling one does not fill the other.
struct TextDelta { DeltaTarget target; std::string session_id; std::string message_id; std::string delta; std::uint64_t part_index = 0; std::uint64_t offset = 0; };
// The text precedes the optional session id, the reverse of most session updates, and a notice
// without a session is valid.
struct Notice { std::string text; std::optional<std::string> session_id; };
struct SessionSettings { std::string session_id; SessionSettingsValue settings; };
// Returns the directory beside the result, so even a failure can be matched with the LoadStats
// that named it.
struct Stats { std::string directory; std::expected<StatsSummary, std::string> result; };
// The result type is SessionStats, not the StatsSummary of Stats, so the two updates cannot be
// handled by the same code unchanged.
struct Usage { std::optional<std::uint32_t> days; std::expected<SessionStats, std::string> result; };
// Repeats both texts of FindFiles. A receiver can compare them with its current query and drop an
// answer to an earlier one.
struct FindResults { std::string directory; std::string query; std::expected<std::vector<FindEntry>, std::string> result; };
struct SearchResults { std::string directory; SearchQuery search; std::expected<GrepResult, std::string> result; };
struct Integrations { std::expected<std::vector<Integration>, std::string> result; };
// Uses an optional error text where other results use std::expected, since there is no value to
// carry beside it.
struct ConnectionResult { std::string integration_id; std::optional<std::string> error; };
struct Error { std::string text; };
}  // namespace update

using EngineUpdateVariant = std::variant<
    update::ContextSnapshot, update::ProjectSwitched, update::PendingForms, update::PromptAdmission,
    update::SessionTitle, update::ProjectionItem, update::PendingPermissions, update::Inbox,
    update::Catalog, update::SessionAgentModel, update::SessionRunning, update::ActiveSessions,
    update::FeedLive, update::PromptAdmitted, update::CompactionRequested, update::InterruptResult,
    update::RequestFailed, update::SessionList, update::SessionSnapshot, update::FeedItem,
    update::TextDelta, update::Notice, update::SessionSettings, update::Stats, update::Usage,
    update::FindResults, update::SearchResults, update::Integrations, update::ConnectionResult,
    update::Error>;
// Guards the count only, like the command check; the names in update_name follow this order and
// have to be kept in step by hand.
static_assert(std::variant_size_v<EngineUpdateVariant> == 30);

// Built like EngineCommand. A default-constructed one holds ContextSnapshot with an empty session
// id and a successful result without text.
struct EngineUpdate : EngineUpdateVariant {
  using EngineUpdateVariant::EngineUpdateVariant;
  using ContextSnapshot = update::ContextSnapshot;
  using ProjectSwitched = update::ProjectSwitched;
  using PendingForms = update::PendingForms;
  using PromptAdmission = update::PromptAdmission;
  using SessionTitle = update::SessionTitle;
  using ProjectionItem = update::ProjectionItem;
  using PendingPermissions = update::PendingPermissions;
  using Inbox = update::Inbox;
  using Catalog = update::Catalog;
  using SessionAgentModel = update::SessionAgentModel;
  using SessionRunning = update::SessionRunning;
  using ActiveSessions = update::ActiveSessions;
  using FeedLive = update::FeedLive;
  using PromptAdmitted = update::PromptAdmitted;
  using CompactionRequested = update::CompactionRequested;
  using InterruptResult = update::InterruptResult;
  using RequestFailed = update::RequestFailed;
  using SessionList = update::SessionList;
  using SessionSnapshot = update::SessionSnapshot;
  using FeedItem = update::FeedItem;
  using TextDelta = update::TextDelta;
  using Notice = update::Notice;
  using SessionSettings = update::SessionSettings;
  using Stats = update::Stats;
  using Usage = update::Usage;
  using FindResults = update::FindResults;
  using SearchResults = update::SearchResults;
  using Integrations = update::Integrations;
  using ConnectionResult = update::ConnectionResult;
  using Error = update::Error;
  // The index 0 to 29 as one byte. Command and update tags overlap, so a tag means something only
  // together with its direction.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(index()); }
};

// The variant's name ("Catalog", "RequestFailed").
std::string_view update_name(const EngineUpdate& update);

}  // namespace k7_engine
