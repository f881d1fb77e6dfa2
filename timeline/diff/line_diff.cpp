// [SECTION] Lines and DiffLine
// [SECTION] Interning: items to integer ids
// [SECTION] The bounded Myers search
// [SECTION] Public entry points
#include "timeline/diff/line_diff.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diff {

// ---------------------------------------------------------------------------
// [SECTION] Lines and DiffLine

DiffLine DiffLine::create(char kind, std::string_view text, std::uint64_t& old_counter,
                          std::uint64_t& new_counter) {
  DiffLine line;
  if (kind == '+') {
    line.new_number = ++new_counter;
  } else if (kind == '-') {
    line.old_number = ++old_counter;
  } else {
    line.old_number = ++old_counter;
    line.new_number = ++new_counter;
  }
  line.text.assign(text);
  line.no_final_newline = text.empty() || text.back() != '\n';
  line.kind = kind;
  return line;
}

std::string_view DiffLine::body() const {
  std::string_view t = text;
  if (t.ends_with("\r\n")) return t.substr(0, t.size() - 2);
  if (t.ends_with('\n')) return t.substr(0, t.size() - 1);
  return t;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

namespace {

// ---------------------------------------------------------------------------
// [SECTION] Interning: items to integer ids
//
// Equal items get equal ids, decided by their exact bytes, so the search
// compares integers. Open addressing over a power-of-two table of 8-byte
// slots (a 32-bit hash tag and the id). Items are interned in batches whose
// slots are prefetched first: on large inputs the probes are cache misses.

std::uint64_t hash_bytes(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = s.size() * kMul;
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

// The ids of one side, stored as narrow as the number of distinct items so
// far allows: one byte each up to 256 distinct items, two up to 65,536, else
// four. A large file of few distinct lines (blank lines, repeated braces)
// then costs a byte a line, and the search reads less memory.
class IdList {
 public:
  int width() const { return width_; }
  std::size_t size() const { return width_ == 1 ? v8_.size() : width_ == 2 ? v16_.size() : v32_.size(); }
  void reserve(std::size_t n) { reserve_ = n; v8_.reserve(n); }

  void push(std::uint32_t id) {
    if (width_ == 1 && id > 0xFFu) widen(id > 0xFFFFu ? 4 : 2);
    if (width_ == 2 && id > 0xFFFFu) widen(4);
    if (width_ == 1) v8_.push_back(static_cast<std::uint8_t>(id));
    else if (width_ == 2) v16_.push_back(static_cast<std::uint16_t>(id));
    else v32_.push_back(id);
  }

  // Re-stores the ids `width` bytes wide (never narrower than now).
  void widen(int width) {
    if (width <= width_) return;
    if (width == 2) {
      v16_.reserve(std::max(reserve_, v8_.size()));
      v16_.assign(v8_.begin(), v8_.end());
    } else if (width_ == 1) {
      v32_.reserve(std::max(reserve_, v8_.size()));
      v32_.assign(v8_.begin(), v8_.end());
    } else {
      v32_.reserve(std::max(reserve_, v16_.size()));
      v32_.assign(v16_.begin(), v16_.end());
    }
    std::vector<std::uint8_t>().swap(v8_);
    if (width == 4) std::vector<std::uint16_t>().swap(v16_);
    width_ = width;
  }

  template <typename Id>
  const Id* data() const {
    if constexpr (sizeof(Id) == 1) return v8_.data();
    else if constexpr (sizeof(Id) == 2) return v16_.data();
    else return v32_.data();
  }

 private:
  int width_ = 1;
  std::size_t reserve_ = 0;
  std::vector<std::uint8_t> v8_;
  std::vector<std::uint16_t> v16_;
  std::vector<std::uint32_t> v32_;
};

class Interner {
 public:
  explicit Interner(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    allocate(cap);
    keys_.reserve(expected);
  }

  // Appends the ids of the `split_lines` of `text` to `ids`, cutting the
  // lines as it goes (no list of line views).
  void intern_lines(std::string_view text, IdList& ids) {
    constexpr std::size_t kBatch = 32;
    std::string_view lines[kBatch];
    std::uint64_t hashes[kBatch];
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t n = 0;
      const std::size_t mask = capacity_ - 1;
      for (; n < kBatch && pos < text.size(); ++n) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const std::size_t end =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
        lines[n] = text.substr(pos, end - pos);
        pos = end;
        hashes[n] = hash_bytes(lines[n]);
        __builtin_prefetch(slots_.get() + (hashes[n] & mask));
      }
      for (std::size_t i = 0; i < n; ++i) ids.push(id(lines[i], hashes[i]));
    }
  }

  // Appends the ids of `items` to `ids`.
  void intern(std::span<const std::string_view> items, IdList& ids) {
    constexpr std::size_t kBatch = 32;
    std::uint64_t hashes[kBatch];
    for (std::size_t base = 0; base < items.size(); base += kBatch) {
      const std::size_t n = std::min(kBatch, items.size() - base);
      const std::size_t mask = capacity_ - 1;
      for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = hash_bytes(items[base + i]);
        __builtin_prefetch(slots_.get() + (hashes[i] & mask));
      }
      for (std::size_t i = 0; i < n; ++i) ids.push(id(items[base + i], hashes[i]));
    }
  }

  std::uint32_t id(std::string_view item, std::uint64_t h) {
    const std::size_t mask = capacity_ - 1;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t i = h & mask;
    while (true) {
      const Slot s = slots_.get()[i];
      if (s.id1 == 0) break;
      if (s.tag == tag && keys_[s.id1 - 1].item == item) return s.id1 - 1;
      i = (i + 1) & mask;
    }
    const auto id = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back({item, h});
    slots_.get()[i] = {tag, id + 1};
    if (keys_.size() * 2 > capacity_) grow();
    return id;
  }

 private:
  // A slot holds its id plus one, so an all-zero slot is free and the table
  // can come zeroed from the allocator: sized for every line, it costs
  // memory only where distinct lines land (few, for a file of repeated
  // lines).
  struct Slot {
    std::uint32_t tag;
    std::uint32_t id1;  // id + 1; 0 = free
  };
  struct Key {
    std::string_view item;
    std::uint64_t hash;
  };

  void grow() {
    auto old = std::move(slots_);
    const std::size_t old_capacity = capacity_;
    allocate(capacity_ * 2);
    const std::size_t mask = capacity_ - 1;
    for (std::size_t j = 0; j < old_capacity; ++j) {
      const Slot s = old.get()[j];
      if (s.id1 == 0) continue;
      std::size_t i = keys_[s.id1 - 1].hash & mask;
      while (slots_.get()[i].id1 != 0) i = (i + 1) & mask;
      slots_.get()[i] = s;
    }
  }

  void allocate(std::size_t capacity) {
    slots_.reset(static_cast<Slot*>(std::calloc(capacity, sizeof(Slot))));
    if (!slots_) throw std::bad_alloc();
    capacity_ = capacity;
  }

  std::unique_ptr<Slot, decltype(&std::free)> slots_{nullptr, &std::free};
  std::size_t capacity_ = 0;
  std::vector<Key> keys_;
};

// ---------------------------------------------------------------------------
// [SECTION] The bounded Myers search

// The shared trace. Every step counts as one entry (`size`, what the bound
// and the stats count), but a slide's keeps are stored together: keeps
// always follow their parent directly and no path ends inside a slide, so a
// slide is kept as kKeep (one keep) or as its length followed by kKeepRun.
// A '-' or '+' entry stores its parent's reference (the stored index plus
// one; 0 = the start, i.e. the common prefix) and the operation in the top
// bit. Stored in fixed blocks: no copying while it grows, and no doubling
// slack on top of the bound.
class Trace {
 public:
  static constexpr std::uint32_t kKeep = 0xFFFFFFFFu;
  static constexpr std::uint32_t kKeepRun = 0xFFFFFFFEu;
  static constexpr std::uint32_t kInsertBit = 0x80000000u;
  // References must stay below kInsertBit - 2 so that no step entry reads
  // as kKeep or kKeepRun.
  static constexpr std::size_t kMaxEntries = 0x7FFFFFF0u;

  std::size_t size() const { return entries_; }  // steps, keeps included
  std::size_t stored() const { return size_; }   // stored words; references count these

  void push(std::uint32_t v) {
    store(v);
    ++entries_;
  }
  void push_keeps(std::size_t n) {
    entries_ += n;
    while (n > 0) {
      if (n == 1) {
        store(kKeep);
        return;
      }
      const std::size_t run = std::min<std::size_t>(n, 0xFFFFFFFFu);
      store(static_cast<std::uint32_t>(run));
      store(kKeepRun);
      n -= run;
    }
  }
  std::uint32_t at(std::size_t i) const { return blocks_[i >> kBlockShift][i & kBlockMask]; }

 private:
  [[gnu::noinline]] void add_block() {
    blocks_.push_back(std::unique_ptr<std::uint32_t[]>(new std::uint32_t[kBlock]));
    tail_ = blocks_.back().get();
  }

  static constexpr std::size_t kBlockShift = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;
  static constexpr std::size_t kBlockMask = kBlock - 1;
  void store(std::uint32_t v) {
    if ((size_ & kBlockMask) == 0) [[unlikely]] add_block();
    tail_[size_ & kBlockMask] = v;
    ++size_;
  }

  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::uint32_t* tail_ = nullptr;
  std::size_t size_ = 0;
  std::size_t entries_ = 0;
};

// Prefix p + N - p - s deletions + M - p - s insertions + s keeps.
template <typename Id>
std::string fallback_script(std::size_t prefix, const Id* a, std::int64_t n, const Id* b, std::int64_t m) {
  std::int64_t s = 0;
  while (s < n && s < m && a[n - 1 - s] == b[m - 1 - s]) ++s;
  std::string script;
  script.reserve(prefix + static_cast<std::size_t>(n + m - s));
  script.append(prefix, ' ');
  script.append(static_cast<std::size_t>(n - s), '-');
  script.append(static_cast<std::size_t>(m - s), '+');
  script.append(static_cast<std::size_t>(s), ' ');
  return script;
}

// The search over a[0..n) and b[0..m), which follow `prefix` equal items that
// the caller already consumed (the distance-0 slide so far; they count as
// trace entries). Coordinates are relative to the end of that prefix, which
// leaves every comparison and every tie of the search unchanged.
template <typename Index, typename Id>
std::string search(std::size_t prefix, const Id* a, Index n, const Id* b, Index m, std::size_t bound,
                   MyersStats* stats) {
  // Distance 0: the rest of the common prefix.
  Index j = 0;
  while (j < n && j < m && a[j] == b[j]) ++j;
  prefix += static_cast<std::size_t>(j);
  a += j, b += j, n -= j, m -= j;
  if (n == 0 && m == 0) {
    if (stats) *stats = {prefix, false};
    return std::string(prefix, ' ');
  }

  // The first pass's bound check, made before anything is allocated: a long
  // common prefix alone can pass the bound.
  if (prefix > bound) {
    if (stats) *stats = {prefix, true};
    return fallback_script(prefix, a, n, b, m);
  }

  // A slot holds x + 2 (x >= -1), so an all-zero slot is empty and the
  // frontier can come zeroed from the allocator: the 2D + 3 slots are
  // allocated once, but only the diagonals the search reaches are touched
  // (a few near 0 when the inputs are close).
  struct Slot {
    Index x2;           // x + 2; 0 = empty
    std::uint32_t ref;  // the path's last entry (reference), 0 = the start
  };
  constexpr Index kEmpty = -2;
  const Index dmax = n + m;
  const std::unique_ptr<Slot, decltype(&std::free)> frontier(
      static_cast<Slot*>(std::calloc(static_cast<std::size_t>(2 * dmax + 3), sizeof(Slot))), &std::free);
  if (!frontier) throw std::bad_alloc();
  Slot* slot = frontier.get() + dmax + 1;  // slot[k], k in -(D+1) .. D+1
  slot[0] = {1, 0};

  Trace trace;
  Index kmin = -dmax, kmax = dmax;
  std::uint32_t final_ref = 0;
  bool finished = false;
  for (Index d = 1; d <= dmax && !finished; ++d) {
    if (prefix + trace.size() > bound) {
      if (stats) *stats = {prefix + trace.size(), true};
      return fallback_script(prefix, a, n, b, m);
    }
    const Index lo = std::max<Index>(-d, kmin);
    const Index hi = std::min<Index>(d, kmax);
    for (Index k = lo; k <= hi; k += 2) {
      const Slot left = slot[k - 1];
      slot[k - 1].x2 = 0;
      const Slot right = slot[k + 1];
      const Index left_x = left.x2 + kEmpty, right_x = right.x2 + kEmpty;
      const bool can_insert = right.x2 != 0 && right_x - k < m;
      const bool can_delete = left.x2 != 0 && left_x + 1 < n;
      if (!can_insert && !can_delete) {
        slot[k].x2 = 0;
        continue;
      }
      const bool take_delete = can_delete && (!can_insert || left_x >= right_x);
      Index x;
      if (take_delete) {
        x = left_x + 1;
        trace.push(left.ref);
      } else {
        x = right_x;
        trace.push(right.ref | Trace::kInsertBit);
      }
      Index y = x - k;
      const Index slide_from = x;
      while (x + 1 < n && y + 1 < m && a[x + 1] == b[y + 1]) ++x, ++y;
      trace.push_keeps(static_cast<std::size_t>(x - slide_from));
      if (trace.stored() >= Trace::kMaxEntries) {
        // 32-bit references are spent (8 GiB of trace in one pass): not
        // reachable with real texts, but the search must still end soundly.
        if (stats) *stats = {prefix + trace.size(), true};
        return fallback_script(prefix, a, n, b, m);
      }
      const auto ref = static_cast<std::uint32_t>(trace.stored());
      if (x + 1 >= n) {
        if (y + 1 >= m) {
          final_ref = ref;
          finished = true;
          break;
        }
        kmax = std::min<Index>(kmax, k - 1);
      } else if (y + 1 >= m) {
        kmin = std::max<Index>(kmin, k + 1);
      }
      slot[k] = {x - kEmpty, ref};
    }
  }
  if (stats) *stats = {prefix + trace.size(), false};

  // Follow the parents back from the final entry, twice: once for the
  // script's length, then writing it from its end.
  const auto walk = [&](auto&& step) {
    for (std::uint32_t r = final_ref; r != 0;) {
      const std::uint32_t v = trace.at(r - 1);
      if (v == Trace::kKeep) {
        step(' ', 1);
        --r;
      } else if (v == Trace::kKeepRun) {
        step(' ', trace.at(r - 2));
        r -= 2;
      } else {
        step((v & Trace::kInsertBit) ? '+' : '-', 1);
        r = v & ~Trace::kInsertBit;
      }
    }
  };
  std::size_t length = prefix;
  walk([&](char, std::size_t count) { length += count; });
  std::string script(length, ' ');
  std::size_t end = length;
  walk([&](char op, std::size_t count) {
    if (op != ' ') script[end - 1] = op;
    end -= count;
  });
  return script;
}

template <typename Id>
std::string search_typed(std::size_t prefix, const IdList& a, const IdList& b, std::size_t bound,
                         MyersStats* stats) {
  constexpr std::size_t kNarrow = std::numeric_limits<std::int32_t>::max() / 2 - 2;
  if (a.size() + b.size() < kNarrow) {
    return search<std::int32_t>(prefix, a.data<Id>(), static_cast<std::int32_t>(a.size()), b.data<Id>(),
                                static_cast<std::int32_t>(b.size()), bound, stats);
  }
  return search<std::int64_t>(prefix, a.data<Id>(), static_cast<std::int64_t>(a.size()), b.data<Id>(),
                              static_cast<std::int64_t>(b.size()), bound, stats);
}

std::string search_ids(std::size_t prefix, IdList& a, IdList& b, std::size_t bound, MyersStats* stats) {
  const int width = std::max(a.width(), b.width());
  a.widen(width);
  b.widen(width);
  if (width == 1) return search_typed<std::uint8_t>(prefix, a, b, bound, stats);
  if (width == 2) return search_typed<std::uint16_t>(prefix, a, b, bound, stats);
  return search_typed<std::uint32_t>(prefix, a, b, bound, stats);
}

std::size_t count_feeds(std::string_view text) {
  std::size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    count += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, feed)))));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

std::size_t count_lines(std::string_view text) {
  return count_feeds(text) + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Length of the common byte prefix of two texts.
std::size_t common_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  constexpr std::size_t kChunk = 4096;
  while (i + kChunk <= n && std::memcmp(a.data() + i, b.data() + i, kChunk) == 0) i += kChunk;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// `fallback_script` on the lines of two texts: the common suffix is counted
// in whole lines from the ends, comparing bytes.
std::string fallback_from_texts(std::size_t prefix, std::string_view a, std::string_view b) {
  const auto line_start = [](std::string_view text, std::size_t end) -> std::size_t {
    if (end <= 1) return 0;
    const void* nl = memrchr(text.data(), '\n', end - 1);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : 0;
  };
  std::size_t a_end = a.size(), b_end = b.size(), s = 0;
  while (a_end > 0 && b_end > 0) {
    const std::size_t a_start = line_start(a, a_end), b_start = line_start(b, b_end);
    if (a.substr(a_start, a_end - a_start) != b.substr(b_start, b_end - b_start)) break;
    ++s;
    a_end = a_start, b_end = b_start;
  }
  const std::size_t n = count_lines(a), m = count_lines(b);
  std::string script;
  script.reserve(prefix + n + m - s);
  script.append(prefix, ' ');
  script.append(n - s, '-');
  script.append(m - s, '+');
  script.append(s, ' ');
  return script;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Public entry points

std::string myers_diff(std::span<const std::string_view> old_items,
                       std::span<const std::string_view> new_items, std::size_t trace_bound,
                       MyersStats* stats) {
  Interner interner(old_items.size() + new_items.size());
  IdList a, b;
  a.reserve(old_items.size());
  b.reserve(new_items.size());
  interner.intern(old_items, a);
  interner.intern(new_items, b);
  return search_ids(0, a, b, trace_bound, stats);
}

std::string line_diff_ops(std::string_view old_text, std::string_view new_text,
                          std::size_t trace_bound, MyersStats* stats) {
  // The distance-0 slide by bytes: the common byte prefix cut back to its
  // last line feed holds exactly the equal leading lines.
  const std::size_t same = common_bytes(old_text, new_text);
  if (same == old_text.size() && same == new_text.size()) {
    const std::size_t lines = count_lines(old_text);
    if (stats) *stats = {lines, false};
    return std::string(lines, ' ');
  }
  const std::size_t last_feed = old_text.substr(0, same).rfind('\n');
  const std::size_t cut = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  const std::size_t prefix = count_lines(old_text.substr(0, cut));
  const std::string_view old_rest = old_text.substr(cut), new_rest = new_text.substr(cut);
  if (prefix > trace_bound) {
    // The search would stop at its first bound check, before any step: the
    // fallback straight from the texts, without interning a line.
    if (stats) *stats = {prefix, true};
    return fallback_from_texts(prefix, old_rest, new_rest);
  }

  const std::size_t old_count = count_lines(old_rest), new_count = count_lines(new_rest);
  Interner interner(old_count + new_count);
  IdList a, b;
  a.reserve(old_count);
  b.reserve(new_count);
  interner.intern_lines(old_rest, a);
  interner.intern_lines(new_rest, b);
  return search_ids(prefix, a, b, trace_bound, stats);
}

std::vector<DiffLine> diff_lines_from_ops(std::string_view script,
                                          std::span<const std::string_view> old_lines,
                                          std::span<const std::string_view> new_lines) {
  std::vector<DiffLine> out;
  out.reserve(script.size());
  std::uint64_t old_counter = 0, new_counter = 0;
  for (const char op : script) {
    std::string_view text;
    if (op == '-') {
      if (old_counter < old_lines.size()) text = old_lines[old_counter];
    } else {
      if (new_counter < new_lines.size()) text = new_lines[new_counter];
    }
    out.push_back(DiffLine::create(op, text, old_counter, new_counter));
  }
  return out;
}

std::string_view DiffLineCursor::take_line(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return {};
  const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
  const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
  const std::string_view line = text.substr(pos, end - pos);
  pos = end;
  return line;
}

DiffLine DiffLineCursor::next() {
  const char op = script_[step_++];
  std::string_view text;
  if (op == '-') {
    text = take_line(old_, old_pos_);
  } else {
    text = take_line(new_, new_pos_);
    if (op != '+') take_line(old_, old_pos_);  // context is read from the new side
  }
  return DiffLine::create(op, text, old_counter_, new_counter_);
}

std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text,
                                std::optional<std::string_view> script) {
  std::string computed;
  if (!script) computed = line_diff_ops(old_text, new_text);
  DiffLineCursor cursor(script ? *script : computed, old_text, new_text);
  std::vector<DiffLine> out;
  out.reserve(script ? script->size() : computed.size());
  while (!cursor.done()) out.push_back(cursor.next());
  return out;
}

}  // namespace diff
