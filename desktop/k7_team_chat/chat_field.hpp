// The chat panel's single-line text field: the kit's text field in the
// chat's own frame (surface fill, margins 8/8/6/6, radius 6) with a 1-point
// border in palette_accent_text while it has the keyboard, otherwise in
// overlay_strong_color. Used by the sign-in screen, the new-channel field
// and the account settings.
//
//   auto r = chat_text_field(region, "k7-team-chat-email", chat.email_input, "nome@azienda.it",
//                            std::numeric_limits<float>::infinity());
//
// UI thread only, inside a window.
#pragma once

#include <string>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/ui/widgets/text_field.hpp"

namespace k7_team_chat {

// The field as configured for this frame (`focused`: it holds the keyboard).
widgets::TextField chat_text_field_config(std::string& text, std::string_view id, std::string_view hint,
                                          float desired_width, bool focused);

k7_gui::Response chat_text_field(k7_gui::Region& region, std::string_view id, std::string& text,
                                 std::string_view hint, float desired_width, bool masked = false);

}  // namespace k7_team_chat
