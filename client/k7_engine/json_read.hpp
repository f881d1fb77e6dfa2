// k7_engine: the reading rules every engine record decoder shares.
//
// The engine's answers and feed events arrive as JSON; each record's decoder
// reads the members it needs by hand through the helpers below, so that the
// texts of missing members, the three number readings and the id rules are
// the same everywhere. Also here: four small records that many others contain
// (the engine's error object, a model reference, token counts and a cost).
//
// Every function is pure and may be called from any thread; none throws.
// Functions returning std::string_view or JsonRef borrow from the JSON value
// passed in: the result is valid while that value's document lives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_json/json.hpp"

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

// ---------------------------------------------------------------------------
// Member accessors
//
// A member is absent (no such key), null (present with null) or set. A lookup
// on a value that is not an object finds nothing. Repeated keys: the last
// occurrence counts.

// Required text: the member `key` of `value` set to a JSON text (the empty
// text included). Fails with "Engine JSON missing string {key}" when the
// member is absent, null or of any other kind, or when `value` is not an
// object.
std::expected<std::string_view, std::string> json_str_field(JsonRef value, std::string_view key);

// Required array: the member `key` of `value` when it is a JSON array (the
// returned view is that array; iterate it with `elements()`). Fails with
// "Engine JSON missing array {key}" otherwise, as json_str_field does.
std::expected<JsonRef, std::string> json_array_field(JsonRef value, std::string_view key);

// Typed when present: absent key -> nullopt; a present key (null included)
// must be a text, else the failure is json_str_field's text for `key`.
std::expected<std::optional<std::string_view>, std::string> json_opt_str_field(JsonRef value,
                                                                               std::string_view key);

// Text with a default: the member's text when it is set to a text; otherwise
// (absent, null, any other kind) `fallback`. Never fails.
std::string_view json_str_or(JsonRef value, std::string_view key, std::string_view fallback);

// The failure texts of the two accessors, for callers that build them.
std::string missing_string_text(std::string_view key);  // "Engine JSON missing string {key}"
std::string missing_array_text(std::string_view key);   // "Engine JSON missing array {key}"

// ---------------------------------------------------------------------------
// Number readings (each saturates; no input causes undefined behaviour)

// Unsigned integer reading: the value only when it is a number in the
// unsigned-integer form. Negative integers, doubles (5.0 and -0 included),
// numeric texts and every other kind give nullopt.
std::optional<std::uint64_t> read_unsigned(JsonRef value);

// Count reading (token counts): a number of any form, taken as double,
// truncated toward zero; below 0 gives 0, 2^64 or more gives 2^64-1. NaN,
// infinities and non-numbers give nullopt.
std::optional<std::uint64_t> read_count(JsonRef value);

// Cost reading: a finite number, not below zero (-0 accepted), times
// 1,000,000,000, rounded half away from zero, saturated to 2^64-1, giving
// billionths. Negative numbers, non-finite values and non-numbers give
// nullopt.
std::optional<std::uint64_t> read_cost(JsonRef value);

// The double -> u64 step shared by the count and cost readings: NaN and
// infinities give nullopt; truncation toward zero with saturation otherwise.
std::optional<std::uint64_t> saturate_to_u64(double v);

// ---------------------------------------------------------------------------
// Engine id rules. Ids are compared byte for byte; letter case counts.
// Each check returns nothing on success or its exact failure text.

// "ses_" plus at least one byte. Failure: "Invalid Engine session ID".
std::expected<void, std::string> check_session_id(std::string_view id);
// Begins with "msg_" (the prefix alone is accepted). "Invalid Engine message ID".
std::expected<void, std::string> check_message_id(std::string_view id);
// Begins with "msg_" (prefix alone accepted). "Invalid Engine inbox ID".
std::expected<void, std::string> check_inbox_id(std::string_view id);
// Begins with "evt_" (prefix alone accepted). "Invalid Engine event ID".
std::expected<void, std::string> check_event_id(std::string_view id);
// Begins with "per" (prefix alone accepted). "Invalid Engine permission ID".
std::expected<void, std::string> check_permission_id(std::string_view id);
// Begins with "frm_" (prefix alone accepted). "Invalid Engine form ID".
std::expected<void, std::string> check_form_id(std::string_view id);

// ---------------------------------------------------------------------------
// The engine's error object, turned at once into one text. Never fails.
//   message: "message" when a text, else `value` itself when a text, else
//            "Engine execution failed";
//   type:    "type" when a text, else "Error";
//   status:  "status" by the unsigned reading.
// Result: "{type} (HTTP {status}): {message}" with a status, else
// "{type}: {message}".
std::string decode_engine_error(JsonRef value);

// ---------------------------------------------------------------------------
// ModelRef: one model of one provider.

struct ModelRef {
  std::string id;                      // "id": the model's id within its provider
  std::string provider_id;             // "providerID"
  std::optional<std::string> variant;  // "variant"; "default" reads as none

  friend bool operator==(const ModelRef&, const ModelRef&) = default;
};

// Reads "id" (required text), "providerID" (required text), then "variant"
// (typed when present: null fails with the missing-string text for
// "variant"; the text "default" gives no variant, any other text, empty
// included, is the variant). The first failing step's text is the result.
std::expected<ModelRef, std::string> decode_model_ref(JsonRef value);

// "{provider_id}/{id}" plus "#{variant}" when a variant is set (also when it
// is empty: "p/m#").
std::string model_ref_key(const ModelRef& ref);

// {"id":…,"provider_id":…,"variant":…} (variant left out when none).
JsonValue to_json(const ModelRef& ref);

// ---------------------------------------------------------------------------
// TokenUsage: five unsigned 64-bit counts.

struct TokenUsage {
  std::uint64_t input = 0;        // "input"
  std::uint64_t output = 0;       // "output"
  std::uint64_t reasoning = 0;    // "reasoning"
  std::uint64_t cache_read = 0;   // "cache" -> "read"
  std::uint64_t cache_write = 0;  // "cache" -> "write"

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Each of the five members by the count reading; the usage is present only
// when all five read. Never an error.
std::optional<TokenUsage> decode_token_usage(JsonRef value);

// {"input":…,"output":…,"reasoning":…,"cache_read":…,"cache_write":…}
JsonValue to_json(const TokenUsage& usage);

// ---------------------------------------------------------------------------
// MessageCost: cost (billionths) and tokens of a session or a usage event.

struct MessageCost {
  std::uint64_t cost = 0;  // "cost", in billionths of the engine's number
  TokenUsage tokens;       // "tokens"

  friend bool operator==(const MessageCost&, const MessageCost&) = default;
};

// "cost" by the cost reading and "tokens" as a TokenUsage; absent when either
// is missing or rejected. Never an error.
std::optional<MessageCost> decode_message_cost(JsonRef value);

// {"cost":<billionths>,"tokens":{…}}
JsonValue to_json(const MessageCost& cost);

// ---------------------------------------------------------------------------
// Label of a provider connection made through an AWS profile: both texts are
// trimmed of Unicode white space; "AWS profile {profile}" when the region is
// empty, else "AWS profile {profile} · {region}" (a middle dot, U+00B7).
std::string format_connection_label(std::string_view profile, std::string_view region);

}  // namespace k7_engine
