// Attaching files and folders to a session's draft.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "client/k7_json/json.hpp"
#include "desktop/k7_activity/project_folder.hpp"
#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/input.hpp"

namespace k7_app {

namespace fs = std::filesystem;

std::expected<Attachment, std::string> Attachment::from_path(std::string_view path) {
  if (!k7_json::is_valid_utf8(path))
    return std::unexpected(fmt::format("{} has a path that is not valid UTF-8", k7_gui::sanitize_utf8(path)));
  const fs::path p{std::string(path)};
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(p, ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
    return std::unexpected(fmt::format("Cannot read {}", path));
  Attachment a;
  a.path = std::string(path);
  std::string name = p.filename().string();
  a.name = name.empty() ? a.path : name;
  if (status.type() == fs::file_type::directory) {
    a.directory = true;
    return a;
  }
  // Links, sockets, pipes and devices: reading one could follow it elsewhere
  // or never end.
  if (status.type() != fs::file_type::regular) return std::unexpected(fmt::format("{} is not a file or folder", path));
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return std::unexpected(fmt::format("Cannot read {}", path));
  if (size > kMaxAttachmentBytes) return std::unexpected(fmt::format("{} is larger than 20 MB", path));
  return a;
}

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
