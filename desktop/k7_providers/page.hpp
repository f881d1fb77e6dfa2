// The settings page "Providers": one card per catalogue provider with its
// status, connections, API key and (for Amazon Bedrock) the AWS profile and
// sign-in; and its small widgets.
//
//   for (auto& c : providers_page(app.providers, region)) app.send_engine_command(std::move(c));
//
// The page keeps no state beyond the toolkit's per-widget memory: clicks
// become engine commands, returned in the order they happened. UI thread
// only, inside a frame.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_providers/connections.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace k7_providers {

std::vector<k7_engine::EngineCommand> providers_page(ConnectionsState& state, k7_gui::Region& region);

// A rounded tinted label (11.5 pt, 500): a tone's fill and text colours, or
// neutral (the border colour and the secondary text) without one.
k7_gui::Response status_badge(k7_gui::Region& region, std::string_view text, std::optional<widgets::Tone> tone);

// A one-line field without a frame of its own inside the list frame (12.5 pt,
// the hint while empty). `secret`: one dot per character, never copied,
// no node value. True when Enter ended editing this frame.
bool framed_text_field(k7_gui::Region& region, std::string_view id, std::string& buffer, std::string_view hint,
                       float width, bool secret);

// A notice and a "Retry" button, enabled while `busy` is false; true when
// clicked.
bool retry_notice(k7_gui::Region& region, widgets::Tone tone, std::string_view text, bool busy);

// A chevron button opening a menu of `options`; the chosen one is written
// into `buffer` (the one equal to it is marked).
void options_menu_button(k7_gui::Region& region, std::span<const std::string> options, std::string& buffer);

// The header badge of a provider: "Unavailable", "Not connected",
// "Connected" or "Sign in again", with its tone.
struct BadgeLook {
  std::string_view text;
  std::optional<widgets::Tone> tone;
  friend bool operator==(const BadgeLook&, const BadgeLook&) = default;
};
BadgeLook provider_badge(const k7_engine::Integration* integration);

// The API key field's width: available − 110, clamped to 120..320.
float key_field_width(float available);

inline constexpr std::size_t kShownOutputLines = 8;

}  // namespace k7_providers
