/*
 * Turns the engine's JSON session objects into SessionHeader and EngineSession values, puts
 * session lists in order and writes both types back to JSON. The two decoders share
 * read_header_into, so a list entry and a fully fetched session obey the same id and title rules.
 * For a list, decode_session_list pairs each value with its position, sort_session_values reads
 * the keys once and hands them to merge_sort, and only then are the headers decoded. Failures
 * travel as texts in std::expected, and no state is kept between calls.
 */
#include "client/k7_engine/session.hpp"

#include <cmath>
#include <limits>

namespace k7_engine {

namespace {

// On a bad title, out already holds the id, so a caller must drop out when this fails, as both
// callers here do.
std::expected<void, std::string> read_header_into(JsonRef value, std::string_view id,
                                                  SessionHeader& out) {
  if (auto ok = check_session_id(id); !ok) return ok;
  out.id = std::string(id);
  auto title = value.find("title");
  if (!title) {
    out.title = "Untitled session";
  } else if (auto text = title->as_string()) {
    out.title = std::string(*text);
  } else {
    return std::unexpected(std::string("Invalid Engine session title"));
  }
  return {};
}

}  // namespace

std::expected<SessionHeader, std::string> decode_session_header(JsonRef value) {
  auto id = json_str_field(value, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  SessionHeader header;
  if (auto ok = read_header_into(value, *id, header); !ok) return std::unexpected(std::move(ok.error()));
  return header;
}

std::expected<EngineSession, std::string> decode_fetched_session(JsonRef data,
                                                                 std::string_view requested_id) {
  auto id = json_str_field(data, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id != requested_id) return std::unexpected(std::string("Engine session response identity mismatch"));

  SessionHeader header;
  if (auto ok = read_header_into(data, *id, header); !ok) return std::unexpected(std::move(ok.error()));
  EngineSession session;
  session.id = std::move(header.id);
  session.title = std::move(header.title);

  // The result has two layers: the expected reports a wrong type, the optional inside it an absent
  // member. That is why the value needs two dereferences below.
  auto agent = json_opt_str_field(data, "agent");
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (*agent) session.agent = std::string(**agent);

  if (auto model = data.find("model")) {
    auto ref = decode_model_ref(*model);
    if (!ref) return std::unexpected(std::move(ref.error()));
    session.model = std::move(*ref);
  }

  if (auto project = data.get("projectID").as_string()) session.project_id = std::string(*project);
  session.cost = decode_message_cost(data);
  if (auto revert = data.get("revert").get("messageID").as_string()) {
    session.revert_message_id = std::string(*revert);
  }
  return session;
}

// ---------------------------------------------------------------------------
// Ordering keys

std::optional<std::int64_t> session_created_time(JsonRef value) {
  JsonRef created = value.get("time").get("created");
  if (!created.is_number()) return std::nullopt;
  // Negative integers are taken exactly here and unsigned ones up to the int64 maximum in the next
  // step. What is left for the double path is fractions and integers that are too large:
  // 9223372036854775808 fails the range test below, becomes the double 2^63 and saturates to the
  // maximum.
  if (auto neg = created.as_negative()) return *neg;
  if (auto u = created.as_unsigned(); u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(*u);
  }
  // The dereference relies on the is_number check above.
  double d = *created.as_double();
  if (std::isnan(d)) return std::nullopt;
  // 2^63 is exact as a double while the int64 maximum is not, so the bound is written this way.
  // Casting a double outside the range would be undefined behaviour, hence both tests before the
  // cast. -2^63 itself fits, so the lower test is strict.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (d < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);  // truncates toward zero; in range
}

std::optional<std::uint64_t> session_id_timestamp(std::string_view id) {
  if (id.size() != 30 || !id.starts_with("ses_")) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : id.substr(4, 12)) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Twelve digits of four bits each fill 48 bits, so this cannot overflow. Digits ending in 1f
    // after zeros give 1 * 16 + 15 = 31. The last 14 bytes of the id are not looked at.
    number = number * 16 + digit;
  }
  return number;
}

// ---------------------------------------------------------------------------
// Session order

namespace {

struct SortKey {
  std::optional<std::int64_t> created;
  std::optional<std::uint64_t> number;
  std::size_t position;
  std::size_t index;  // into the caller's span
};

// True when a comes before b.
bool session_before(const SortKey& a, const SortKey& b) {
  // A key decides only when both sides have it, which allows cycles. Take A (created 5, position
  // 0), B (no time, position 1) and C (created 9, position 2), none with a number: A precedes B, B
  // precedes C, yet C precedes A. std::sort requires an ordering without such cycles; merge_sort
  // below simply yields C, A, B.
  if (a.created && b.created && *a.created != *b.created) return *a.created > *b.created;
  if (a.number && b.number && *a.number != *b.number) return *a.number < *b.number;
  return a.position < b.position;
}

// Bottom-up stable merge sort. Every merge step takes exactly one element
// from one of two runs, so it terminates and keeps every element whatever
// the comparison answers.
void merge_sort(std::vector<SortKey>& keys) {
  const std::size_t n = keys.size();
  std::vector<SortKey> buffer(n);
  std::vector<SortKey>* src = &keys;
  std::vector<SortKey>* dst = &buffer;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping handles a short tail. With n = 5 and width = 2, the run at lo = 4 gets mid = hi =
      // 5, so the right run is empty and the one element is just copied. It must still be copied,
      // because dst is the source of the next pass.
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right run only when it is strictly before: stable.
        if (session_before((*src)[j], (*src)[i])) {
          (*dst)[k++] = (*src)[j++];
        } else {
          (*dst)[k++] = (*src)[i++];
        }
      }
      while (i < mid) (*dst)[k++] = (*src)[i++];
      while (j < hi) (*dst)[k++] = (*src)[j++];
    }
    std::swap(src, dst);
  }
  // The buffers trade roles after each pass, so an odd number of passes leaves the result in
  // buffer. Five keys take the widths 1, 2 and 4, and need this swap; three keys take two passes
  // and do not.
  if (src != &keys) keys.swap(buffer);
}

}  // namespace

void sort_session_values(std::span<SessionEntry> entries) {
  std::vector<SortKey> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::optional<std::uint64_t> number;
    if (auto id = e.value.get("id").as_string()) number = session_id_timestamp(*id);
    keys.push_back(SortKey{session_created_time(e.value), number, e.position, i});
  }
  merge_sort(keys);
  // The entries are gathered in a second vector because writing straight into the span would
  // overwrite values that later keys still point to.
  std::vector<SessionEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(entries[k.index]);
  std::copy(sorted.begin(), sorted.end(), entries.begin());
}

std::expected<std::vector<SessionHeader>, std::string> decode_session_list(
    std::span<const JsonRef> values) {
  std::vector<SessionEntry> entries;
  entries.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) entries.push_back(SessionEntry{i, values[i]});
  sort_session_values(entries);

  std::vector<SessionHeader> headers;
  headers.reserve(entries.size());
  for (const auto& e : entries) {
    // One undecodable session fails the whole list; no partial list is returned.
    auto header = decode_session_header(e.value);
    if (!header) return std::unexpected(std::move(header.error()));
    headers.push_back(std::move(*header));
  }
  return headers;
}

// ---------------------------------------------------------------------------
// JSON forms

JsonValue to_json(const SessionHeader& header) {
  return JsonValue::object({
      {"id", JsonValue::of_string(header.id)},
      {"title", JsonValue::of_string(header.title)},
  });
}

// Unset optionals are left out, not written as null. The names project_id and revert_message_id
// differ from the engine's projectID and revert.messageID, so decode_fetched_session would not
// read those two back from this form.
JsonValue to_json(const EngineSession& session) {
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("id", JsonValue::of_string(session.id));
  members.emplace_back("title", JsonValue::of_string(session.title));
  if (session.agent) members.emplace_back("agent", JsonValue::of_string(*session.agent));
  if (session.model) members.emplace_back("model", to_json(*session.model));
  if (session.project_id) members.emplace_back("project_id", JsonValue::of_string(*session.project_id));
  if (session.cost) members.emplace_back("cost", to_json(*session.cost));
  if (session.revert_message_id) {
    members.emplace_back("revert_message_id", JsonValue::of_string(*session.revert_message_id));
  }
  return JsonValue::object(std::move(members));
}

}  // namespace k7_engine
