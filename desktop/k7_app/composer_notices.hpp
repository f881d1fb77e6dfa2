// The composer's notice rows: one row per notice inside a frame in its
// tone's colours, the tone's icon, the text wrapped at 440 pt and, for a
// notice that can be dismissed, a "Dismiss" button after it.
//
//   if (composer_notice(region, "k7-attach-error", Tone::Warning, text, true)) clear it;
//   composer_notices(region, app);   // the attachment and queue errors
//
// UI thread only.
#pragma once

#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace k7_app {

struct App;

inline constexpr float kNoticeWrapWidth = 440.0f;

// Draws one notice under `id`; true when its "Dismiss" was clicked.
bool composer_notice(k7_gui::Region& region, std::string_view id, widgets::Tone tone, std::string_view text,
                     bool dismissable);

// The attachment error (warning) and then the queue action error (danger),
// each while its text is set; "Dismiss" clears that text.
void composer_notices(k7_gui::Region& region, App& app);

}  // namespace k7_app
