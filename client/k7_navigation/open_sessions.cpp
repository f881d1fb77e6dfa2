/*
 * Keeps an ordered list of distinct ids and an optional marker for the current one, found by
 * linear search. Adding goes through a contains() check, and every removal also moves or resets
 * the marker, so it never names an unlisted id.
 */
#include "client/k7_navigation/open_sessions.hpp"

#include <algorithm>

namespace k7_navigation {

bool OpenSessions::contains(std::string_view id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

bool OpenSessions::open(std::string_view id) {
  if (current_ && *current_ == id) return false;
  if (!contains(id)) ids_.emplace_back(id);
  current_ = std::string(id);
  return true;
}

bool OpenSessions::close(std::string_view id) {
  const auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it == ids_.end()) return false;
  const auto index = static_cast<std::size_t>(it - ids_.begin());
  // Compared before the erase, because `id` may be a view of the very entry that is removed.
  const bool was_current = current_ && *current_ == id;
  ids_.erase(it);
  if (was_current) {
    // After the erase, `index` already points at the former right neighbour.
    if (index < ids_.size()) current_ = ids_[index];
    else if (!ids_.empty()) current_ = ids_.back();
    else current_.reset();
  }
  return true;
}

void OpenSessions::clear() {
  ids_.clear();
  current_.reset();
}

void OpenSessions::restore(const std::vector<std::string>& ids, const std::optional<std::string>& selected) {
  clear();
  for (const std::string& id : ids)
    if (!contains(id)) ids_.push_back(id);
  if (selected) open(*selected);
  else if (!ids_.empty()) current_ = ids_.front();
}

}  // namespace k7_navigation
