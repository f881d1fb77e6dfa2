// The attachment chips under the draft editor: one chip per attachment of
// the session's draft, in list order, in a wrapping row; a click anywhere
// on a chip asks to remove it.
//
//   if (auto i = attachment_chips_row(region, attachments, all_selected)) remove attachment *i;
//
// UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "desktop/k7_app/app_types.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

// The row over the full available width, item spacing 4 × 4. Returns the
// index of the chip clicked this frame (the last click wins).
std::optional<std::size_t> attachment_chips_row(k7_gui::Region& region, const std::vector<Attachment>& attachments,
                                                bool all_selected);

// One chip: the kit's Soft button with the attachment's name, 24 pt high,
// padding 8, 12 pt at 440, at most 240 wide, a trailing close icon and the
// folder icon before a folder's name. `all_selected`: the whole draft text
// is selected (the chip shows that it goes with a copy).
k7_gui::Response attachment_chip(k7_gui::Region& region, const Attachment& attachment, bool all_selected);

}  // namespace k7_app
