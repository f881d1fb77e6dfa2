// OpenSessions: the sessions the user has open in the current project (the
// session tabs, in tab order) and the one that is current.
//
//   OpenSessions tabs;
//   tabs.open("ses_a");            // appended, current
//   tabs.close("ses_a");           // current moves to a neighbour
//   tabs.restore(saved.tabs, saved.selected);
//
// Each id is listed at most once; `current()`, when present, is one of the
// ids. No length limit. A plain value: no engine access, any thread that
// owns it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k7_navigation {

class OpenSessions {
 public:
  // Makes `id` current, appending it when it is not listed. False (and no
  // change) when it already is the current id.
  bool open(std::string_view id);
  // Removes the first entry equal to `id`. When it was current, the entry
  // that now stands at its position becomes current (the right neighbour),
  // else the new last entry (the left neighbour), else none. False when the
  // id was not listed.
  bool close(std::string_view id);
  // The same as close(); the update application's name for it.
  bool remove(std::string_view id) { return close(id); }
  // No ids, no current.
  void clear();
  // The ids in order without repeats; then open(selected) when given (so a
  // selected id not among them is appended), else the first id is current.
  void restore(const std::vector<std::string>& ids, const std::optional<std::string>& selected);

  const std::vector<std::string>& ids() const { return ids_; }
  const std::optional<std::string>& current() const { return current_; }
  bool contains(std::string_view id) const;
  bool empty() const { return ids_.empty(); }

  friend bool operator==(const OpenSessions&, const OpenSessions&) = default;

 private:
  std::vector<std::string> ids_;
  std::optional<std::string> current_;
};

}  // namespace k7_navigation
