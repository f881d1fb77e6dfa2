#include "desktop/k7_app/composer_mentions.hpp"

// The plain forms: no mention keys, no colours, no popup.

namespace k7_app {

void composer_mention_keys(k7_gui::GuiContext&, App&, const std::string&, k7_gui::Id) {}

k7_gui::TextLayouter draft_layouter(App&, const std::string&) { return {}; }

void composer_mention_popup(k7_gui::GuiContext&, App&, const std::string&, k7_gui::Id, k7_gui::Rect) {}

}  // namespace k7_app
