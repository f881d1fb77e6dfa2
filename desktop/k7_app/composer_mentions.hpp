// The draft editor's file mentions: the popup's keys (taken before the
// composer's own keys), the layouter that colours mentions, and the popup
// above the composer card with its search requests.
//
// UI thread only.
#pragma once

#include <string>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/id.hpp"
#include "gui/k7_gui/text_editor.hpp"

namespace k7_app {

struct App;

// Only while the editor is focused, before Escape and the send keys are read.
void composer_mention_keys(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id);

// The draft editor's layouter; empty: plain text in the editor's style.
k7_gui::TextLayouter draft_layouter(App& app, const std::string& session_id);

// Only while the editor is focused, after the card: the popup above
// `card` (the composer card's rectangle, screen points).
void composer_mention_popup(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id,
                            k7_gui::Rect card);

}  // namespace k7_app
