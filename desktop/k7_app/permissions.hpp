// The permission panel: one card listing the opened session's pending
// permission requests with a plain-language category, the patterns each
// covers, its details, and the three replies.
//
//   if (!app.pending_permissions.empty())
//     if (auto r = permission_panel(region, permission_inputs(app))) app.reply_permission(r->id, r->reply);
//
// UI thread only; `permission_category` and `permission_details_text` pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/permission.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

struct App;

// "Read project" (read, glob, grep, project_index), "Edit project" (edit),
// "Shell / calculations" (shell), "Outside project" (external_directory);
// anything else, compared exactly, "Additional capability".
std::string_view permission_category(std::string_view action);

// The metadata written with two spaces per level.
std::string permission_details_text(const k7_engine::PermissionRequest& request);

struct PermissionPanelResult {
  std::string id;
  k7_engine::PermissionReply reply = k7_engine::PermissionReply::once;
  friend bool operator==(const PermissionPanelResult&, const PermissionPanelResult&) = default;
};

struct PermissionPanelInputs {
  const std::vector<k7_engine::PermissionRequest>* requests = nullptr;
  std::optional<std::string> reply_in_flight;
  std::optional<std::string> error;
  bool session_loaded = true;
  bool enabled = true;  // the reply row's rule (`permission_replies_enabled`)
};

// The engine is ready, the session loaded, none is being opened or created,
// no project switch and no permission reply in flight. A form reply or a
// busy session leave the replies enabled.
bool permission_replies_enabled(const App& app);
PermissionPanelInputs permission_inputs(const App& app);

// The whole panel; the last click of the frame wins.
std::optional<PermissionPanelResult> permission_panel(k7_gui::Region& region, const PermissionPanelInputs& inputs);

}  // namespace k7_app
