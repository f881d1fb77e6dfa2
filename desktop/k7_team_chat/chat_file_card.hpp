// The card of a message's file: its preview (an image or a text's first
// lines), the row with icon, name and size, "Apri sul PC" and the menu
// "Azioni file". A file the system would run is shown in its folder
// instead of being opened.
//
//   message_attachment_block(region, chat, file, output);
//
// UI thread only, inside a window (the rules are pure).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/chat_types.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kDownloadingFormat = "{} · Download in corso…";
inline constexpr std::string_view kProgramShownFormat = "«{}» è un programma: mostrato nella cartella invece di aprirlo";
inline constexpr std::string_view kAttachedToSessionFormat = "«{}» allegato alla sessione";

// Whether the system would run the file at `path` rather than open it, by
// the local file's own name (and, on Linux, its execute bits).
bool chat_file_is_program(const std::string& path);

// What "Apri sul PC" does with a local file; tests replace them.
struct ChatFileOpeners {
  std::function<void(const std::string&)> open = [](const std::string&) {};
  std::function<void(const std::string&)> reveal = [](const std::string&) {};
};
// The program's openers (the system's program, the file manager).
ChatFileOpeners& chat_file_openers();

// "Apri sul PC" on `local`: a program is revealed with the notice, any
// other file opened.
void open_chat_file(TeamChat& chat, const std::string& local);

void chat_file_card(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatFile& file, float width,
                    const std::optional<std::string>& local, const std::optional<std::string>& preview,
                    ChatViewOutput& output);

// The card under a message, sized by its preview.
void message_attachment_block(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatFile& file,
                              ChatViewOutput& output);

}  // namespace k7_team_chat
