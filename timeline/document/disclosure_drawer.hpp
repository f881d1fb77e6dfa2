// How document blocks draw their disclosures: the presentation views, in an
// id scope made from the presentation's id with the block index as salt;
// hidden presentations draw nothing.
//
//   blocks::show(region, doc.blocks[i], i, document::disclosure_drawer());
//
// UI thread only, inside a window.
#pragma once

#include "timeline/blocks/blocks.hpp"

namespace document {

const blocks::DisclosureDrawer& disclosure_drawer();

}  // namespace document
