// Equality by value (json.hpp: equal_by_value).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"
#include "client/k7_json/json_internal.hpp"

namespace k7_json {
namespace {

using detail::Member;
using detail::Node;

const Node kNull{};

// An unsigned integer and a double stand for the same number.
bool same_unsigned(std::uint64_t u, double d) {
  // 2^64 is the first double past the unsigned range.
  if (!(d >= 0.0) || d >= 18446744073709551616.0 || std::trunc(d) != d) return false;
  return static_cast<std::uint64_t>(d) == u;
}

bool same_negative(std::int64_t n, double d) {
  if (!(d < 0.0) || d < -9223372036854775808.0 || std::trunc(d) != d) return false;
  return static_cast<std::int64_t>(d) == n;
}

bool same_number(const Node& x, const Node& y) {
  using F = NumberForm;
  if (x.form == y.form) {
    if (x.form == F::Double) return x.d == y.d;  // -0.0 == 0.0; NaN equals nothing
    return x.u == y.u;
  }
  if (x.form == F::Double) return y.form == F::Unsigned ? same_unsigned(y.u, x.d) : same_negative(y.i, x.d);
  if (y.form == F::Double) return x.form == F::Unsigned ? same_unsigned(x.u, y.d) : same_negative(x.i, y.d);
  return false;  // an unsigned is never negative
}

std::string_view key_of(const Member& m) { return {m.key, m.key_len}; }

// The members a lookup can see: one per key (the last of repeated keys),
// sorted by key.
void visible_members(const Node& object, std::vector<const Member*>& out) {
  out.clear();
  out.reserve(object.len);
  for (std::size_t i = 0; i < object.len; ++i) out.push_back(&object.members[i]);
  // Stable: among equal keys the later member stays later, so it is the one kept.
  std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return key_of(*a) < key_of(*b); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && key_of(*out[kept - 1]) == key_of(*out[i]))
      out[kept - 1] = out[i];
    else
      out[kept++] = out[i];
  }
  out.resize(kept);
}

}  // namespace

bool equal_by_value(JsonRef a, JsonRef b) {
  std::vector<std::pair<const Node*, const Node*>> work;
  std::vector<const Member*> xs, ys;
  work.emplace_back(a.raw() ? a.raw() : &kNull, b.raw() ? b.raw() : &kNull);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x == y && !(x->kind == Kind::Number && x->form == NumberForm::Double)) continue;
    if (x->kind != y->kind) return false;
    switch (x->kind) {
      case Kind::Null: break;
      case Kind::Bool:
        if (x->b != y->b) return false;
        break;
      case Kind::Number:
        if (!same_number(*x, *y)) return false;
        break;
      case Kind::String:
        if (x->len != y->len || (x->len && std::memcmp(x->str, y->str, x->len) != 0)) return false;
        break;
      case Kind::Array:
        if (x->len != y->len) return false;
        for (std::size_t i = x->len; i-- > 0;) work.emplace_back(x->elems + i, y->elems + i);
        break;
      case Kind::Object:
        visible_members(*x, xs);
        visible_members(*y, ys);
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i)
          if (key_of(*xs[i]) != key_of(*ys[i])) return false;
        for (std::size_t i = xs.size(); i-- > 0;) work.emplace_back(&xs[i]->value, &ys[i]->value);
        break;
    }
  }
  return true;
}

}  // namespace k7_json
