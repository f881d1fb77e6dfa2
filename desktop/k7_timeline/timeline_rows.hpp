// What one timeline row shows, decided from the message and the frame's row
// contexts: the role caption, whether the message has content, which message
// actions it offers and how they are aligned, and what closes the row (the
// actions band, a small space, or nothing).
//
//   const RowPlan plan = plan_message_row(role, message, content_empty, is_final, status_here);
//   if (plan.tail == RowTail::Actions) { band of plan.tail_height; message_actions(...); }
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_timeline/message_store.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "timeline/document/timeline_message.hpp"

namespace k7_timeline {

// Built once per frame by the timeline body; every row receives it.
struct RowContextA {
  const IdMap<std::vector<std::string>>& notices;  // messages drawn as instruction notices, with their sources
  std::optional<std::string> last_message_id;
  std::optional<TurnStatus> turn_status;
  const IdMap<std::string>& roles;
};

struct RowContextB {
  const IdMap<std::string>& roles;
  std::optional<TurnStatus> turn_status;
  std::optional<std::string> last_message_id;
  const std::set<std::string>& final_answer_ids;
  bool hover_actions = true;
  std::optional<TimelineAction>& pending_action;  // a later click in the frame replaces an earlier one
  const IdMap<std::uint64_t>& sent_times;
  std::uint64_t now_ms = 0;
};

inline constexpr float kUserActionsBand = 28.0f;
inline constexpr float kOtherActionsBand = 36.0f;
inline constexpr float kActionsStrip = 24.0f;  // the buttons' child area at the band's top
inline constexpr float kNoActionsSpace = 8.0f;
inline constexpr float kActionButtonSize = 24.0f;
inline constexpr float kActionIconSize = 14.0f;
inline constexpr float kRowHoverBelow = 24.0f;

inline constexpr std::string_view kCopyLabel = "Copy";
inline constexpr std::string_view kEditLabel = "Edit and resend";
inline constexpr std::string_view kForkLabel = "Fork from here";
inline constexpr std::string_view kNoticeSentence = "The assistant will use the updated instructions.";

// The caption of a role other than "user" and "assistant": every "-" a
// space, a leading ASCII lower-case letter upper-cased ("model-switched":
// "Model switched").
std::string role_caption_text(std::string_view role);

// A document message has content when some text part is not blank, some
// reasoning part is not blank or still running, or it has any other part.
// A plain message always has.
bool message_has_content(const document::TimelineMessage& message);

// Some text part is not blank and no part is a tool call.
bool message_is_text_only(const document::TimelineMessage& message);

struct OfferedActions {
  bool copy = false;
  bool edit = false;
  bool fork = false;
  friend bool operator==(const OfferedActions&, const OfferedActions&) = default;
};

// Copy: not an assistant message, or a final answer; Edit and resend: user
// messages; Fork from here: user messages and final answers. Copy and Fork
// need a content text.
OfferedActions offered_actions(std::string_view role, bool final_answer, bool content_empty);

enum class RowTail : std::uint8_t {
  Nothing,  // the row ends after its body (and the status, when it applies)
  Space,    // 8 pt of space
  Actions,  // the actions band
};

struct RowPlan {
  bool caption = false;        // role_caption_text(role) above the body
  RowTail tail = RowTail::Nothing;
  float tail_height = 0.0f;    // the band (28 for "user", 36 otherwise) or the space
  bool right_aligned = false;  // a user's actions sit at the right edge
  OfferedActions actions;      // meaningful for RowTail::Actions
  friend bool operator==(const RowPlan&, const RowPlan&) = default;
};

// The plan of a message row (not an instruction notice). `status_here`: the
// turn status is shown under this row.
RowPlan plan_message_row(std::string_view role, const document::TimelineMessage& message, bool content_empty,
                         bool final_answer, bool status_here);

// "\tSources: " and the sources joined by ", "; empty without sources.
std::string instruction_sources_line(const std::vector<std::string>& sources);

}  // namespace k7_timeline
