// Attaching files and folders to a session's draft.
#include "desktop/k7_activity/project_folder.hpp"
#include "desktop/k7_app/app.hpp"

namespace k7_app {

bool App::attach_path(std::string_view session_id, std::string_view raw_path) {
  // A long-path prefix would make an unusable file URI.
  const std::string path = k7_activity::strip_extended_length_prefix(raw_path);
  auto made = Attachment::from_path(path);
  if (!made) {
    attach_error = std::move(made.error());
    return false;
  }
  std::vector<Attachment>& list = attachments[std::string(session_id)];
  for (const Attachment& a : list) {
    if (a.path == made->path) {
      attach_error.reset();
      return false;
    }
  }
  ui_trace.begin_action("attach", made->name);
  list.push_back(std::move(*made));
  attach_error.reset();
  return true;
}

}  // namespace k7_app
