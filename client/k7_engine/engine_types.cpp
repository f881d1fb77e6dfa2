/*
 * Answers questions about a command or update from the alternative its variant holds: its name,
 * the kind of failure it reports, its session id. Names and failure kinds go by the variant index,
 * so the tables and case numbers here must follow the order of the alternatives in the header. The
 * session id goes by the presence of a member, so it needs no table.
 */
#include "client/k7_engine/engine_types.hpp"

#include <array>

namespace k7_engine {

namespace {
// Entry i names alternative i: index 8 is "CompactSession". The array's size checks only the
// count, so two swapped names would still compile.
constexpr std::array<std::string_view, 28> kCommandNames{
    "InspectContext", "SwitchProject",   "LoadCatalog",     "LoadProject",   "CreateSession",
    "OpenSession",    "RenameSession",   "SendPrompt",      "CompactSession", "CancelQueued",
    "SteerQueued",    "ForkSession",     "FindFiles",       "SearchProject", "SetAgent",
    "SetModel",       "Interrupt",       "ReplyPermission", "ReplyForm",     "RejectForm",
    "RefreshProjection", "LoadStats",    "LoadUsage",       "LoadIntegrations", "ConnectKey",
    "ConnectExternal", "DeleteCredential", "Shutdown"};
constexpr std::array<std::string_view, 30> kUpdateNames{
    "ContextSnapshot", "ProjectSwitched", "PendingForms",   "PromptAdmission",  "SessionTitle",
    "ProjectionItem",  "PendingPermissions", "Inbox",       "Catalog",          "SessionAgentModel",
    "SessionRunning",  "ActiveSessions",  "FeedLive",       "PromptAdmitted",   "CompactionRequested",
    "InterruptResult", "RequestFailed",   "SessionList",    "SessionSnapshot",  "FeedItem",
    "TextDelta",       "Notice",          "SessionSettings", "Stats",           "Usage",
    "FindResults",     "SearchResults",   "Integrations",   "ConnectionResult", "Error"};

// Matches by member name alone; a command whose field is called anything else is treated as having
// no session.
template <class T>
concept HasSessionId = requires(const T& t) { t.session_id; };
}  // namespace

// The command must hold a value: a valueless variant has index npos, which lies outside the table.
std::string_view command_name(const EngineCommand& command) { return kCommandNames[command.index()]; }
std::string_view update_name(const EngineUpdate& update) { return kUpdateNames[update.index()]; }

std::optional<RequestFailureKind> request_failure_kind(const EngineCommand& command) {
  using K = RequestFailureKind;
  // The cases are bare indices, so inserting an alternative in the middle shifts the meaning of
  // every case after it.
  switch (command.index()) {
    case 1: return K::ProjectSwitch;    // SwitchProject
    case 2: return K::Catalog;          // LoadCatalog
    case 8: return K::Compaction;       // CompactSession
    case 9: case 10: return K::QueuedMessage;  // CancelQueued, SteerQueued
    case 14: case 15: return K::Selection;     // SetAgent, SetModel
    case 16: return K::Interrupt;
    case 17: return K::PermissionReply;
    case 18: case 19: return K::FormReply;     // ReplyForm, RejectForm
    default: return std::nullopt;
  }
}

std::optional<std::string> command_session_id(const EngineCommand& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        // if constexpr is needed because the untaken branch would not compile for commands without
        // the member.
        if constexpr (HasSessionId<std::decay_t<decltype(c)>>) return c.session_id;
        else return std::nullopt;
      },
      static_cast<const EngineCommandVariant&>(command));
}

}  // namespace k7_engine
