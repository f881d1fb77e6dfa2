// Attachments, inbox items, permissions, the catalog, integrations and
// statistics from arbitrary bytes: no crash, no hang, every decoded record
// prints as JSON that reads back, and the file URI and percent-encoding of
// the raw bytes decode back to the path they came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/catalog.hpp"
#include "client/k7_engine/integration.hpp"
#include "client/k7_engine/percent_encode.hpp"
#include "client/k7_engine/permission.hpp"
#include "client/k7_engine/stats.hpp"
#include "client/k7_json/json.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;

using k7_fuzz::check;
using k7_fuzz::check_prints;

// Checks two separate things on the same bytes: the path encoders on the raw text, and the record
// decoders on the JSON value parsed from it. The path checks come first and do not need valid
// JSON. The value then goes through run_all, which calls the five groups in turn, and so does each
// direct child of an object or array. The groups share no state, so their order does not matter.
// Decoders may refuse a value; what they accept must keep its rules and print as JSON.
template <typename T>
void check_prints_all(const std::vector<T>& items) {
  for (const auto& item : items) check_prints(k7_engine::to_json(item));
}

// Gives 0 to 15 for a digit, so 'F' is 5 + 10 = 15, and -1 for any other character, which the
// caller turns into a failed check.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are never written
}

// Reverses percent-encoding; traps on a malformed escape or on a byte that
// should have been encoded.
std::string percent_decode(std::string_view text, bool allow_slash_and_colon) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a "%4" at the end fails here before it is read.
      check(i + 2 < text.size());
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      check(hi >= 0 && lo >= 0);
      // For "%2F" this is 2 * 16 + 15 = 47, the byte '/'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step then moves past the last of them.
      i += 2;
      continue;
    }
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    // Plain encoding must escape '/' and ':' too, so its caller passes false. A file URI may keep
    // them, and its caller passes true.
    check(unreserved || (allow_slash_and_colon && (c == '/' || c == ':')));
    out.push_back(c);
  }
  return out;
}

void check_path_functions(std::string_view raw) {
  const std::string encoded = k7_engine::percent_encode(raw);
  // Decoding must give back the exact bytes, including those that are not valid UTF-8.
  check(percent_decode(encoded, false) == raw);

  // Builds the path that the URI should stand for: backslashes become slashes and a leading slash
  // is added if there is none. The path C:\a b becomes /C:/a b, and an empty one becomes a single
  // slash.
  std::string expected(raw);
  for (char& c : expected) {
    if (c == '\\') c = '/';
  }
  if (expected.empty() || expected.front() != '/') expected.insert(expected.begin(), '/');
  const std::string uri = k7_engine::path_to_file_uri(raw);
  check(uri.starts_with("file:///"));
  const std::string_view rest = std::string_view(uri).substr(7);
  // A literal ':' may only be the drive letter's, right after the first '/'.
  const std::size_t colon = rest.find(':');
  // In "/C:/a" the colon has index 2. A colon elsewhere has to be written as %3A.
  check(colon == std::string_view::npos || (colon == 2 && rest.find(':', 3) == std::string_view::npos));
  check(percent_decode(rest, true) == expected);
}

void run_attachments(const JsonValue& value) {
  const auto attachments = k7_engine::decode_attachments(value);
  const auto names = k7_engine::decode_attachment_names(value);
  // The two decoders read the same value and must agree on which entries count as attachments, at
  // least in number.
  check(attachments.size() == names.size());
  for (const auto& a : attachments) {
    check(a.entry.is_object());
    check(a.entry.get("uri").is_string());
    check_prints(k7_engine::to_json(a));
  }

  // The bare prefix is used when the value has no "id" string, so the inbox decoder can be reached
  // without one.
  std::string_view id = "msg_";
  if (auto text = value.get("id").as_string()) id = *text;
  auto item = k7_engine::decode_inbox_item(id, value);
  // There are two layers: the decoder may fail, or it may succeed without an item. Only a real
  // item is checked.
  if (item && *item) {
    check((*item)->id.starts_with("msg_"));
    check_prints(k7_engine::to_json(**item));
  }

  k7_engine::PromptFile file;
  file.path = value.get("path").as_string().value_or("");
  file.name = value.get("name").as_string().value_or("");
  // The same number fills both positions of the mention, so the printer also meets an empty span.
  if (auto start = value.get("start").as_unsigned()) file.mention = k7_engine::PromptMention{"m", *start, *start};
  check_prints(k7_engine::prompt_file_json(file));
}

void run_permissions(const JsonValue& value) {
  if (auto request = k7_engine::decode_permission_request(value)) {
    check(request->id.starts_with("per"));
    // The prefix "ses_" alone has four bytes and is not enough; something must follow it.
    check(request->session_id.size() > 4 && request->session_id.starts_with("ses_"));
    check_prints(k7_engine::to_json(*request));
  }
  // The wanted session comes from the input if it names one, so that the filter can both match and
  // miss.
  std::string session = "ses_a";
  if (auto text = value.get("session").as_string()) session = *text;
  if (auto list = k7_engine::collect_pending_permissions(value, session)) {
    for (const auto& r : *list) check(r.session_id == session);
    check_prints_all(*list);
  }
}

void run_catalog(const JsonValue& value) {
  if (auto agents = k7_engine::decode_agents(value)) check_prints_all(*agents);
  auto models = k7_engine::decode_models(value);
  if (models) check_prints_all(*models);
  auto decoded_default = k7_engine::decode_default_model(value);
  if (decoded_default && *decoded_default) check_prints(k7_engine::to_json(**decoded_default));
  if (models && decoded_default) {
    const auto resolved = k7_engine::resolve_default_model(*decoded_default, *models);
    // A default must be found exactly when there is at least one model, even if the decoded
    // default is absent.
    check(resolved.has_value() == !models->empty());
    if (resolved) {
      bool found = false;
      // The answer has to be one of the listed models; a default that the list does not hold may
      // not be passed through.
      for (const auto& m : *models) found = found || m.model == *resolved;
      check(found);
    }
  }
}

void run_integrations(const JsonValue& value) {
  if (auto method = k7_engine::decode_connect_method(value)) check_prints(k7_engine::to_json(*method));
  if (auto prompt = k7_engine::decode_connect_method_field(value)) check_prints(k7_engine::to_json(*prompt));
  if (auto connection = k7_engine::decode_integration_connection(value)) {
    check_prints(k7_engine::to_json(*connection));
  }
  if (auto integration = k7_engine::decode_integration(value)) check_prints(k7_engine::to_json(*integration));
  if (auto list = k7_engine::decode_integrations(value)) check_prints_all(*list);
}

void run_stats(const JsonValue& value) {
  if (auto usage = k7_engine::decode_usage_breakdown(value)) check_prints(k7_engine::to_json(*usage));
  if (auto summary = k7_engine::decode_stats_summary(value.get("all"), value.get("day"))) {
    check_prints(k7_engine::to_json(*summary));
  }
  // Usage is either JSON or an error text. A "usage_error" string in the input replaces the JSON,
  // which makes the failure path reachable.
  std::expected<JsonRef, std::string> usage = value.get("usage");
  if (auto error = value.get("usage_error").as_string()) usage = std::unexpected(std::string(*error));
  // Tries the value itself and its "stats" member, both with the same usage.
  for (JsonRef stats : {JsonRef(value), value.get("stats")}) {
    auto decoded = k7_engine::decode_session_stats(stats, usage);
    if (!decoded) continue;
    // Dates must rise strictly, so the same day may not appear twice.
    for (std::size_t i = 1; i < decoded->days.size(); ++i) check(decoded->days[i - 1].date < decoded->days[i].date);
    // Projects and files must stay empty when usage could not be had.
    if (decoded->usage_error) check(decoded->projects.empty() && decoded->files.empty());
    check_prints(k7_engine::to_json(*decoded));
  }
}

void run_all(const JsonValue& value) {
  run_attachments(value);
  run_permissions(value);
  run_catalog(value);
  run_integrations(value);
  run_stats(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Longer inputs skip only the path checks; the JSON part below still runs.
  if (size <= 4096) check_path_functions(text);

  auto parsed = k7_json::parse_json(text);
  if (!parsed) return 0;
  const JsonValue& value = *parsed;
  run_all(value);
  // One level down: members of an object, elements of an array.
  if (value.is_object()) {
    for (const auto& member : value.members()) run_all(value.share(member.value()));
  } else if (value.is_array()) {
    // Children go through the same five groups as the root, but their own children are not
    // unpacked.
    for (JsonRef element : value.elements()) run_all(value.share(element));
  }
  return 0;
}
