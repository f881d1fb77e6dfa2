// The render job's hand-over to the file viewer's page record.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "desktop/k7_file_core/pages.hpp"
#include "desktop/k7_leafsmith/jobs.hpp"

namespace k7_leafsmith {

// Hands a pass result or an error text to the record, when the viewer still
// holds it: an error becomes "Leafsmith: " + text; a result clears the
// error, sets the total and the limit (at most 40) and appends the changed
// pages. Then a repaint. False when the viewer let go.
bool deliver_leafsmith_pages(const std::weak_ptr<k7_file_core::PageJobState>& record,
                             const k7_file_core::Repaint& repaint,
                             const std::expected<LeafsmithPages, std::string>& result);

// The render job's target for the viewer's record.
LeafsmithPageTarget leafsmith_page_target(std::weak_ptr<k7_file_core::PageJobState> record,
                                          k7_file_core::Repaint repaint);

}  // namespace k7_leafsmith
