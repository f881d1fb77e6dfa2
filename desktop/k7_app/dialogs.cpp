#include "desktop/k7_app/dialogs.hpp"

#include "desktop/k7_app/text_rules.hpp"

namespace k7_app {

RenameSubmit rename_submit(std::string_view edited, std::optional<std::string_view> current) {
  const std::string_view t = trim_white_space(edited);
  if (t.empty()) return {};
  if (current && *current == t) return {RenameSubmit::CloseUnchanged, {}};
  return {RenameSubmit::Send, std::string(t)};
}

}  // namespace k7_app
