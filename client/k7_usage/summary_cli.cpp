/*
 * Runs the usage summary from the command line: it reads a JSON document of session statistics,
 * decodes it, summarises it for a time zone and a day, and prints the result as one JSON document.
 * run_usage_summary_cli handles the options first, then the optional models file, then FILE, and
 * returns the exit code. Standard output is written only on the paths that return 0, so a failed
 * run leaves it empty. summary_json is separate from the command line handling and turns a
 * finished summary into JSON.
 */
#include "client/k7_usage/summary_cli.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "client/k7_engine/catalog.hpp"
#include "client/k7_engine/queries.hpp"
#include "client/k7_engine/stats.hpp"
#include "platform/files.hpp"

namespace k7_usage {

namespace {

using k7_json::JsonValue;

// 256 MiB, the limit handed to the file reader for FILE and the models file alike.
constexpr std::size_t kMaxInputBytes = 256u << 20;

constexpr const char* kUsageText =
    "usage: k7-usage-summary [--zone IANA] [--now MS] [--home DIR] [--models FILE] FILE\n"
    "           summarise FILE ({\"stats\": S, \"usage\": U} or {\"stats\": S, \"usage_error\": TEXT})\n"
    "           as the usage page does: dates in the zone IANA (default: the host's) with\n"
    "           today at MS milliseconds since the epoch (default: now), paths under DIR\n"
    "           (default: HOME) shortened, model names from the models answer FILE\n"
    "       k7-usage-summary --compact-count X   the count format of X\n"
    "       k7-usage-summary --cost-text N       the cost format of N nano-dollars\n"
    "       k7-usage-summary -h | --help         this text\n"
    "Exit codes: 0 printed (one JSON document on stdout); 1 not JSON or refused by the\n"
    "decoder (the text on stderr); 2 usage error or a file that cannot be read.\n";

// Returns the exit code so that callers can write `return usage_error(...)`. Unreadable files take
// this way too, and so also print the usage text.
int usage_error(std::ostream& err, std::string_view why) {
  err << "k7-usage-summary: " << why << '\n' << kUsageText;
  return 2;
}

JsonValue str(std::string_view s) { return JsonValue::of_string(s); }
JsonValue num(std::uint64_t v) { return JsonValue::of_unsigned(v); }

// Keeps the order of the rows, and gives both the display text in "value" and the plain numbers
// behind the row.
JsonValue rows_json(const std::vector<UsageTableRow>& rows) {
  std::vector<JsonValue> out;
  out.reserve(rows.size());
  for (const UsageTableRow& r : rows) {
    out.push_back(JsonValue::object({{"name", str(r.name)},
                                     {"detail", str(r.detail)},
                                     {"value", str(r.value)},
                                     {"metric1", num(r.metric1)},
                                     {"metric2", num(r.metric2)}}));
  }
  return JsonValue::array(std::move(out));
}

// Accepts the text only when all of it is a number: "12x" stops at the x and is refused, as are an
// empty text, a leading space and a leading plus sign. Values out of range for T are refused
// through ec.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// On failure the error is a finished message naming the path, ready for usage_error.
std::expected<std::string, std::string> read_input(const std::string& path) {
  auto text = platform::read_file(path, kMaxInputBytes);
  if (!text) return std::unexpected(fmt::format("cannot read {}", path));
  return std::move(*text);
}

}  // namespace

JsonValue summary_json(const UsageSummary& s) {
  // Indexed by the numeric value of s.bucket_size further down, so the order must follow that
  // enum; a new size there needs a name here, or the index runs past the end.
  constexpr std::string_view kSizes[] = {"day", "week", "month"};
  std::vector<JsonValue> buckets;
  buckets.reserve(s.buckets.size());
  // Counts by index because bucket_label needs the position within the summary as well as the
  // bucket.
  for (std::size_t i = 0; i < s.buckets.size(); ++i) {
    const UsageBucket& b = s.buckets[i];
    buckets.push_back(JsonValue::object({{"label", str(bucket_label(s, i))},
                                         {"input", num(b.input)},
                                         {"output", num(b.output)},
                                         {"reasoning", num(b.reasoning)},
                                         {"cache_read", num(b.cache_read)},
                                         {"cache_write", num(b.cache_write)},
                                         {"cost", num(b.cost)},
                                         {"requests", num(b.requests)}}));
  }
  return JsonValue::object({
      {"bucket_size", str(kSizes[static_cast<std::size_t>(s.bucket_size)])},
      {"start", str(usage_date_text(s.start))},
      {"max_tokens", num(s.max_tokens)},
      {"max_cost", num(s.max_cost)},
      {"buckets", JsonValue::array(std::move(buckets))},
      {"models", rows_json(s.models.rows)},
      {"projects", rows_json(s.projects.rows)},
      {"tools", rows_json(s.tools.rows)},
      {"files", rows_json(s.files)},
      {"unavailable_notice", s.stats.usage_error ? str(*s.stats.usage_error) : JsonValue::null()},
  });
}

int run_usage_summary_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A separate pass, so that help wins wherever it stands: `--now abc --help` prints the text and
  // returns 0 instead of refusing abc.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsageText;
      return 0;
    }
  }
  std::optional<std::string> zone, home, models_path, file;
  std::optional<std::int64_t> now;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_value = a == "--zone" || a == "--now" || a == "--home" || a == "--models" ||
                             a == "--compact-count" || a == "--cost-text";
    // Checked once for every option that takes a value, which is what makes each args[++i] below
    // stay in range. The value itself may start with a dash, so `--now -5` is read as -5.
    if (takes_value && i + 1 >= args.size()) return usage_error(err, fmt::format("{} needs a value", a));
    if (a == "--compact-count" || a == "--cost-text") {
      // With exactly two arguments and a value known to follow, the option must be args[0] and its
      // value args[1].
      if (args.size() != 2) return usage_error(err, fmt::format("{} stands alone", a));
      if (a == "--compact-count") {
        const auto x = parse_number<double>(args[1]);
        if (!x) return usage_error(err, fmt::format("not a number: {}", args[1]));
        out << compact_count(*x) << '\n';
      } else {
        const auto n = parse_number<std::uint64_t>(args[1]);
        if (!n) return usage_error(err, fmt::format("not a count of nano-dollars: {}", args[1]));
        out << cost_text(*n) << '\n';
      }
      return 0;
    }
    if (a == "--zone") {
      zone = args[++i];
    } else if (a == "--home") {
      home = args[++i];
    } else if (a == "--models") {
      models_path = args[++i];
    } else if (a == "--now") {
      now = parse_number<std::int64_t>(args[++i]);
      // i has already moved on, so args[i] is the refused value and not the option.
      if (!now) return usage_error(err, fmt::format("not milliseconds: {}", args[i]));
    } else if (a.size() > 1 && a.starts_with("-")) {
      return usage_error(err, fmt::format("unknown option {}", a));
    } else if (file) {
      return usage_error(err, "one FILE only");
    } else {
      file = a;
    }
  }
  if (!file) return usage_error(err, "missing FILE");

  // Stays empty without --models, and is passed on like that.
  std::vector<k7_engine::ModelInfo> models;
  if (models_path) {
    const auto text = read_input(*models_path);
    if (!text) return usage_error(err, text.error());
    const auto value = k7_json::parse_json(*text);
    // Joins a parse error and a decoding error into one result, so both are printed the same way
    // and return 1; a file that cannot be read has already returned 2.
    auto decoded = value ? k7_engine::decode_models(*value) : std::unexpected(value.error());
    if (!decoded) {
      err << "k7-usage-summary: " << decoded.error() << '\n';
      return 1;
    }
    models = std::move(*decoded);
  }
  const auto text = read_input(*file);
  if (!text) return usage_error(err, text.error());
  const auto value = k7_json::parse_json(*text);
  if (!value) {
    err << "k7-usage-summary: " << value.error() << '\n';
    return 1;
  }
  std::expected<k7_json::JsonRef, std::string> usage = value->get("usage");
  // A text in "usage_error" takes precedence even when "usage" is present too; one of another type
  // is ignored and "usage" is used.
  if (auto error = value->get("usage_error").as_string()) usage = std::unexpected(std::string(*error));
  auto stats = k7_engine::decode_session_stats(value->get("stats"), std::move(usage));
  if (!stats) {
    err << "k7-usage-summary: " << stats.error() << '\n';
    return 1;
  }
  const std::string z = zone.value_or(k7_engine::host_time_zone_name());
  // The clock's reading only matters without --now; a fixed --now, together with --zone and
  // --home, makes the output repeatable.
  const std::int64_t wall = now.value_or(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::int64_t today = k7_engine::local_date(z, wall).value_or(0);
  // Without --home the folder comes from home_directory().
  const std::optional<std::string> h = home ? home : home_directory();
  const UsageSummary s = summarize_usage(std::move(*stats), models, today, z, h);
  out << k7_json::to_json_text(summary_json(s)) << '\n';
  return 0;
}

}  // namespace k7_usage
