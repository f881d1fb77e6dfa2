// k7_gui::FlatIdMap: the per-pass table of widget responses. Open
// addressing over ids, values in submission order; clear() keeps the
// storage, so a steady frame allocates nothing. Id 0 is never stored.
// Internal to the GUI layer; UI thread only.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "gui/k7_gui/id.hpp"

namespace k7_gui {

template <class T>
class FlatIdMap {
 public:
  // Inserts or replaces the value of `id`.
  void put(Id id, const T& value) {
    if (id.value == 0) return;
    if ((values_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t i = find_slot(id);
    if (live(slots_[i]) && slots_[i].key == id.value) {
      values_[slots_[i].index] = value;
      return;
    }
    slots_[i] = {id.value, static_cast<std::uint32_t>(values_.size()), generation_};
    values_.push_back(value);
  }

  const T* find(Id id) const {
    if (id.value == 0 || slots_.empty()) return nullptr;
    const Slot& s = slots_[find_slot(id)];
    return live(s) && s.key == id.value ? &values_[s.index] : nullptr;
  }

  // O(1): a slot of an older generation counts as empty.
  void clear() {
    values_.clear();
    if (++generation_ == 0) {  // wrapped: really empty the slots once
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
  }
  std::size_t size() const { return values_.size(); }

  friend void swap(FlatIdMap& a, FlatIdMap& b) noexcept {
    a.slots_.swap(b.slots_);
    a.values_.swap(b.values_);
    std::swap(a.shift_, b.shift_);
    std::swap(a.generation_, b.generation_);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
  };
  bool live(const Slot& s) const { return s.generation == generation_; }
  std::size_t find_slot(Id id) const {
    const std::size_t mask = slots_.size() - 1;
    // Fibonacci hashing: the top bits of the product are the well-mixed ones.
    std::size_t i = static_cast<std::size_t>((id.value * 0x9E3779B97F4A7C15ull) >> shift_) & mask;
    while (live(slots_[i]) && slots_[i].key != id.value) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const Slot& s : old)
      if (live(s)) slots_[find_slot(Id{s.key})] = s;
  }

  std::vector<Slot> slots_;  // size is a power of two, at most half full
  std::vector<T> values_;
  int shift_ = 58;
  std::uint32_t generation_ = 1;
};

}  // namespace k7_gui
