// The sidebar's session list paging: how many rows fit, how many sessions
// show before the "Altre..." row, how far the list is paged in, and the
// name the project row shows.
//
//   SessionListPage page = session_list_page(n, height, spacing, app.session_list_offset, reveal);
//   app.session_list_offset = page.offset;
//   for (std::size_t i = 0; i < page.end; ++i) row(i);
//   if (page.more && more_clicked) app.session_list_offset = more_sessions_offset(n, page);
//
// The offset only grows (through "Altre..." and through revealing the
// opened session); 0 is the compact list. Pure; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace k7_app {

// A session row's height; rows are this plus the item spacing apart.
inline constexpr float kSessionRowHeight = 28.0f;

struct SessionListPage {
  std::size_t fit = 1;      // rows that fit the height (at least 1)
  std::size_t visible = 0;  // session rows per page: n when all fit, else fit − 1 (at least 1)
  std::size_t offset = 0;   // the offset after revealing
  std::size_t end = 0;      // rows 0 .. end − 1 are drawn
  bool more = false;        // the "Altre..." row follows them
};

// `revealed`: the index of the opened session when it was just opened
// (another than the one revealed last), else none.
SessionListPage session_list_page(std::size_t n, float available_height, float item_spacing, std::size_t offset,
                                  std::optional<std::size_t> revealed);

// The offset after a click on "Altre...": min(n − visible, offset + fit).
std::size_t more_sessions_offset(std::size_t n, const SessionListPage& page);

// The project row's label: the directory's last component, or "Project"
// when it has none ("/", "C:\") or it is not valid UTF-8.
std::string project_display_name(const std::filesystem::path& directory);

}  // namespace k7_app
