// Making an attachment from a path.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "client/k7_json/json.hpp"
#include "desktop/k7_composer/draft.hpp"
#include "gui/k7_gui/input.hpp"

namespace k7_composer {

namespace fs = std::filesystem;

namespace {

// The path's last component ("b" of "/a/b" and of "/a/b/"), shown as text;
// the whole path when it has none ("/", "", "..").
std::string attachment_name(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "..") last = path;
  return k7_gui::sanitize_utf8(last);
}

}  // namespace

std::expected<Attachment, std::string> Attachment::from_path(std::string_view path) {
  std::string name = attachment_name(path);
  const fs::path p{std::string(path)};
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(p, ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none ||
      status.type() == fs::file_type::unknown)
    return std::unexpected(fmt::format("Cannot read {}", name));
  const bool directory = status.type() == fs::file_type::directory;
  // A link could lead anywhere; a pipe, socket or device passes every other
  // check and then blocks (or never ends) whoever reads it.
  if (!directory && status.type() != fs::file_type::regular)
    return std::unexpected(fmt::format("{} is not a file or folder", name));
  if (!directory) {
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec) return std::unexpected(fmt::format("Cannot read {}", name));
    if (size > kMaxAttachmentBytes) return std::unexpected(fmt::format("{} is larger than 20 MB", name));
  }
  if (!k7_json::is_valid_utf8(path)) return std::unexpected(fmt::format("{} has a path that is not valid UTF-8", name));
  Attachment a;
  a.path = std::string(path);
  a.name = std::move(name);
  a.directory = directory;
  return a;
}

}  // namespace k7_composer
