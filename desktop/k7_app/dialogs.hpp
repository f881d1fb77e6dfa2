// The rename dialog's decision on submit: what the edited title becomes and
// whether a rename is sent.
//
//   RenameSubmit s = rename_submit(app.rename->title, current_title);
//   if (s.kind == RenameSubmit::Send) send(RenameSession{id, s.title});
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace k7_app {

struct RenameSubmit {
  enum Kind { Stay, CloseUnchanged, Send } kind = Stay;
  std::string title;  // the trimmed title (Send)
};

// Empty after trimming: the dialog stays open. The same as the session's
// current title (`current`, when the session is in the list): the dialog
// closes without a command. Otherwise the trimmed title is sent.
RenameSubmit rename_submit(std::string_view edited, std::optional<std::string_view> current);

}  // namespace k7_app
