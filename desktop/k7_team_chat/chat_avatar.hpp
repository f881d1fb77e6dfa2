// The chat's small shared drawing helpers: the round avatar with a person's
// initial and colour, the width of a laid-out chat text, and opening a
// received file with the system's program.
//
//   draw_chat_avatar(painter, ctx, centre, 17, message.name, message.user, Presence::None);
//   float w = chat_text_width(ctx, limit, text, 13.5f, 440);
//   open_with_system(path);
//
// Drawing is UI thread only; the rules (colour index, initial) are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/painter.hpp"

namespace k7_team_chat {

enum class Presence : std::uint8_t { Offline = 0, Online = 1, None = 2 };

// 0 cyan, 1 violet, 2 blue, 3 orange, 4 green: FNV-1a of the key modulo 5;
// an empty key is violet.
int avatar_color_index(std::string_view key);
k7_gui::Color avatar_color(std::string_view key);
// The upper-cased first letter or digit of the label's name part ("?"
// when it has none); upper-casing may give up to three characters.
std::string avatar_initial(std::string_view label);
// The presence dot's radius for an avatar of `radius`: max(0.32 × radius, 3).
float presence_dot_radius(float radius);

void draw_chat_avatar(const k7_gui::Painter& painter, k7_gui::GuiContext& ctx, k7_gui::Vec2 centre, float radius,
                      std::string_view label, std::string_view key, Presence presence);

// The laid-out width (points) of `text` in the UI font at `size` and
// `weight`, wrapped at `wrap_width`.
float chat_text_width(k7_gui::GuiContext& ctx, float wrap_width, std::string_view text, float size, float weight);

// Opens `path` with the system's program for its type (no shell); a
// failure is ignored.
void open_with_system(const std::string& path);

}  // namespace k7_team_chat
