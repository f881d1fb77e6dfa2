#include "timeline/document/disclosure_drawer.hpp"

#include "timeline/presentation/presentation_view.hpp"

namespace document {

const blocks::DisclosureDrawer& disclosure_drawer() {
  static const blocks::DisclosureDrawer drawer = [](k7_gui::Region& region,
                                                    const presentation::ToolPresentation& p, std::size_t index) {
    // Documents share presentations read-only; drawing fills only their
    // once-cells (laid-out bodies, line counts), on the UI thread. Every
    // presentation is made non-const by the document builder.
    presentation::show_presentation_body(const_cast<presentation::ToolPresentation&>(p), region, index);
  };
  return drawer;
}

}  // namespace document
