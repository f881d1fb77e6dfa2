// Unicode rules the window applies to user and model text: white space
// trimming (Unicode White_Space) and the test for blanks or control
// characters inside. Invalid UTF-8 bytes count as ordinary characters.
// Pure; any thread.
#pragma once

#include <string_view>

namespace k7_app {

// `text` without White_Space code points at either end.
std::string_view trim_white_space(std::string_view text);

// True when some code point is White_Space or a control character
// (U+0000…U+001F, U+007F…U+009F).
bool has_space_or_control(std::string_view text);

}  // namespace k7_app
