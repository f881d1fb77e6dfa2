// Shared records, sessions, messages and assistant parts from arbitrary
// bytes: no crash, no hang, decoding is repeatable, every decoded record
// prints as JSON that reads back, the session order loses no entry, and the
// notice-line and path helpers keep their promises on raw text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/json_read.hpp"
#include "client/k7_engine/message.hpp"
#include "client/k7_engine/session.hpp"
#include "client/k7_json/json.hpp"
#include "fuzz/fuzz_check.hpp"
#include "client/k7_json/unicode.hpp"

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;

using k7_fuzz::check;
using k7_fuzz::check_prints;

// Runs the raw text through the path and id helpers, then parses it as JSON and offers the value
// to the session, message and assistant-part decoders. The root comes first, then up to 64 of its
// direct children, each through run_value. That function also feeds the number readers and, for
// arrays, the session ordering and the list decoders. Results that carry an error pass through
// check_result, which prints a success and demands a text for a failure. No state is kept between
// values.
template <class T>
void check_result(const std::expected<T, std::string>& r) {
  if (r) {
    check_prints(k7_engine::to_json(*r));
  } else {
    check(!r.error().empty());
  }
}

void run_numbers(JsonRef v) {
  auto u = k7_engine::read_unsigned(v);
  auto count = k7_engine::read_count(v);
  auto cost = k7_engine::read_cost(v);
  if (u) {
    // A value that reads as unsigned must also read as a count.
    check(count.has_value());
    // A double holds whole numbers exactly up to 2^53 but not 2^53 + 1, so equality is asked only
    // up to that limit.
    if (*u <= (std::uint64_t{1} << 53)) check(*count == *u);
  }
  if (cost) check(count.has_value());
  // A negative number is either refused as a cost or read as zero.
  if (auto d = v.as_double(); d && *d < 0.0) check(!cost || *cost == 0);
}

void run_session_list(JsonRef array) {
  std::vector<k7_engine::SessionEntry> entries;
  std::size_t pos = 0;
  // Each entry remembers its place in the array, which lets the checks below trace it after
  // sorting.
  for (JsonRef e : array.elements()) entries.push_back({pos++, e});
  k7_engine::sort_session_values(entries);
  std::vector<std::size_t> seen;
  for (const auto& e : entries) {
    // Value and position must have moved together.
    check(e.value == array.at(e.position));
    seen.push_back(e.position);
  }
  std::sort(seen.begin(), seen.end());
  // Sorted positions must read 0, 1, 2 and so on. A repeat or a gap breaks this: 0, 0, 2 fails at
  // index 1.
  for (std::size_t i = 0; i < seen.size(); ++i) check(seen[i] == i);

  std::vector<JsonRef> values(array.elements().begin(), array.elements().end());
  auto list = k7_engine::decode_session_list(values);
  if (list) {
    // The list is decoded as a whole: on success no session may have been left out.
    check(list->size() == values.size());
    for (const auto& h : *list) check(k7_engine::check_session_id(h.id).has_value());
  }
}

// Every decoder of this family on one value.
void run_value(const JsonValue& v) {
  const std::string error_text = k7_engine::decode_engine_error(v);
  // The error text must hold a ": " for any JSON value, even one that does not look like an error.
  check(error_text.find(": ") != std::string::npos);
  check_result(k7_engine::decode_model_ref(v));
  if (auto ref = k7_engine::decode_model_ref(v)) {
    // The key has room for both ids and at least one byte more: ids of 5 and 3 bytes need a key of
    // 9 or longer.
    check(k7_engine::model_ref_key(*ref).size() >= ref->id.size() + ref->provider_id.size() + 1);
  }
  if (auto usage = k7_engine::decode_token_usage(v)) check_prints(k7_engine::to_json(*usage));
  if (auto cost = k7_engine::decode_message_cost(v)) check_prints(k7_engine::to_json(*cost));
  run_numbers(v);

  check_result(k7_engine::decode_session_header(v));
  auto own_id = v.get("id").as_string().value_or("");
  // The value is asked for under its own id, or under an empty one if it has none, and a success
  // must carry just that id.
  auto fetched = k7_engine::decode_fetched_session(v, own_id);
  check_result(fetched);
  if (fetched) check(fetched->id == own_id);
  (void)k7_engine::session_created_time(v);
  // The timestamp taken from an id must fit in 48 bits.
  if (auto n = k7_engine::session_id_timestamp(own_id)) check(*n < (std::uint64_t{1} << 48));

  auto message = k7_engine::decode_engine_message(v);
  check_result(message);
  auto again = k7_engine::decode_engine_message(v);
  // Success is compared first, because the messages themselves can be compared only if both exist.
  check(message.has_value() == again.has_value());
  if (message && again) check(*message == *again);
  if (message) check(k7_engine::check_message_id(message->id).has_value());
  if (auto usage = k7_engine::decode_assistant_usage(v)) check_prints(k7_engine::to_json(*usage));
  (void)k7_engine::read_instruction_sources(v);

  check_result(k7_engine::decode_assistant_part(v));
  auto parts = k7_engine::decode_assistant_content(v);
  if (parts) {
    // On success there is one part for each element of "content"; none may be dropped silently.
    check(parts->size() == v.get("content").size());
    for (const auto& p : *parts) {
      // Copies the part so that its copying and its equality are exercised, then prints the copy
      // rather than the original.
      k7_engine::AssistantPart copy = p;
      check(copy == p);
      check_prints(k7_engine::to_json(copy));
    }
  }
  if (v.is_array()) {
    auto texts = k7_engine::text_parts_by_ordinal(v);
    // The highest ordinal plus one must equal the count. With distinct ordinals counted from 0
    // that leaves no gaps: 0, 1 and 2 give 2 + 1 = 3.
    if (texts && !texts->empty()) check(texts->rbegin()->first + 1 == texts->size());
    run_session_list(v);
    std::vector<JsonValue> values;
    for (JsonRef e : v.elements()) values.push_back(v.share(e));
    auto all = k7_engine::decode_messages(values);
    if (all) check(all->size() == values.size());
  }
}

void run_text(std::string_view text) {
  auto paths = k7_engine::instruction_notice_paths(text);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    check(!paths[i].empty());
    check(k7_json::trim_white_space(paths[i]) == paths[i]);
    // Compares each path with the ones before it, so a notice that names a path twice must yield
    // it once.
    for (std::size_t j = 0; j < i; ++j) check(paths[i] != paths[j]);
  }
  const std::string shortened = k7_engine::shorten_source_path(text);
  // Shortening may leave the path as it is but may not make it longer.
  check(shortened.size() <= text.size());
  (void)k7_engine::format_connection_label(text, text);
  (void)k7_engine::check_session_id(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Runs before parsing, so that text which is not JSON reaches these helpers as well.
  run_text(text);
  auto parsed = k7_json::parse_json(text);
  if (!parsed) return 0;
  const JsonValue& root = *parsed;
  run_value(root);
  // One level down: members of an object and elements of an array.
  std::size_t budget = 64;
  if (root.is_object()) {
    for (auto member : root.members()) {
      // Tests the budget before lowering it, so 64 members run and the 65th ends the loop. The
      // unsigned wrap at that point has no effect, as the budget is not read again.
      if (budget-- == 0) break;
      run_value(root.share(member.value()));
    }
  } else if (root.is_array()) {
    for (JsonRef element : root.elements()) {
      if (budget-- == 0) break;
      run_value(root.share(element));
    }
  }
  return 0;
}
