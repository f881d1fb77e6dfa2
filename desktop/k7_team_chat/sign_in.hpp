// The chat's sign-in screen: the panel controls, then "Connessione alla
// chat…" before the first snapshot, else the e-mail step or (while the
// service reports "code_sent") the code step. The screen keeps no state of
// its own: the snapshot's `auth` picks the step, the service moves it on.
//
//   chat_sign_in_screen(region, chat, *frame.snapshot, output);
//
// UI thread only, inside a window.
#pragma once

#include <string>
#include <string_view>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kConnectingText = "Connessione alla chat…";
inline constexpr std::string_view kSignInTitle = "Accedi alla chat del team";
inline constexpr std::string_view kCodeTitle = "Controlla la tua email";
inline constexpr std::string_view kSignInExplanation =
    "Inserisci la tua email di lavoro: ti invieremo un codice per verificarla. Vedrai i canali in cui ti hanno "
    "invitato.";
inline constexpr std::string_view kCodeSentFormat = "Abbiamo inviato un codice di 6 cifre a {}.";
inline constexpr std::string_view kSendCodeButton = "Invia codice";
inline constexpr std::string_view kSignInButton = "Accedi";
inline constexpr std::string_view kChangeEmailButton = "Cambia email";
inline constexpr std::string_view kResendButton = "Invia di nuovo";
inline constexpr std::string_view kNewCodeSent = "Nuovo codice inviato";
inline constexpr std::string_view kSignedInNotice = "Accesso effettuato";
inline constexpr std::string_view kEmailFieldId = "k7-team-chat-email";
inline constexpr std::string_view kCodeFieldId = "k7-team-chat-otp";
inline constexpr std::string_view kEmailHint = "nome@example.com";
inline constexpr std::string_view kCodeHint = "Codice di 6 cifre";
inline constexpr std::string_view kSignInNameHint = "Il tuo nome (es. Giulia Rossi)";

// The code field's text as kept: its ASCII digits, at most six.
std::string filter_sign_in_code(std::string_view typed);
// The id of a name field: the fields' salt with its hint.
std::string chat_name_field_id(std::string_view hint);

void connecting_hint(k7_gui::Region& region, const TeamChat& chat);
void sign_in_heading(k7_gui::Region& region, const ChatSnapshot& snapshot, bool code_step, float column);
void sign_in_form(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot, bool code_step,
                  float column);
void code_step_actions(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot);
void chat_sign_in_screen(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot, ChatViewOutput& out);

}  // namespace k7_team_chat
