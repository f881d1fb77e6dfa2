// k7-vt-dump: feeds a file of terminal output to the emulator core and
// prints what it left, one JSON object a line:
//   {"line":N,"text":"…","wrapped":bool}   each screen row (and, with
//                                          --scrollback, the scrollback's
//                                          rows first, N negative)
//   {"cursor":{"line":L,"column":C},"shape":"block|underline|beam|hidden"}
//   {"modes":{…}}   {"title":"…"|null}
//   {"reply":"…"}   each reply the core sent the program, C-escaped, with
//   {"request":…} and {"clipboard":…} where it asked its owner, in order
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace k7_vt {

int run_vt_dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Bytes as a C string literal's body: \e, \r, \n, \t, \a, \\, and \xHH for
// other controls and bytes above 0x7E.
std::string c_escaped(std::string_view bytes);

}  // namespace k7_vt
