/*
 * Turns engine JSON into plain values and small records, using no shared state. Record decoders
 * call the member accessors and number readings, which settle absent, null and wrongly typed
 * members in one place. A model reference fails with the text of its first bad member, whereas
 * token usage and cost simply become absent. Accessors return views into the JSON document; the
 * records copy what they keep and can outlive it.
 */
#include "client/k7_engine/json_read.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"

namespace k7_engine {

using k7_json::NumberForm;

// ---------------------------------------------------------------------------
// Member accessors

std::string missing_string_text(std::string_view key) {
  return fmt::format("Engine JSON missing string {}", key);
}

std::string missing_array_text(std::string_view key) {
  return fmt::format("Engine JSON missing array {}", key);
}

std::expected<std::string_view, std::string> json_str_field(JsonRef value, std::string_view key) {
  if (auto member = value.find(key)) {
    if (auto text = member->as_string()) return *text;
  }
  return std::unexpected(missing_string_text(key));
}

std::expected<JsonRef, std::string> json_array_field(JsonRef value, std::string_view key) {
  if (auto member = value.find(key); member && member->is_array()) return *member;
  return std::unexpected(missing_array_text(key));
}

std::expected<std::optional<std::string_view>, std::string> json_opt_str_field(JsonRef value,
                                                                               std::string_view key) {
  // find is used because get would make an absent key look like null, and the two differ here: {}
  // succeeds with no text, while {"variant": null} fails.
  auto member = value.find(key);
  if (!member) return std::optional<std::string_view>{};
  if (auto text = member->as_string()) return std::optional<std::string_view>{*text};
  return std::unexpected(missing_string_text(key));
}

std::string_view json_str_or(JsonRef value, std::string_view key, std::string_view fallback) {
  // get gives null for an absent key and null is not a text, so absent, null and wrongly typed
  // members all reach the fallback.
  if (auto text = value.get(key).as_string()) return *text;
  return fallback;
}

// ---------------------------------------------------------------------------
// Number readings

std::optional<std::uint64_t> read_unsigned(JsonRef value) { return value.as_unsigned(); }

std::optional<std::uint64_t> saturate_to_u64(double v) {
  // This test must come first: NaN would fail the comparison below and read as 0, and positive
  // infinity would read as the maximum.
  if (!std::isfinite(v)) return std::nullopt;
  if (!(v > 0.0)) return 0;  // below zero, zero and -0
  // 2^64 is exactly representable; every double below it converts exactly
  // after truncation.
  constexpr double kTwo64 = 18446744073709551616.0;
  // Casting a double outside the target range is undefined behaviour, so the bound is tested
  // before the cast. The cast drops the fraction: 3.9 gives 3.
  if (v >= kTwo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint64_t> read_count(JsonRef value) {
  // Going through double accepts 5.0, which read_unsigned rejects, but integers above 2^53 may be
  // rounded to a neighbouring double.
  auto d = value.as_double();
  if (!d) return std::nullopt;
  return saturate_to_u64(*d);
}

std::optional<std::uint64_t> read_cost(JsonRef value) {
  auto d = value.as_double();
  // Negative zero is not less than 0.0, so it passes and ends as 0. A cost of 1.25 gives
  // 1,250,000,000.
  if (!d || !std::isfinite(*d) || *d < 0.0) return std::nullopt;
  // std::round rounds halves away from zero. The product may overflow to
  // infinity for huge costs; saturate instead of rejecting them.
  double scaled = std::round(*d * 1'000'000'000.0);
  // Infinity has to be caught here, since saturate_to_u64 would return nullopt. 1e300 overflows
  // and takes this path; 1e20 scales to a finite 1e29 and is capped by saturate_to_u64 instead.
  if (std::isinf(scaled)) return std::numeric_limits<std::uint64_t>::max();
  return saturate_to_u64(scaled);
}

// ---------------------------------------------------------------------------
// Engine id rules

namespace {

// min_size counts the whole id, prefix included. With "ses_" and 5, "ses_" fails and "ses_a"
// passes; a minimum equal to the prefix length accepts the bare prefix.
std::expected<void, std::string> check_prefix(std::string_view id, std::string_view prefix,
                                              std::size_t min_size, const char* failure) {
  if (id.size() >= min_size && id.starts_with(prefix)) return {};
  return std::unexpected(std::string(failure));
}

}  // namespace

std::expected<void, std::string> check_session_id(std::string_view id) {
  return check_prefix(id, "ses_", 5, "Invalid Engine session ID");
}
std::expected<void, std::string> check_message_id(std::string_view id) {
  return check_prefix(id, "msg_", 4, "Invalid Engine message ID");
}
// Applies the same test as check_message_id, so an id alone does not tell the two kinds apart;
// only the failure text differs.
std::expected<void, std::string> check_inbox_id(std::string_view id) {
  return check_prefix(id, "msg_", 4, "Invalid Engine inbox ID");
}
std::expected<void, std::string> check_event_id(std::string_view id) {
  return check_prefix(id, "evt_", 4, "Invalid Engine event ID");
}
// The prefix has no underscore, so "per_1" and "per1" both pass.
std::expected<void, std::string> check_permission_id(std::string_view id) {
  return check_prefix(id, "per", 3, "Invalid Engine permission ID");
}
std::expected<void, std::string> check_form_id(std::string_view id) {
  return check_prefix(id, "frm_", 4, "Invalid Engine form ID");
}

// ---------------------------------------------------------------------------
// EngineError

std::string decode_engine_error(JsonRef value) {
  // A bare text has no members, so it skips the first branch and becomes the message itself:
  // "boom" gives "Error: boom". An object with type "Auth", status 401 and message "denied" gives
  // "Auth (HTTP 401): denied". The views are copied by format before returning.
  std::string_view message = "Engine execution failed";
  if (auto m = value.get("message").as_string()) {
    message = *m;
  } else if (auto bare = value.as_string()) {
    message = *bare;
  }
  std::string_view type = json_str_or(value, "type", "Error");
  // A status of "401" as text, 401.0 or -1 does not read as unsigned, and the HTTP part is left
  // out.
  if (auto status = read_unsigned(value.get("status"))) {
    return fmt::format("{} (HTTP {}): {}", type, *status, message);
  }
  return fmt::format("{}: {}", type, message);
}

// ---------------------------------------------------------------------------
// ModelRef

std::expected<ModelRef, std::string> decode_model_ref(JsonRef value) {
  auto id = json_str_field(value, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto provider = json_str_field(value, "providerID");
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto variant = json_opt_str_field(value, "variant");
  if (!variant) return std::unexpected(std::move(variant.error()));

  ModelRef ref{std::string(*id), std::string(*provider), std::nullopt};
  // The first dereference opens the expected, the second the optional. Dropping "default" makes a
  // reference that names it compare equal to one without a variant, and both get the same key.
  if (*variant && **variant != "default") ref.variant = std::string(**variant);
  return ref;
}

std::string model_ref_key(const ModelRef& ref) {
  std::string key;
  // The 2 covers the '/' and '#' separators; without a variant one reserved byte stays unused.
  // Provider "p", id "m" and variant "fast" give "p/m#fast".
  key.reserve(ref.provider_id.size() + ref.id.size() + 2 + (ref.variant ? ref.variant->size() : 0));
  key += ref.provider_id;
  key += '/';
  key += ref.id;
  if (ref.variant) {
    key += '#';
    key += *ref.variant;
  }
  return key;
}

// Writes "provider_id" where decode_model_ref reads "providerID", so this output cannot be fed
// back to that decoder.
JsonValue to_json(const ModelRef& ref) {
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("id", JsonValue::of_string(ref.id));
  members.emplace_back("provider_id", JsonValue::of_string(ref.provider_id));
  if (ref.variant) members.emplace_back("variant", JsonValue::of_string(*ref.variant));
  return JsonValue::object(std::move(members));
}

// ---------------------------------------------------------------------------
// TokenUsage and MessageCost

std::optional<TokenUsage> decode_token_usage(JsonRef value) {
  auto input = read_count(value.get("input"));
  auto output = read_count(value.get("output"));
  auto reasoning = read_count(value.get("reasoning"));
  // A missing "cache" reads as null, whose members are not found either, so both cache counts fail
  // and the whole usage is absent rather than partly zero.
  JsonRef cache = value.get("cache");
  auto cache_read = read_count(cache.get("read"));
  auto cache_write = read_count(cache.get("write"));
  if (!input || !output || !reasoning || !cache_read || !cache_write) return std::nullopt;
  return TokenUsage{*input, *output, *reasoning, *cache_read, *cache_write};
}

// The cache counts are written flat, not nested under "cache" as decode_token_usage expects them.
JsonValue to_json(const TokenUsage& usage) {
  return JsonValue::object({
      {"input", JsonValue::of_unsigned(usage.input)},
      {"output", JsonValue::of_unsigned(usage.output)},
      {"reasoning", JsonValue::of_unsigned(usage.reasoning)},
      {"cache_read", JsonValue::of_unsigned(usage.cache_read)},
      {"cache_write", JsonValue::of_unsigned(usage.cache_write)},
  });
}

std::optional<MessageCost> decode_message_cost(JsonRef value) {
  auto cost = read_cost(value.get("cost"));
  if (!cost) return std::nullopt;
  auto tokens = value.find("tokens");
  if (!tokens) return std::nullopt;
  auto usage = decode_token_usage(*tokens);
  if (!usage) return std::nullopt;
  // Both parts are required: a valid cost with one unreadable token count gives nothing.
  return MessageCost{*cost, *usage};
}

JsonValue to_json(const MessageCost& cost) {
  return JsonValue::object({
      {"cost", JsonValue::of_unsigned(cost.cost)},
      {"tokens", to_json(cost.tokens)},
  });
}

// ---------------------------------------------------------------------------
// Connection label

std::string format_connection_label(std::string_view profile, std::string_view region) {
  // Trimming comes before the empty test, so a region of only spaces takes the short form. Profile
  // " dev " with region "us-east-1" gives "AWS profile dev · us-east-1".
  auto p = k7_json::trim_white_space(profile);
  auto r = k7_json::trim_white_space(region);
  if (r.empty()) return fmt::format("AWS profile {}", p);
  return fmt::format("AWS profile {} \u00B7 {}", p, r);
}

}  // namespace k7_engine
