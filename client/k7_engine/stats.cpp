/*
 * Decodes the engine's statistics and usage JSON into typed records and writes those records back
 * out as JSON. Small member readers feed the row decoders, one shared loop turns arrays into row
 * lists, and decode_session_stats joins everything, merging two per-day sources by date. Decoding
 * stops at the first failure and returns its text, except that a usage failure is stored inside
 * the session result instead of failing it. The to_json overloads at the end are independent of
 * the decoders and cannot report an error.
 */
#include "client/k7_engine/stats.hpp"

#include <map>
#include <utility>

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// Names the response that held the bad number: this text for members of the stats response, the
// next one for rows of the usage response. A bad text or array member instead passes on the error
// of the helper that read it.
constexpr std::string_view kStatsInvalid = "Invalid Engine stats response";
constexpr std::string_view kUsageInvalid = "Invalid Engine usage response";

using Members = std::vector<std::pair<std::string, JsonValue>>;

// Each reader fills `out` and returns false when the member does not read;
// callers turn false into their record's error text.
bool read_count_member(JsonRef object, std::string_view key, std::uint64_t& out) {
  auto v = read_unsigned(object.get(key));
  if (!v) return false;
  // Written only on success, so a failed read leaves out as the caller had it.
  out = *v;
  return true;
}

bool read_cost_member(JsonRef object, std::string_view key, std::uint64_t& out) {
  auto v = read_cost(object.get(key));
  if (!v) return false;
  out = *v;
  return true;
}

bool read_tokens_member(JsonRef object, std::string_view key, TokenUsage& out) {
  auto v = decode_token_usage(object.get(key));
  if (!v) return false;
  out = *v;
  return true;
}

// Unlike the member readers, this one cannot fail: a bound that does not read becomes 0, so a 0 in
// the result may mean either a real zero or an unreadable value.
std::uint64_t read_bound(JsonRef value) { return read_count(value).value_or(0); }

// An absent member, one that is not a string and an empty string all give nullopt, so callers need
// to test only for presence and never meet an empty text.
std::optional<std::string> nonempty_text(JsonRef object, std::string_view key) {
  auto text = object.get(key).as_string();
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

// Returning std::unexpected rather than a full result lets the same helper serve every decoder
// here, whatever its value type.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

std::expected<ModelUsageRow, std::string> decode_model_usage_row(JsonRef row) {
  ModelUsageRow out;
  auto model = decode_model_ref(row.get("model"));
  if (!model) return std::unexpected(std::move(model.error()));
  out.model = std::move(*model);
  // The chain stops at the first member that does not read. Some fields of out may be filled by
  // then, but out is dropped with the error, so no half-read row leaves the function.
  if (!read_count_member(row, "steps", out.steps) || !read_cost_member(row, "cost", out.cost) ||
      !read_tokens_member(row, "tokens", out.tokens)) {
    return fail(kStatsInvalid);
  }
  return out;
}

std::expected<ToolUsageRow, std::string> decode_tool_usage_row(JsonRef row) {
  ToolUsageRow out;
  auto name = json_str_field(row, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  out.name = *name;
  if (!read_count_member(row, "calls", out.calls) || !read_count_member(row, "failed", out.failed)) {
    return fail(kStatsInvalid);
  }
  return out;
}

std::expected<FileActivityRow, std::string> decode_file_activity_row(JsonRef row) {
  FileActivityRow out;
  auto path = json_str_field(row, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  out.path = *path;
  // Uses the usage text because file rows come from the usage response, as do the project and
  // daily rows below.
  if (!read_count_member(row, "reads", out.reads) || !read_count_member(row, "edits", out.edits)) {
    return fail(kUsageInvalid);
  }
  return out;
}

std::expected<ProjectUsageRow, std::string> decode_project_usage_row(JsonRef row) {
  ProjectUsageRow out;
  auto id = json_str_field(row, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  out.id = *id;
  // Name and worktree are optional: a project without them still decodes, whereas a missing id or
  // number fails the row.
  out.name = nonempty_text(row, "name");
  out.worktree = nonempty_text(row, "worktree");
  if (!read_count_member(row, "sessions", out.sessions) || !read_cost_member(row, "cost", out.cost) ||
      !read_tokens_member(row, "tokens", out.tokens)) {
    return fail(kUsageInvalid);
  }
  return out;
}

std::expected<DailyUsageRow, std::string> decode_daily_usage_row(JsonRef row) {
  DailyUsageRow out;
  auto date = json_str_field(row, "date");
  if (!date) return std::unexpected(std::move(date.error()));
  out.date = *date;
  if (!read_cost_member(row, "cost", out.cost) || !read_tokens_member(row, "tokens", out.tokens)) {
    return fail(kUsageInvalid);
  }
  return out;
}

// All or nothing: the first row that fails ends the loop, and the rows already decoded are
// discarded with it. For three rows with a bad second one, the caller gets the second row's error
// and the third is never looked at. Row order is kept, and duplicates are not merged.
template <typename Row, typename Decode>
std::expected<std::vector<Row>, std::string> decode_rows(JsonRef rows, Decode decode) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (JsonRef element : rows.elements()) {
    auto row = decode(element);
    if (!row) return std::unexpected(std::move(row.error()));
    out.push_back(std::move(*row));
  }
  return out;
}

// Finds the day or creates it, so whichever source mentions a date first makes the entry and the
// other fills in its own fields. The returned reference stays valid while further days are added,
// because std::map does not move its elements.
ActivityDay& day_of(std::map<std::string, ActivityDay>& days, std::string_view date) {
  auto [it, inserted] = days.try_emplace(std::string(date));
  // The date is copied from the key only on creation, which keeps the entry's date equal to its
  // key.
  if (inserted) it->second.date = it->first;
  return it->second;
}

}  // namespace

// Takes two separate stats objects, all-time first and the single day second. Both have the same
// type, so swapping them would compile and silently exchange the totals. The session count is
// taken from the all-time object only.
std::expected<StatsSummary, std::string> decode_stats_summary(JsonRef all_time, JsonRef day) {
  StatsSummary out;
  if (!read_cost_member(day, "cost", out.day_cost) || !read_tokens_member(day, "tokens", out.day_tokens) ||
      !read_cost_member(all_time, "cost", out.total_cost) ||
      !read_tokens_member(all_time, "tokens", out.total_tokens) ||
      !read_count_member(all_time, "sessions", out.sessions)) {
    return fail(kStatsInvalid);
  }
  return out;
}

std::expected<std::vector<ModelUsageRow>, std::string> decode_model_usage_rows(JsonRef rows) {
  return decode_rows<ModelUsageRow>(rows, decode_model_usage_row);
}
std::expected<std::vector<ToolUsageRow>, std::string> decode_tool_usage_rows(JsonRef rows) {
  return decode_rows<ToolUsageRow>(rows, decode_tool_usage_row);
}
std::expected<std::vector<FileActivityRow>, std::string> decode_file_activity_rows(JsonRef rows) {
  return decode_rows<FileActivityRow>(rows, decode_file_activity_row);
}
std::expected<std::vector<ProjectUsageRow>, std::string> decode_project_usage_rows(JsonRef rows) {
  return decode_rows<ProjectUsageRow>(rows, decode_project_usage_row);
}
std::expected<std::vector<DailyUsageRow>, std::string> decode_daily_usage_rows(JsonRef rows) {
  return decode_rows<DailyUsageRow>(rows, decode_daily_usage_row);
}

// All three arrays are located before any row is decoded, so a missing "files" member is reported
// even when a day row is also bad. Any failure discards the whole breakdown, which lets
// decode_session_stats treat usage as either complete or absent.
std::expected<UsageBreakdown, std::string> decode_usage_breakdown(JsonRef usage) {
  auto days = json_array_field(usage, "days");
  if (!days) return std::unexpected(std::move(days.error()));
  auto projects = json_array_field(usage, "projects");
  if (!projects) return std::unexpected(std::move(projects.error()));
  auto files = json_array_field(usage, "files");
  if (!files) return std::unexpected(std::move(files.error()));

  UsageBreakdown out;
  auto day_rows = decode_daily_usage_rows(*days);
  if (!day_rows) return std::unexpected(std::move(day_rows.error()));
  out.days = std::move(*day_rows);
  auto project_rows = decode_project_usage_rows(*projects);
  if (!project_rows) return std::unexpected(std::move(project_rows.error()));
  out.projects = std::move(*project_rows);
  auto file_rows = decode_file_activity_rows(*files);
  if (!file_rows) return std::unexpected(std::move(file_rows.error()));
  out.files = std::move(*file_rows);
  return out;
}

// The usage argument may itself carry an error, which allows the caller to pass on a failed read.
// The stats object is mandatory and its failures fail the call, while usage is an addition whose
// failure only leaves a text in usage_error.
std::expected<SessionStats, std::string> decode_session_stats(JsonRef stats,
                                                              std::expected<JsonRef, std::string> usage) {
  SessionStats out;
  // Days keyed by their date text; std::string compares bytes as unsigned,
  // which is the order the list is read out in.
  std::map<std::string, ActivityDay> days;

  auto activity = json_array_field(stats, "activity");
  if (!activity) return std::unexpected(std::move(activity.error()));
  for (JsonRef element : activity->elements()) {
    auto date = json_str_field(element, "date");
    if (!date) return std::unexpected(std::move(date.error()));
    std::uint64_t steps = 0;
    if (!read_count_member(element, "steps", steps)) return fail(kStatsInvalid);
    // Assigns rather than adds: if a date appears twice with steps 4 and 6, the day ends with 6,
    // not 10.
    day_of(days, *date).steps = steps;
  }

  auto models = json_array_field(stats, "models");
  if (!models) return std::unexpected(std::move(models.error()));
  auto model_rows = decode_model_usage_rows(*models);
  if (!model_rows) return std::unexpected(std::move(model_rows.error()));
  out.models = std::move(*model_rows);

  // Tool usage is optional: when the member is not an array the tool list simply stays empty. Once
  // it is an array, though, a single bad row fails the whole call.
  if (const JsonRef tool_usage = stats.get("tools").get("usage"); tool_usage.is_array()) {
    auto tool_rows = decode_tool_usage_rows(tool_usage);
    if (!tool_rows) return std::unexpected(std::move(tool_rows.error()));
    out.tools = std::move(*tool_rows);
  }

  out.range_from = read_bound(stats.get("range").get("from"));
  out.range_to = read_bound(stats.get("range").get("to"));

  // These totals are taken as the response gives them; they are not computed from or compared with
  // the rows decoded above.
  if (!read_cost_member(stats, "cost", out.cost) || !read_tokens_member(stats, "tokens", out.tokens) ||
      !read_count_member(stats, "sessions", out.sessions) ||
      !read_count_member(stats, "subagents", out.subagents) ||
      !read_count_member(stats, "prompts", out.prompts) || !read_count_member(stats, "steps", out.steps) ||
      !read_count_member(stats, "activeDays", out.active_days) ||
      !read_count_member(stats, "streak", out.streak)) {
    return fail(kStatsInvalid);
  }

  if (!usage) {
    // The call still succeeds here: projects and files stay empty, and the days carry only what
    // the activity list gave them.
    out.usage_error = std::move(usage.error());
  } else if (auto breakdown = decode_usage_breakdown(*usage); !breakdown) {
    out.usage_error = std::move(breakdown.error());
  } else {
    out.projects = std::move(breakdown->projects);
    out.files = std::move(breakdown->files);
    // Merges by date. If activity has day A with 7 steps, and usage has A with cost 12 and B with
    // cost 3, the result is A with steps 7 and cost 12, then B with cost 3 and its steps left at
    // their initial value.
    for (const DailyUsageRow& row : breakdown->days) {
      ActivityDay& day = day_of(days, row.date);
      day.cost = row.cost;
      day.tokens = row.tokens;
    }
  }

  out.days.reserve(days.size());
  // Moving the days out leaves hollow entries in the map, which is not used again. The date key is
  // a separate copy and is not needed here.
  for (auto& [date, day] : days) out.days.push_back(std::move(day));
  return out;
}

JsonValue to_json(const StatsSummary& summary) {
  // The names written differ from those read: both source objects have "cost" and "tokens", told
  // apart here by the day_ and total_ prefixes.
  return JsonValue::object({
      {"day_cost", JsonValue::of_unsigned(summary.day_cost)},
      {"day_tokens", to_json(summary.day_tokens)},
      {"total_cost", JsonValue::of_unsigned(summary.total_cost)},
      {"total_tokens", to_json(summary.total_tokens)},
      {"sessions", JsonValue::of_unsigned(summary.sessions)},
  });
}

JsonValue to_json(const ActivityDay& day) {
  // All four members are written even for a day known from only one of the two sources, so a
  // reader cannot tell from the shape which source was missing.
  return JsonValue::object({
      {"date", JsonValue::of_string(day.date)},
      {"cost", JsonValue::of_unsigned(day.cost)},
      {"tokens", to_json(day.tokens)},
      {"steps", JsonValue::of_unsigned(day.steps)},
  });
}

JsonValue to_json(const ModelUsageRow& row) {
  return JsonValue::object({
      {"model", to_json(row.model)},
      {"steps", JsonValue::of_unsigned(row.steps)},
      {"cost", JsonValue::of_unsigned(row.cost)},
      {"tokens", to_json(row.tokens)},
  });
}

JsonValue to_json(const ToolUsageRow& row) {
  return JsonValue::object({
      {"name", JsonValue::of_string(row.name)},
      {"calls", JsonValue::of_unsigned(row.calls)},
      {"failed", JsonValue::of_unsigned(row.failed)},
  });
}

JsonValue to_json(const FileActivityRow& row) {
  return JsonValue::object({
      {"path", JsonValue::of_string(row.path)},
      {"reads", JsonValue::of_unsigned(row.reads)},
      {"edits", JsonValue::of_unsigned(row.edits)},
  });
}

JsonValue to_json(const ProjectUsageRow& row) {
  Members members;
  members.emplace_back("id", JsonValue::of_string(row.id));
  // Absent optionals are left out rather than written as null. Since decoding turns an empty name
  // into an absent one, an empty name in the response also disappears here.
  if (row.name) members.emplace_back("name", JsonValue::of_string(*row.name));
  if (row.worktree) members.emplace_back("worktree", JsonValue::of_string(*row.worktree));
  members.emplace_back("sessions", JsonValue::of_unsigned(row.sessions));
  members.emplace_back("cost", JsonValue::of_unsigned(row.cost));
  members.emplace_back("tokens", to_json(row.tokens));
  return JsonValue::object(std::move(members));
}

JsonValue to_json(const DailyUsageRow& row) {
  return JsonValue::object({
      {"date", JsonValue::of_string(row.date)},
      {"cost", JsonValue::of_unsigned(row.cost)},
      {"tokens", to_json(row.tokens)},
  });
}

JsonValue to_json(const UsageBreakdown& usage) {
  // Uses the same three member names that decode_usage_breakdown looks up.
  return JsonValue::object({
      {"days", k7_json::to_json_array(usage.days)},
      {"projects", k7_json::to_json_array(usage.projects)},
      {"files", k7_json::to_json_array(usage.files)},
  });
}

JsonValue to_json(const SessionStats& stats) {
  Members members;
  members.emplace_back("days", k7_json::to_json_array(stats.days));
  members.emplace_back("models", k7_json::to_json_array(stats.models));
  members.emplace_back("projects", k7_json::to_json_array(stats.projects));
  members.emplace_back("files", k7_json::to_json_array(stats.files));
  members.emplace_back("tools", k7_json::to_json_array(stats.tools));
  // Present only when usage failed. The projects and files arrays are written either way, so this
  // member is what separates failed usage from usage that was truly empty.
  if (stats.usage_error) members.emplace_back("usage_error", JsonValue::of_string(*stats.usage_error));
  members.emplace_back("range_from", JsonValue::of_unsigned(stats.range_from));
  members.emplace_back("range_to", JsonValue::of_unsigned(stats.range_to));
  members.emplace_back("cost", JsonValue::of_unsigned(stats.cost));
  members.emplace_back("tokens", to_json(stats.tokens));
  members.emplace_back("sessions", JsonValue::of_unsigned(stats.sessions));
  members.emplace_back("subagents", JsonValue::of_unsigned(stats.subagents));
  members.emplace_back("prompts", JsonValue::of_unsigned(stats.prompts));
  members.emplace_back("steps", JsonValue::of_unsigned(stats.steps));
  // Written in snake case, although the engine's response spells the same member "activeDays".
  members.emplace_back("active_days", JsonValue::of_unsigned(stats.active_days));
  members.emplace_back("streak", JsonValue::of_unsigned(stats.streak));
  return JsonValue::object(std::move(members));
}

}  // namespace k7_engine
