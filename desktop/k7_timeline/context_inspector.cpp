/*
 * Turns a context snapshot reply into searchable sections for the inspector. A reply for the
 * current session first clears the old contents, then leaves either an error, nothing, or a header
 * with one section per system, message and tool entry. Each section keeps lowercased copies of its
 * text, which section_matches searches.
 */
#include "desktop/k7_timeline/context_inspector.hpp"

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"

namespace k7_timeline {

namespace {

std::string compact(std::optional<k7_json::JsonRef> value) {
  return value ? k7_json::to_json_text(*value) : std::string("null");
}

void add_section(ContextInspector& inspector, std::string title, std::string body) {
  ContextSection s;
  // The lowered copies must be taken before title and body are moved from below.
  s.lowered_title = lowercase(title);
  s.lowered_body = lowercase(body);
  s.title = std::move(title);
  s.body = std::move(body);
  inspector.sections.push_back(std::move(s));
}

}  // namespace

void drop_context_snapshot(ContextInspector& inspector) {
  inspector.pending = false;
  inspector.error.reset();
  inspector.captured_json.reset();
  inspector.header.clear();
  inspector.sections.clear();
  inspector.filter.clear();
}

void parse_context_snapshot(ContextInspector& inspector, const k7_engine::EngineUpdate::ContextSnapshot& reply) {
  // A reply for another session leaves the inspector untouched, including its pending flag.
  if (!inspector.session || *inspector.session != reply.session_id) return;
  drop_context_snapshot(inspector);
  if (!reply.result) {
    inspector.error = reply.result.error();
    return;
  }
  // A successful reply without a snapshot ends with no error and no sections.
  if (!reply.result->has_value()) return;
  const std::string& text = **reply.result;
  const auto parsed = k7_json::parse_json(text);
  if (!parsed) {
    inspector.error = std::string(kInvalidContextSnapshotText);
    return;
  }
  const k7_json::JsonRef root = *parsed;
  inspector.header = fmt::format("Model: {} \u00b7 Request: {} \u00b7 Captured at: {} (Unix ms)",
                                 compact(root.find("model")), compact(root.find("requestID")),
                                 compact(root.find("capturedAt")));
  static constexpr std::pair<std::string_view, std::string_view> kGroups[] = {
      {"system", "System instructions"}, {"messages", "Messages"}, {"tools", "Tool definitions"}};
  for (const auto& [key, group] : kGroups) {
    const auto value = root.find(key);
    if (!value || !value->is_array()) continue;
    std::size_t n = 0;
    for (const k7_json::JsonRef element : value->elements()) {
      // Numbering starts at 1 in each group and counts unnamed elements too.
      ++n;
      std::string_view name;
      // A string role wins over a name, so a first message with role "user" is titled "Messages 1
      // user".
      if (const auto role = element.find("role"); role && role->is_string()) name = *role->as_string();
      else if (const auto nm = element.find("name"); nm && nm->is_string()) name = *nm->as_string();
      std::string body;
      k7_json::write_json_pretty(body, element, 2);
      add_section(inspector, fmt::format("{} {} {}", group, n, name), std::move(body));
    }
  }
  if (const auto choice = root.find("toolChoice"); choice && !choice->is_null())
    add_section(inspector, "Tool choice", k7_json::to_json_text(*choice));
  // Set last, so captured text is present only after a successful parse.
  inspector.captured_json = text;
}

bool section_matches(const ContextSection& section, std::string_view lowered_filter) {
  // The filter must already be lowercased, since the comparison is exact; an empty one matches
  // every section.
  return lowered_filter.empty() || section.lowered_title.find(lowered_filter) != std::string::npos ||
         section.lowered_body.find(lowered_filter) != std::string::npos;
}

}  // namespace k7_timeline
