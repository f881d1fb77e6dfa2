// k7_gui::Memory: typed temporary data under 64-bit ids, and animated
// booleans. Nothing here is ever saved; it lives as long as its GuiContext.
//
//   memory.put(id, OpenFileRequest{...});
//   std::optional<OpenFileRequest> r = memory.get<OpenFileRequest>(id);   // none when absent or of another type
//   memory.take<T>(id);    // get, then remove the entry whatever its type
//   memory.remove(id);     // any type
//
// UI thread only (the owning GuiContext checks it in debug builds).
// Cost: one hash lookup per call; get<T> copies the value (use get_ptr<T>
// to read in place).
#pragma once

#include <memory>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "gui/k7_gui/id.hpp"

namespace k7_gui {

class Memory {
 public:
  template <class T>
  void put(Id id, T value) {
    auto p = std::make_shared<T>(std::move(value));
    slots_[id] = Slot{&typeid(T), std::move(p)};
  }

  // Pointer to the stored value, or nullptr when absent or of another type.
  // Valid until the entry is replaced or removed.
  template <class T>
  T* get_ptr(Id id) {
    auto it = slots_.find(id);
    if (it == slots_.end() || *it->second.type != typeid(T)) return nullptr;
    return static_cast<T*>(it->second.value.get());
  }
  template <class T>
  const T* get_ptr(Id id) const {
    return const_cast<Memory*>(this)->get_ptr<T>(id);
  }

  template <class T>
  std::optional<T> get(Id id) const {
    if (const T* p = get_ptr<T>(id)) return *p;
    return std::nullopt;
  }

  // The entry as T (none when absent or of another type); the entry is
  // removed in both cases.
  template <class T>
  std::optional<T> take(Id id) {
    std::optional<T> out;
    if (T* p = get_ptr<T>(id)) out = std::move(*p);
    slots_.erase(id);
    return out;
  }

  // The entry as T, created from `make()` when absent or of another type.
  template <class T, class Make>
  T& get_or_insert_with(Id id, Make&& make) {
    if (T* p = get_ptr<T>(id)) return *p;
    put<T>(id, make());
    return *get_ptr<T>(id);
  }

  void remove(Id id) { slots_.erase(id); }
  bool contains(Id id) const { return slots_.contains(id); }
  void clear() { slots_.clear(); }

 private:
  struct Slot {
    const std::type_info* type;
    std::shared_ptr<void> value;
  };
  std::unordered_map<Id, Slot, IdHash> slots_;
};

// State of one animated boolean (stored in Memory under its id).
struct AnimatedBool {
  float value = 0.0f;  // 0..1
  bool target = false;
};

// Moves `state` linearly toward `target` over `duration` seconds, given the
// time step `dt`. A duration of 0 (or negative, or NaN) jumps. Returns true
// while the value is still moving after the step.
bool step_animated_bool(AnimatedBool& state, bool target, float duration, float dt);

}  // namespace k7_gui
