// widgets temp memory: small typed entries of the GUI memory that views keep
// between frames — open flags of disclosures and windows, and pairs of
// counts (how many hidden lines were revealed above and below).
//
//   const k7_gui::Id open_id = widgets::scope_memory_id("disclosure-open");
//   bool open = widgets::load_temp_flag(ctx.memory(), open_id).value_or(false);
//   if (clicked) widgets::store_temp_flag(ctx.memory(), open_id, !open);
//   widgets::store_temp_pair(ctx.memory(), id, {20, 0});
//
// Temporary means never saved: the entries live as long as the GUI context.
// A flag is stored as a plain `bool`, a pair as `TempPair`; reading an entry
// of another type gives none. The GUI memory belongs to the UI thread, which
// is the only writer, so these stores need no lock. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/memory.hpp"

namespace widgets {

// The memory key of `text` in the current ImGui id scope (the window's id
// stack), so that the same text under two scopes gives two keys. Inside a
// window only.
k7_gui::Id scope_memory_id(std::string_view text);

// Stores `value` under `id`, replacing any entry there (of any type).
void store_temp_flag(k7_gui::Memory& memory, k7_gui::Id id, bool value);
// Stores true under `id`.
void mark_temp_flag(k7_gui::GuiContext& ctx, k7_gui::Id id);
// The flag under `id`; none when nothing, or something that is not a flag,
// is stored there.
std::optional<bool> load_temp_flag(const k7_gui::Memory& memory, k7_gui::Id id);

struct TempPair {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const TempPair&, const TempPair&) = default;
};
void store_temp_pair(k7_gui::Memory& memory, k7_gui::Id id, TempPair pair);
// The pair under `id`, or none (nothing, or another type, stored there).
std::optional<TempPair> load_temp_pair(const k7_gui::Memory& memory, k7_gui::Id id);

}  // namespace widgets
