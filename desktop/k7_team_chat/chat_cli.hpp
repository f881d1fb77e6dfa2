// k7-chat-cli: the team chat without a window. A TeamChat follows the
// service named by QUILLMARSH_CHAT_ENDPOINT (the same endpoint rule as the
// program) on a repaint scheduler of its own, prints what a frame would
// see as JSON lines, and after the first snapshot runs words through the
// panel's own steps, one word after the previous one was answered.
//
//   k7-chat-cli [--seconds S] [--until-auth AUTH] [--full] [WORD ARG… [+ WORD ARG…]…]
//
// Lines: {"snapshot":…} per stored snapshot (a summary, all of it with
// --full), {"outcome":{"ok":…,"text":…}}, {"sent":true}, {"reachable":…},
// {"notify":[headline, detail],"unread":N}. Exit 0 after S seconds (10) or
// once the snapshot's auth is AUTH; 1 with its text for a missing or refused
// endpoint; 2 for usage errors.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "desktop/k7_team_chat/team_chat.hpp"

namespace k7_team_chat {

int run_chat_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                 ChatOptions options = {});

}  // namespace k7_team_chat
