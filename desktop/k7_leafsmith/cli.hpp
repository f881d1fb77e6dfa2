// The k7-leafsmith command-line tool (desktop/bin): the link's settings and
// requests, show, render passes, the installed test and the launch, for
// hand checks against a running Leafsmith (or the fake).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "desktop/k7_leafsmith/link.hpp"

namespace k7_leafsmith {

// Runs the tool: 0 on success, 1 with the error text on `err`, 2 for usage
// errors.
int leafsmith_cli(const std::vector<std::string>& args, const LeafsmithLink& link, std::ostream& out,
                  std::ostream& err);

}  // namespace k7_leafsmith
