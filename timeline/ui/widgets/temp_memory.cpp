/*
 * Thin typed wrappers that keep flags and pairs in the GUI memory, under keys derived from ImGui's
 * id stack.
 */
#include "timeline/ui/widgets/temp_memory.hpp"

#include "imgui.h"

namespace widgets {

k7_gui::Id scope_memory_id(std::string_view text) {
  // Passes both ends of the text because a string_view need not end in a null character.
  return k7_gui::Id::of_imgui(ImGui::GetID(text.data(), text.data() + text.size()));
}

void store_temp_flag(k7_gui::Memory& memory, k7_gui::Id id, bool value) { memory.put<bool>(id, value); }

void mark_temp_flag(k7_gui::GuiContext& ctx, k7_gui::Id id) { store_temp_flag(ctx.memory(), id, true); }

std::optional<bool> load_temp_flag(const k7_gui::Memory& memory, k7_gui::Id id) { return memory.get<bool>(id); }

void store_temp_pair(k7_gui::Memory& memory, k7_gui::Id id, TempPair pair) { memory.put<TempPair>(id, pair); }

std::optional<TempPair> load_temp_pair(const k7_gui::Memory& memory, k7_gui::Id id) {
  return memory.get<TempPair>(id);
}

}  // namespace widgets
