// k7_gui::Id: the 64-bit identity of a widget or of a piece of GUI memory.
//
//   Id::from("quillmarsh-palette")   an id from a text (stable across runs)
//   widget_id.with("switch")         a child id from an id and a text
//   Id::of_imgui(ImGuiID)            an ImGui id, widened to 64 bits
//
// Pure value type; any thread. Cost: O(length of the text).
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace k7_gui {

struct Id {
  std::uint64_t value = 0;

  static Id from(std::string_view text);
  static constexpr Id of_imgui(std::uint32_t imgui_id) { return Id{imgui_id}; }
  Id with(std::string_view text) const;

  friend constexpr auto operator<=>(const Id&, const Id&) = default;
};

struct IdHash {
  std::size_t operator()(Id id) const noexcept { return static_cast<std::size_t>(id.value * 0x9E3779B97F4A7C15ull); }
};

}  // namespace k7_gui
