// What the chat's screens report to the accessibility tree (the agent mode
// finds its controls only through them): one table of role, label, value,
// enabled and toggled state over the connecting hint, both sign-in steps,
// the conversation with its toast and invitation, the account page and the
// profile chip.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/k7_team_chat/account.hpp"
#include "desktop/k7_team_chat/header.hpp"
#include "desktop/k7_team_chat/profile.hpp"
#include "desktop/k7_team_chat/sign_in.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "imgui.h"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Role;

// Each screen is drawn headless and its reported nodes are compared with a table of expected
// controls. draw() builds a fresh rig for a screen, stores the state that leads to it and settles
// the frames. The test walks the table and draws again only when the screen changes, so rows of
// one screen are best kept together. A row finds its node by role and text, then compares value,
// enabled and toggled state and asks for a visible area.
enum class Screen { Connecting, Email, Code, Conversation, Invitation, Account, Chip };

struct Expected {
  Screen screen;
  Role role;
  // Empty for plain text, whose words are carried in the node's value. The row is then looked up
  // by `value`, which must be set in that case because the test dereferences it.
  std::string label;
  std::optional<std::string> value;  // none: not looked at
  bool enabled = true;
  // When left out, the state is not compared, so such a row does not prove that the control has no
  // toggle.
  std::optional<bool> toggled;
};

// Draws `screen` and gives its last frame's nodes.
k7_gui::FrameOutput draw(Screen screen) {
  // The sign-in steps need an endpoint: nothing listens on port 9 of this
  // computer, so the chat shows the snapshots stored below. The signed-in
  // screens go without one (the service counts as reachable).
  const bool sign_in = screen == Screen::Email || screen == Screen::Code;
  // The connecting screen gets an http address of another computer. The chat refuses it, which is
  // why the table expects the refusal beside the connecting text.
  ViewRig rig(screen == Screen::Connecting ? "http://chat.example.com" : sign_in ? "http://127.0.0.1:9" : "",
              {760, 640});
  ChatSnapshot s = chat_view_test::signed_in_snapshot();
  s.peers = {{"d1", "u-anna", "Anna Verdi", true}};
  s.devices = {{"dev-1", "Portatile di Ada", 0, true}, {"dev-2", "Telefono", 0, false}};
  s.last_error = "Servizio in manutenzione";
  s.proactive_enabled = false;
  ChatViewOutput out;
  // A std::function, because the account page and the chip replace the body below. It holds
  // references to this function's locals and must not outlive the call.
  std::function<void(k7_gui::Region&)> body = [&](k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({0, 0});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    out = team_chat_view(r, *rig.chat, {600, 600}, "/tmp", false);
  };
  switch (screen) {
    case Screen::Connecting:
      // No snapshot is stored, so the chat stays in the state it starts in.
      break;
    case Screen::Email:
      s.auth = "signed_out";
      rig.set(s);
      rig.chat->error_text = "Chat non raggiungibile: connessione rifiutata";
      break;
    case Screen::Code:
      s.auth = "code_sent";
      rig.set(s);
      // Three digits of the six, so the sign-in button must report itself disabled.
      rig.chat->code_input = "123";
      break;
    case Screen::Conversation:
    case Screen::Invitation:
      rig.set(s);
      // Pinned turns the header's button into "Rendi chat flottante" with toggled true. The
      // connecting screen covers the unpinned label and toggled false.
      rig.chat->pinned = true;
      rig.chat->set_notice("Nome aggiornato");
      break;
    case Screen::Account:
      rig.set(s);
      body = [&](k7_gui::Region& region) { chat_account_settings_section(*rig.chat, region); };
      break;
    case Screen::Chip:
      rig.set(s);
      body = [&](k7_gui::Region& region) { profile_chip(region, *rig.chat); };
      break;
  }
  k7_gui::FrameOutput last = rig.settle(body);
  if (screen == Screen::Invitation) {
    const k7_gui::AccessNode* invite = chat_view_test::node(last, Role::Button, kInviteLabel);
    // Returning the frame as it is lets the table's check fail with a list of the nodes that were
    // there.
    if (invite == nullptr) return last;
    // `invite` points into last.nodes, so it has to be used before `last` is assigned again.
    rig.h.d.click_at(chat_view_test::centre_of(*invite));
    // The click is handled in these frames; the next pair is laid out with the invitation already
    // open.
    rig.settle(body);
    last = rig.settle(body);
  }
  return last;
}

TEST(chat_view, AccessibilityOfEveryScreen) {
  const Expected table[] = {
      {Screen::Connecting, Role::Label, "", "Connessione alla chat…"},
      {Screen::Connecting, Role::Label, "",
       "Indirizzo della chat non accettato: http solo verso questo computer, altrimenti https."},
      {Screen::Connecting, Role::Button, "Hide chat"},
      {Screen::Connecting, Role::Button, "Fissa chat nei pannelli", std::nullopt, true, false},
      {Screen::Email, Role::Label, "", "Accedi alla chat del team"},
      {Screen::Email, Role::TextInput, "nome@example.com", ""},
      {Screen::Email, Role::Button, "Invia codice", std::nullopt, false},
      {Screen::Email, Role::Label, "", "Chat non raggiungibile: connessione rifiutata"},
      {Screen::Code, Role::Label, "", "Controlla la tua email"},
      {Screen::Code, Role::Label, "", "Abbiamo inviato un codice di 6 cifre a ada@example.com."},
      // The code is a secret: its field reports no value.
      {Screen::Code, Role::TextInput, "Codice di 6 cifre", ""},
      {Screen::Code, Role::TextInput, "Il tuo nome (es. Giulia Rossi)", "Ada Rossi"},
      {Screen::Code, Role::Button, "Accedi", std::nullopt, false},
      {Screen::Code, Role::Button, "Cambia email"},
      {Screen::Code, Role::Button, "Invia di nuovo"},
      {Screen::Conversation, Role::Button, "Conversazione #generale"},
      {Screen::Conversation, Role::Label, "", "Torvale · 2 online"},
      {Screen::Conversation, Role::Button, "Hide chat"},
      {Screen::Conversation, Role::Button, "Rendi chat flottante", std::nullopt, true, true},
      {Screen::Conversation, Role::Button, "Silenzia notifiche"},
      {Screen::Conversation, Role::Button, "Invita nel canale"},
      {Screen::Conversation, Role::TextInput, "Scrivi in #generale", ""},
      {Screen::Conversation, Role::Label, "", "Nome aggiornato"},
      {Screen::Conversation, Role::Button, "Chiudi avviso"},
      {Screen::Invitation, Role::TextInput, "collega@example.com", ""},
      {Screen::Invitation, Role::Button, "Invia invito", std::nullopt, false},
      {Screen::Account, Role::Label, "", "ada@example.com"},
      {Screen::Account, Role::TextInput, "Mario Rossi", "Ada Rossi"},
      {Screen::Account, Role::Button, "Salva", std::nullopt, false},
      {Screen::Account, Role::CheckBox, "Suggerisci di allegare i file ricevuti", std::nullopt, true, false},
      {Screen::Account, Role::Label, "", "Questo computer · Sessione attiva"},
      {Screen::Account, Role::Button, "Disconnetti"},
      {Screen::Account, Role::Button, "Esci"},
      {Screen::Account, Role::Label, "", "Servizio in manutenzione"},
      {Screen::Chip, Role::Button, "Apri profilo"},
  };
  std::optional<Screen> drawn;
  k7_gui::FrameOutput out;
  for (const Expected& e : table) {
    // The empty optional differs from every screen, so the first row draws too.
    if (drawn != e.screen) {
      out = draw(e.screen);
      drawn = e.screen;
    }
    const std::string what = e.label.empty() ? *e.value : e.label;
    // Points into `out` and is good only until the next draw.
    const k7_gui::AccessNode* n = chat_view_test::node(out, e.role, what);
    if (n == nullptr) {
      std::string all;
      // Lists both texts of each node, so a changed label can be read straight from the failure.
      for (const auto& node : out.nodes) all += node.label + "=" + node.value + "; ";
      FAIL() << static_cast<int>(e.screen) << " " << what << " not among: " << all;
    }
    if (e.value) {
      EXPECT_EQ(n->value, *e.value) << what;
    }
    // Checked for each row: a row that says nothing about it claims that the control is enabled.
    EXPECT_EQ(!n->disabled, e.enabled) << what;
    if (e.toggled) {
      EXPECT_EQ(n->toggled, e.toggled) << what;
    }
    // A node without area would be listed but could not be clicked at its centre.
    EXPECT_GT(n->rect.width(), 0.0f) << what;
    EXPECT_GT(n->rect.height(), 0.0f) << what;
  }
}

}  // namespace
