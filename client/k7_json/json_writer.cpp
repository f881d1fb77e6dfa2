// The one JSON writer: compact, byte-exact, iterative.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "client/k7_json/json.hpp"
#include "client/k7_json/json_internal.hpp"
#include "client/k7_json/json_scan.hpp"

namespace k7_json {
namespace {

using detail::Member;
using detail::Node;

using detail::find_special;
using detail::utf8_sequence;

// Writes data[0, n) as a string literal. `valid`: the text is known to be
// valid UTF-8, so non-ASCII bytes are copied without a look.
void write_escaped(std::string& out, const char* data, std::size_t n, bool valid) {
  // The unsigned view matters: with a signed char, bytes from 0x80 up would be negative and fail
  // the tests and shifts below.
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  out.push_back('"');
  std::size_t i = 0;
  while (i < n) {
    // Everything before `run` is copied as one block. In the unverified case the scan must also
    // stop at non-ASCII bytes, so that the branch below can check them.
    const std::size_t run = valid ? find_special<false>(s, i, n) : find_special<true>(s, i, n);
    if (run > i) {
      out.append(data + i, run - i);
      i = run;
      if (i >= n) break;
    }
    const unsigned char c = s[i];
    if (c >= 0x80) {
      // Only when not known valid: copy a run of valid sequences at once.
      std::size_t j = i;
      std::size_t l;
      while (j < n && s[j] >= 0x80 && (l = utf8_sequence(s, n, j)) != 0) j += l;
      // When j has not moved, the byte at i starts no valid sequence and only that byte is
      // replaced. The truncated pair E2 82 therefore becomes two U+FFFD, one on each pass.
      if (j > i) {
        out.append(data + i, j - i);
        i = j;
      } else {
        out.append("\xEF\xBF\xBD", 3);  // U+FFFD for one invalid byte
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
    ++i;
  }
  out.push_back('"');
}

void write_number(std::string& out, const Node& n) {
  // The longest integers take 20 characters (2^64-1, or the smallest int64 with its sign), so the
  // conversions cannot run out of room and their error code is not checked.
  char buf[32];
  switch (n.form) {
    case NumberForm::Unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.u);
      out.append(buf, r.ptr);
      return;
    }
    case NumberForm::Negative: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.i);
      out.append(buf, r.ptr);
      return;
    }
    case NumberForm::Double: write_json_double(out, n.d); return;
  }
}

// Objects with repeated keys: for member i, the index of the member whose
// value is written in its place, or -1 when member i is not the first
// occurrence of its key (nothing written). Empty when there is no repeat.
std::vector<std::int64_t> dedup_plan(const Node& obj) {
  const Member* m = obj.members;
  const std::size_t n = obj.len;
  auto key = [&](std::size_t i) { return std::string_view(m[i].key, m[i].key_len); };
  std::vector<std::int64_t> plan;
  if (n < 2) return plan;
  // Small objects are compared pairwise, which needs no hash table and, without a repeat, no
  // allocation at all.
  if (n <= 16) {
    bool repeated = false;
    for (std::size_t i = 1; i < n && !repeated; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (key(i) == key(j)) {
          repeated = true;
          break;
        }
    if (!repeated) return plan;
    // For keys b, a, b the plan becomes {2, 1, -1}: b keeps its first place but takes the value of
    // member 2, and member 2 is skipped. A further b would overwrite plan[0] again, so the last
    // value wins.
    plan.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t first = -1;
      for (std::size_t j = 0; j < i; ++j)
        if (key(i) == key(j)) {
          first = static_cast<std::int64_t>(j);
          break;
        }
      if (first >= 0) {
        plan[i] = -1;
        plan[static_cast<std::size_t>(first)] = static_cast<std::int64_t>(i);
      } else {
        plan[i] = static_cast<std::int64_t>(i);
      }
    }
    return plan;
  }
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(n);
  bool repeated = false;
  plan.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // emplace leaves an existing entry alone, so it->second stays the index of the first
    // occurrence, the only slot that may be redirected.
    auto [it, inserted] = first.emplace(key(i), i);
    if (inserted) {
      plan[i] = static_cast<std::int64_t>(i);
    } else {
      repeated = true;
      plan[i] = -1;
      plan[it->second] = static_cast<std::int64_t>(i);
    }
  }
  if (!repeated) plan.clear();
  return plan;
}

// One open container. A stack of these replaces recursion, so deep nesting uses heap memory and
// not the call stack.
struct Frame {
  const Node* node;
  std::size_t next;                 // next element / member index
  std::vector<std::int64_t> plan;   // objects with repeated keys only
  bool wrote_any;
};

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  write_escaped(out, text.data(), text.size(), false);
}

void write_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  // signbit also catches negative zero, which a test for v < 0 would miss; it is written as -0.0.
  if (std::signbit(v)) {
    out.push_back('-');
    v = -v;
  }
  if (v == 0) {
    out.append("0.0", 3);
    return;
  }
  // Shortest round-trip digits from to_chars' scientific form "d.ddde±XX",
  // laid out as Ryū's pretty printer does (the form serde_json writes).
  char buf[40];
  // Example: 1234.5 gives "1.2345e+03", so digits is 12345, len 5, exp10 3, k -1 and kk 4, and the
  // point goes after the fourth digit.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* e = std::find(buf, r.ptr, 'e');
  char digits[20];
  int len = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') digits[len++] = *p;
  int exp10 = 0;
  // from_chars accepts a minus sign but no plus sign, so the plus is stepped over.
  std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp10);
  const int k = exp10 - (len - 1);  // value = digits * 10^k
  const int kk = len + k;           // 10^(kk-1) <= value < 10^kk
  // Whole numbers below 10^16: 100 has digits 1, k 2 and kk 3, giving 100.0. The added .0 keeps
  // the text a double when it is read back.
  if (k >= 0 && kk <= 16) {
    out.append(digits, len);
    out.append(static_cast<std::size_t>(kk - len), '0');
    out.append(".0", 2);
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, len - kk);
  } else if (kk > -5 && kk <= 0) {
    // 0.00123 has digits 123 and kk -2, so two zeros follow the point. The smallest power of ten
    // written this way is 0.00001; 0.000001 has kk -5 and becomes 1e-6.
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, len);
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits + 1, len - 1);
    }
    out.push_back('e');
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

namespace {

// Writes `value` compactly, or laid out one element or member per line with
// `indent` spaces per level (`pretty`).
void write_value(std::string& out, JsonRef value, bool pretty, std::size_t indent) {
  static const Node kNull{};
  std::vector<Frame> stack;
  auto new_line = [&] {
    out.push_back('\n');
    // The indentation follows the stack depth at the moment of the call, so a closing bracket
    // needs its frame popped first.
    out.append(stack.size() * indent, ' ');
  };
  const Node* n = value.raw() ? value.raw() : &kNull;
  for (;;) {
    // Write `n`; containers push a frame and are continued below.
    switch (n->kind) {
      case Kind::Null: out.append("null", 4); break;
      case Kind::Bool:
        if (n->b)
          out.append("true", 4);
        else
          out.append("false", 5);
        break;
      case Kind::Number: write_number(out, *n); break;
      case Kind::String: write_escaped(out, n->str, n->len, n->flags & detail::kValidUtf8); break;
      case Kind::Array:
        out.push_back('[');
        stack.push_back(Frame{n, 0, {}, false});
        break;
      case Kind::Object:
        out.push_back('{');
        stack.push_back(Frame{n, 0, dedup_plan(*n), false});
        break;
    }
    // Find the next node to write, closing finished containers.
    n = nullptr;
    // One written value can end several containers: in [[1]] both brackets close here before the
    // loop finds the stack empty.
    while (!stack.empty() && !n) {
      Frame& f = stack.back();
      if (f.node->kind == Kind::Array) {
        if (f.next < f.node->len) {
          if (f.next) out.push_back(',');
          if (pretty) new_line();
          n = f.node->elems + f.next++;
        } else {
          // Read before the pop, because pop_back destroys the frame that f refers to.
          const bool any = f.node->len > 0;
          stack.pop_back();
          if (pretty && any) new_line();
          out.push_back(']');
        }
      } else {
        while (f.next < f.node->len && !f.plan.empty() && f.plan[f.next] < 0) ++f.next;
        if (f.next < f.node->len) {
          const Member& m = f.node->members[f.next];
          if (f.wrote_any) out.push_back(',');
          f.wrote_any = true;
          if (pretty) new_line();
          write_escaped(out, m.key, m.key_len, m.key_flags & detail::kValidUtf8);
          out.push_back(':');
          if (pretty) out.push_back(' ');
          // The key comes from the first occurrence, but the value comes from the member the plan
          // names.
          n = f.plan.empty() ? &m.value : &f.node->members[static_cast<std::size_t>(f.plan[f.next])].value;
          ++f.next;
        } else {
          const bool any = f.wrote_any;
          stack.pop_back();
          if (pretty && any) new_line();
          out.push_back('}');
        }
      }
    }
    if (!n) return;
  }
}

}  // namespace

void write_json(std::string& out, JsonRef value) { write_value(out, value, false, 0); }

void write_json_pretty(std::string& out, JsonRef value, std::size_t indent) { write_value(out, value, true, indent); }

std::string to_json_text(JsonRef value) {
  std::string out;
  write_json(out, value);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
#ifdef K7_JSON_SSE2
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (mask) {
        // The mask has one bit per byte of 0x80 or more, so its trailing zeros count the ASCII
        // bytes before the first such byte.
        i += detail::count_trailing_zeros(mask);
        break;
      }
      i += 16;
    }
#endif
    // The 16-byte steps can end exactly at n, where reading s[i] would pass the end.
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t l = utf8_sequence(s, n, i);
    if (l == 0) return false;
    i += l;
  }
  return true;
}

}  // namespace k7_json
