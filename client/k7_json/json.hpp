// k7_json: the JSON values, reader and writer that the whole program shares.
//
// A parsed text becomes one immutable document. `JsonValue` is an owning
// handle to a node of a document (copying it copies a reference, never the
// tree, so a "deep copy" is cheap and safe to hand to another thread);
// `JsonRef` is a borrowed, trivially copyable view of a node that stays valid
// while any `JsonValue` of the same document lives. Every read accessor lives
// on `JsonRef`; `JsonValue` derives from it, so a `JsonValue` can be passed
// wherever a `JsonRef` is read.
//
// What the reader keeps:
//   - object members in arrival order, repeated keys included (lookups take
//     the last occurrence; `members()` shows them all);
//   - numbers in three forms decided from the literal: Unsigned (no sign,
//     fraction or exponent, <= 2^64-1), Negative (a '-' sign, no fraction or
//     exponent, < 0 and >= -2^63) and Double (everything else, "-0" included,
//     which reads as the double -0.0);
//   - texts as validated UTF-8 (a lone surrogate escape or a byte-order mark
//     is invalid).
//
// Thread safety: documents are immutable after parsing; handles and views
// may be read from any number of threads at once. A `JsonValue` itself is
// not synchronised (like std::shared_ptr: copy it, don't share one object).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace k7_json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
enum class NumberForm : std::uint8_t { Unsigned, Negative, Double };

namespace detail {
struct Node;
struct Member;
}  // namespace detail

class JsonValue;
class JsonRef;

// One member of an object as seen while iterating.
struct JsonMember {
  std::string_view key;
  JsonRef value() const;
  const detail::Member* raw;
};

// A borrowed view of one node. A default-constructed JsonRef reads as null.
// Cost: every accessor is O(1) except `find`/`get` (O(members), scanning from
// the back so that the last of repeated keys wins).
class JsonRef {
 public:
  JsonRef() = default;
  explicit JsonRef(const detail::Node* node) : node_(node) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Scalars: nullopt when the kind (or number form) differs.
  std::optional<bool> as_bool() const;
  std::optional<NumberForm> number_form() const;
  std::optional<std::uint64_t> as_unsigned() const;  // Unsigned form only
  std::optional<std::int64_t> as_negative() const;   // Negative form only
  // Any number form converted to double (an unsigned above 2^53 loses its
  // lowest bits); nullopt for every other kind.
  std::optional<double> as_double() const;
  // The text, borrowed from the document; nullopt for other kinds.
  std::optional<std::string_view> as_string() const;

  // Arrays and objects: number of elements or members (0 for other kinds).
  std::size_t size() const;
  // Array element i (null view when out of range or not an array).
  JsonRef at(std::size_t i) const;

  // Objects: the member with this key (last occurrence); nullopt when the
  // key is absent or this is not an object. A member whose value is null is
  // present.
  std::optional<JsonRef> find(std::string_view key) const;
  // Like find, but a missing member reads as null.
  JsonRef get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key).has_value(); }

  // Iteration over array elements.
  class ElementIterator;
  struct ElementRange;
  ElementRange elements() const;

  // Iteration over object members in arrival order, repeated keys included.
  class MemberIterator;
  struct MemberRange;
  MemberRange members() const;

  // Structural equality: same kinds, same number form and value (doubles
  // compare bit for bit, so -0.0 != 0.0 and NaN never appears), same texts,
  // same elements, same members in the same order.
  friend bool operator==(JsonRef a, JsonRef b);

  const detail::Node* raw() const { return node_; }

 protected:
  const detail::Node* node_ = nullptr;
};

class JsonRef::ElementIterator {
 public:
  using value_type = JsonRef;
  using difference_type = std::ptrdiff_t;
  ElementIterator() = default;
  explicit ElementIterator(const detail::Node* p) : p_(p) {}
  JsonRef operator*() const { return JsonRef(p_); }
  ElementIterator& operator++();
  ElementIterator operator++(int) { auto t = *this; ++*this; return t; }
  bool operator==(const ElementIterator&) const = default;

 private:
  const detail::Node* p_ = nullptr;
};

struct JsonRef::ElementRange {
  ElementIterator b, e;
  ElementIterator begin() const { return b; }
  ElementIterator end() const { return e; }
};

class JsonRef::MemberIterator {
 public:
  using value_type = JsonMember;
  using difference_type = std::ptrdiff_t;
  MemberIterator() = default;
  explicit MemberIterator(const detail::Member* p) : p_(p) {}
  JsonMember operator*() const;
  MemberIterator& operator++();
  MemberIterator operator++(int) { auto t = *this; ++*this; return t; }
  bool operator==(const MemberIterator&) const = default;

 private:
  const detail::Member* p_ = nullptr;
};

struct JsonRef::MemberRange {
  MemberIterator b, e;
  MemberIterator begin() const { return b; }
  MemberIterator end() const { return e; }
};

// An owning handle: keeps its document alive. Default-constructed: null.
class JsonValue : public JsonRef {
 public:
  JsonValue();
  // A handle to `part`, which must be a node of `owner`'s document (for
  // example a member found through `owner.find(...)`); shares the document.
  JsonValue(const JsonValue& owner, JsonRef part);

  // Builders. Numbers are normalised to the form the reader would give their
  // literal: of_int(5) is Unsigned, of_int(-5) Negative; of_double keeps
  // Double even for integral values (-0.0 included).
  static JsonValue null();
  static JsonValue of_bool(bool b);
  static JsonValue of_unsigned(std::uint64_t v);
  static JsonValue of_int(std::int64_t v);
  static JsonValue of_double(double v);
  static JsonValue of_string(std::string_view text);
  static JsonValue array(std::vector<JsonValue> items);
  // Members are kept exactly as given (order and repeats).
  static JsonValue object(std::vector<std::pair<std::string, JsonValue>> members);

  // A handle to the same document's node as `child`, which must come from
  // this value's document.
  JsonValue share(JsonRef child) const { return JsonValue(*this, child); }

  // Low level, for k7_json itself: a handle to `node`, which lives in the
  // document that `document` owns.
  JsonValue(std::shared_ptr<const void> document, const detail::Node* node)
      : JsonRef(node), owner_(std::move(document)) {}
  const std::shared_ptr<const void>& document() const { return owner_; }

 private:
  std::shared_ptr<const void> owner_;
};

// A JSON array of `to_json(item)` for each item, in order; `to_json` is found
// by argument-dependent lookup in the item's namespace.
template <class T>
JsonValue to_json_array(const std::vector<T>& items) {
  std::vector<JsonValue> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(to_json(item));
  return JsonValue::array(std::move(out));
}

// Equality by value: numbers compare by the value they stand for across the
// three forms (1, 1.0 and -0.0 == 0 alike; NaN equals nothing), objects by
// key in any order (of repeated keys only the last counts, as lookups see
// it), arrays element by element in order, texts byte for byte. Cost:
// linear in the values, plus a sort of each object's keys; iterative, any
// depth.
bool equal_by_value(JsonRef a, JsonRef b);

// ---------------------------------------------------------------------------
// Reader

struct ParseLimits {
  std::size_t max_depth = 128;  // nesting of arrays/objects: 128 parse, 129 fail
  // Longer texts are refused before parsing. Whatever this says, a text of
  // 4 GiB or more is refused (sizes are held in 32 bits).
  std::size_t max_bytes = std::size_t{256} << 20;  // 256 MiB
};

// Parses exactly one JSON value with optional white space around it (space,
// tab, line feed, carriage return).
// Failure text: "Invalid JSON at byte {offset}: {reason}", the offset of the
// offending byte counted from 0. The reasons: "empty text", "byte-order
// mark", "expected a value", "unexpected end of text", "missing comma",
// "missing colon", "expected a string key", "invalid literal", "invalid
// number", "leading zero in number", "number out of range" (e.g. 1e400; an
// underflow such as 1e-400 reads as 0.0), "unterminated string", "control
// character in string", "invalid escape", "invalid \u escape", "lone
// surrogate", "invalid UTF-8", "nesting deeper than 128 levels", "unexpected
// text after the value", "text of N bytes is larger than the limit of M
// bytes" (at byte 0). Never throws (out of memory is a failure text too).
// Cost: linear in the text (~1.5-2x simdjson's DOM on an engine messages
// page, bench/json_bench); iterative (no recursion), so no input exhausts
// the stack in parse, copy, write, equality or destruction.
std::expected<JsonValue, std::string> parse_json(std::string_view text,
                                                 const ParseLimits& limits = {});

// ---------------------------------------------------------------------------
// Writer
//
// One compact form everywhere: no white space; members in order, but each
// key written once (at its first place, with its last value); texts as raw
// UTF-8 with '"', '\\' and control characters escaped (\b \f \n \r \t, other
// controls as lower-case \u00xx); an invalid UTF-8 byte is written as U+FFFD;
// unsigned and negative integers in decimal; doubles as `write_json_double`
// writes them. Cost: linear in the output (an object with repeated keys adds
// a lookup table while it is written); iterative, any depth.
//
// This is the exact text form of the byte-exact files (client state, traces,
// result lines): change nothing here without changing their tests.

void write_json(std::string& out, JsonRef value);
std::string to_json_text(JsonRef value);

// The same texts and numbers laid out for reading: each element and member
// on a line of its own, indented by `indent` spaces per level, ": " after a
// key, an empty array or object as "[]" or "{}". No line feed at the end.
//   {"a":[1,2],"b":{}}  ->  {\n  "a": [\n    1,\n    2\n  ],\n  "b": {}\n}
void write_json_pretty(std::string& out, JsonRef value, std::size_t indent = 2);

// Writes a double the way Ryu's "pretty" printer (serde_json) does, from the
// shortest digits that read back to the same double (std::to_chars):
//   - 1e-5 <= |v| < 1e16: positional, with ".0" on integral values:
//     "3.0", "240.0", "812.5", "0.10000000149011612", "0.00001",
//     "1000000000000000.0";
//   - otherwise one digit, the other digits after a ".", then "e" and the
//     exponent without "+" or leading zeros: "1e16", "1.5e-7", "1e300",
//     "-2.5e-308";
//   - zero as "0.0" or "-0.0"; NaN and infinities as null.
void write_json_double(std::string& out, double value);

// Writes `text` as a JSON string literal (quotes included) to `out`.
void write_json_string(std::string& out, std::string_view text);

// True when `text` is valid UTF-8 (shortest forms, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace k7_json
