/*
 * Decides what a row shows without drawing anything. The row plan combines the content checks with
 * the role, the final-answer flag and the status flag, and its early returns are ordered so that
 * the first matching case settles the tail. The drawing code works out the offered actions again
 * through the same function, so plan and buttons agree.
 */
#include "desktop/k7_timeline/timeline_rows.hpp"

namespace k7_timeline {

namespace {

using document::TimelineMessage;
using policy::TimelinePart;

// Knows ASCII white space only, and an empty text is blank; a no-break space counts as content.
bool blank(std::string_view s) {
  for (const char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

std::string role_caption_text(std::string_view role) {
  std::string out(role);
  for (char& c : out)
    if (c == '-') c = ' ';
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool message_has_content(const TimelineMessage& message) {
  const auto* parts = message.get<TimelineMessage::Parts>();
  if (parts == nullptr) return true;
  for (const TimelinePart& part : parts->parts) {
    if (const auto* t = part.get<TimelinePart::Text>()) {
      if (!blank(t->text)) return true;
    } else if (const auto* r = part.get<TimelinePart::Reasoning>()) {
      if (!blank(r->text) || (r->timing && r->timing->running())) return true;
    } else {
      return true;
    }
  }
  return false;
}

bool message_is_text_only(const TimelineMessage& message) {
  const auto* parts = message.get<TimelineMessage::Parts>();
  if (parts == nullptr) return false;
  bool text = false;
  for (const TimelinePart& part : parts->parts) {
    // A tool call settles the answer even after text was found, while reasoning parts neither help
    // nor hinder.
    if (part.is<TimelinePart::Tool>()) return false;
    if (const auto* t = part.get<TimelinePart::Text>(); t != nullptr && !blank(t->text)) text = true;
  }
  return text;
}

OfferedActions offered_actions(std::string_view role, bool final_answer, bool content_empty) {
  const bool user = role == "user";
  return {.copy = (role != "assistant" || final_answer) && !content_empty,
          .edit = user,
          .fork = (user || final_answer) && !content_empty};
}

RowPlan plan_message_row(std::string_view role, const TimelineMessage& message, bool content_empty,
                         bool final_answer, bool status_here) {
  RowPlan plan;
  plan.caption = role != "user" && role != "assistant" && !content_empty;
  if (!message_has_content(message)) return plan;
  // Reached by a message that has content but no text, such as a plain one with an empty text: it
  // gets no tail at all.
  if (content_empty && role != "assistant") return plan;
  // An assistant message with a tool call closes with 8 points of space. A text-only one under the
  // running status does too, unless it is a final answer. A text-only one that is neither final
  // nor under the status goes on to the 36-point band, though no action is offered for it.
  if (role == "assistant" && (!message_is_text_only(message) || (status_here && !final_answer))) {
    plan.tail = RowTail::Space;
    plan.tail_height = kNoActionsSpace;
    return plan;
  }
  plan.tail = RowTail::Actions;
  plan.tail_height = role == "user" ? kUserActionsBand : kOtherActionsBand;
  plan.right_aligned = role == "user";
  plan.actions = offered_actions(role, final_answer, content_empty);
  return plan;
}

std::string instruction_sources_line(const std::vector<std::string>& sources) {
  if (sources.empty()) return {};
  std::string out = "\tSources: ";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) out += ", ";
    out += sources[i];
  }
  return out;
}

}  // namespace k7_timeline
