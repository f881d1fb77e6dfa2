/*
 * Turns the bytes of a plan file into a checked run record and formats the JSON marker lines that
 * describe the run. Loading goes from the file read through UTF-8 validation, parsing and the plan
 * checks to a filled record, and ends by writing the first marker. The accessors on the record
 * rely on those checks having passed. A marker takes its time, stage and frame count from the
 * record at the moment it is built, then goes to the record's sink.
 */
#include "desktop/k7_diagnostics/benchmark_plan.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <filesystem>

#include "platform/files.hpp"

namespace k7_diagnostics {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

JsonValue text(std::string_view s) { return JsonValue::of_string(s); }

// Single precision widened; not finite: null.
JsonValue number(float v) { return std::isfinite(v) ? JsonValue::of_double(static_cast<double>(v)) : JsonValue::null(); }

// Keeps "not known" apart from false: an empty optional becomes null.
JsonValue optional_bool(std::optional<bool> v) { return v ? JsonValue::of_bool(*v) : JsonValue::null(); }

// The declared count has to agree with the list: three strings in "messageIDs" need
// "sourceMessages" 3. An empty list fails, while repeated message ids are not looked for.
bool session_ok(JsonRef s) {
  const auto id = s.find("id");
  if (!id || !id->as_string() || id->as_string()->empty()) return false;
  const auto ids = s.find("messageIDs");
  if (!ids || ids->kind() != k7_json::Kind::Array || ids->size() == 0) return false;
  for (JsonRef e : ids->elements())
    if (e.kind() != k7_json::Kind::String) return false;
  const auto count = s.find("sourceMessages");
  const auto n = count ? count->as_unsigned() : std::nullopt;
  return n && *n == ids->size();
}

}  // namespace

// The exchange succeeds only while the sentinel is still stored, so the first caller wins and a
// later call returns false without moving the instant.
bool OnceInstant::set(BenchInstant t) {
  std::int64_t expected = kUnset;
  return ticks_.compare_exchange_strong(expected, t.time_since_epoch().count());
}

std::optional<BenchInstant> OnceInstant::get() const {
  // One load serves both the test and the result, so a concurrent set cannot come between them.
  const std::int64_t v = ticks_.load();
  if (v == kUnset) return std::nullopt;
  return BenchInstant{BenchInstant::duration{v}};
}

void write_line_to_stdout(std::string_view line) {
  // A partial write drops just the bytes already taken: if 60 of 100 go out, the next pass offers
  // the remaining 40.
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    // This test must precede the next one, or a signal arriving during the write would cut the
    // line short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or broken standard output: the run goes on
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Walks the array to the k-th element and returns an empty reference past its end. "sessions" is
// dereferenced without a test, so the plan must have passed check.
JsonRef Benchmark::session(std::size_t k) const {
  const auto sessions = plan.find("sessions");
  std::size_t i = 0;
  for (JsonRef s : sessions->elements())
    if (i++ == k) return s;
  return {};
}

std::string_view Benchmark::session_id(std::size_t k) const {
  const auto id = session(k).find("id");
  return id ? id->as_string().value_or("") : std::string_view{};
}

std::uint64_t Benchmark::idle_ms() const {
  const auto v = plan.find("idleMs");
  // Zero is only the fallback for a record without a checked plan; a checked one gives at least
  // 1000.
  return v ? v->as_unsigned().value_or(0) : 0;
}

float bottom_distance(const ObservationFacts& f) {
  const float content = static_cast<float>(f.content_height);
  // Content 1000, bottom space 20 and viewport 800 put the end at offset 220, so scroll 220 gives
  // 0 and scroll 200 gives 20. Content shorter than the viewport has its end at 0. The result is
  // negative when the offset lies beyond the end.
  return std::max(0.0f, content + f.bottom_space - f.viewport_height) - f.scroll;
}

std::uint64_t elapsed_ns(BenchInstant from, BenchInstant to) {
  // Without this guard a negative difference would wrap to a huge unsigned number.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

std::expected<void, std::string> BenchmarkPlan::check(JsonRef plan) {
  const auto sessions = plan.find("sessions");
  if (!sessions || sessions->kind() != k7_json::Kind::Array) return std::unexpected(std::string(kPlanSessionsRequiredText));
  if (sessions->size() != 2) return std::unexpected(std::string(kPlanSessionsText));
  std::vector<JsonRef> two;
  for (JsonRef s : sessions->elements()) {
    if (!session_ok(s)) return std::unexpected(std::string(kPlanSessionsText));
    two.push_back(s);
  }
  // Both finds are known to succeed here, because session_ok has already required an "id" in each
  // element.
  if (*two[0].find("id") == *two[1].find("id")) return std::unexpected(std::string(kPlanSessionsText));
  const auto idle = plan.find("idleMs");
  const auto ms = idle ? idle->as_unsigned() : std::nullopt;
  // Both limits are allowed: 1000 and 30000 pass, 999 and 30001 do not. A missing value or one
  // that is not an unsigned integer fails with the same text.
  if (!ms || *ms < 1000 || *ms > 30000) return std::unexpected(std::string(kPlanIdleText));
  return {};
}

std::expected<Benchmark, std::string> BenchmarkPlan::load_text(std::string_view bytes, BenchInstant origin,
                                                               std::shared_ptr<const platform::Clock> clock,
                                                               MarkerSink sink) {
  if (!k7_json::is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto doc = k7_json::parse_json(bytes);
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = check(*doc); !ok) return std::unexpected(ok.error());
  Benchmark run;
  run.plan = std::move(*doc);
  run.origin = origin;
  // Starting at the origin gives the field a defined value; the first readiness check replaces it
  // unless that check fails the run.
  run.observation_changed_at = origin;
  run.clock = std::move(clock);
  run.sink = std::move(sink);
  // Must come after the origin, clock and sink are set, since the marker line uses all three.
  // Stage and frames are still 0 in it.
  write_benchmark_marker(run, "native-main", plan_record(run, static_cast<std::uint64_t>(::getpid())));
  return run;
}

// Ignoring SIGPIPE applies to the whole process and stays in force after the return, even when
// loading fails. A write to a closed pipe then reports an error, at which write_line_to_stdout
// gives up on the line.
std::expected<Benchmark, std::string> BenchmarkPlan::load(std::string_view path, BenchInstant origin) {
  // A closed standard output must not end the run: a failed marker write is
  // ignored and the exit status stays the verdict.
  ::signal(SIGPIPE, SIG_IGN);
  auto bytes = platform::read_file(std::filesystem::path(path), kMaxPlanBytes);
  if (!bytes) return std::unexpected(bytes.error().message());
  return load_text(*bytes, origin, platform::system_clock(), write_line_to_stdout);
}

JsonValue plan_record(const Benchmark& run, std::uint64_t pid) {
  return JsonValue::object({
      {"pid", JsonValue::of_unsigned(pid)},
      {"plan", run.plan},
      {"clock", text(kMarkerClockText)},
      {"viewportRequested",
       JsonValue::array({JsonValue::of_unsigned(kBenchmarkViewportWidth), JsonValue::of_unsigned(kBenchmarkViewportHeight)})},
      {"readiness", text(kReadinessText)},
      {"switchPolicy", text(kSwitchPolicyText)},
  });
}

// The envelope is assembled by hand, which fixes the key order. Strings go through the JSON writer
// for quoting and escaping, while the counters are plain digits that need none.
std::string benchmark_marker_line(const Benchmark& run, std::string_view event, JsonRef observation) {
  std::string line;
  line.reserve(256);
  line += R"({"schema":)";
  k7_json::write_json_string(line, kMarkerSchema);
  line += R"(,"event":)";
  k7_json::write_json_string(line, event);
  line += R"(,"elapsedNs":)";
  line += std::to_string(elapsed_ns(run.origin, run.now()));
  line += R"(,"stage":)";
  line += std::to_string(run.stage);
  line += R"(,"frames":)";
  line += std::to_string(run.frames);
  line += R"(,"observation":)";
  k7_json::write_json(line, observation);
  line += "}\n";
  return line;
}

void write_benchmark_marker(const Benchmark& run, std::string_view event, JsonRef observation) {
  // With an empty sink the line is not built and the clock is not read.
  if (run.sink) run.sink(benchmark_marker_line(run, event, observation));
}

// The runner compares whole observations to decide whether the window has settled, so a change in
// any field restarts its wait. A value that differs on every frame, such as a time or frame
// counter, would keep a stage from ever becoming ready.
JsonValue benchmark_observation(const Benchmark& run, const ObservationFacts& f) {
  std::uint64_t source = 0;
  // Stage 0 is the home screen and has no plan session, so the count stays 0. Stages 1, 2 and 3
  // map to plan sessions 0, 1 and 0.
  if (run.stage >= 1) {
    const auto n = run.session(static_cast<std::size_t>((run.stage - 1) % 2)).find("sourceMessages");
    source = n ? n->as_unsigned().value_or(0) : 0;
  }
  // With an end of 50 and 12 rows the range starts at 38. The comparison keeps the unsigned
  // subtraction from wrapping when the rows exceed the end.
  const std::uint64_t start = f.visible_end > f.visible_rows ? f.visible_end - f.visible_rows : 0;
  const k7_gui::Rect r = f.timeline_rect;
  return JsonValue::object({
      {"sessionID", f.session_id ? text(*f.session_id) : JsonValue::null()},
      {"loadedMessages", JsonValue::of_unsigned(f.loaded_messages)},
      {"sourceMessages", JsonValue::of_unsigned(source)},
      {"viewport", JsonValue::array({number(f.viewport.x), number(f.viewport.y)})},
      {"dpi", number(f.dpi)},
      {"focused", optional_bool(f.focused)},
      {"minimized", optional_bool(f.minimized)},
      {"occluded", optional_bool(f.occluded)},
      {"visibleRows", JsonValue::of_unsigned(f.visible_rows)},
      {"visibleEnd", JsonValue::of_unsigned(f.visible_end)},
      {"renderedRangeStart", JsonValue::of_unsigned(start)},
      {"rowCountSemantics", text(kRowCountSemanticsText)},
      {"parsedMessages", JsonValue::of_unsigned(f.parsed_messages)},
      {"scroll", number(f.scroll)},
      {"layoutScroll", number(f.layout_scroll)},
      {"bottomDistance", number(bottom_distance(f))},
      {"timelineRect", JsonValue::array({number(r.left), number(r.top), number(r.right - r.left), number(r.bottom - r.top)})},
      {"feedConnected", JsonValue::of_bool(f.feed_connected)},
      {"busy", optional_bool(f.busy)},
  });
}

}  // namespace k7_diagnostics
