// The client state file: reader, writer and their member decoders.
//
// [SECTION] numbers
// [SECTION] member decoders
// [SECTION] reading
// [SECTION] writing
#include "client/k7_state/client_state.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unistd.h>

namespace k7_state {

namespace {

using k7_json::JsonRef;
using k7_json::NumberForm;

template <class T>
using Decoded = std::expected<T, std::string>;

std::unexpected<std::string> invalid() { return std::unexpected(std::string(kClientStateInvalidText)); }

// ---------------------------------------------------------------------------
// [SECTION] numbers

// A double rounded to the nearest single-precision value, as the hardware
// conversion does, but defined for every input: values beyond the float range
// round to the largest float or to infinity (a plain cast of those is
// undefined behaviour).
float to_single(double d) {
  // FLT_MAX plus half its last place: from here on (a tie rounds to the even
  // neighbour, 2^128) the nearest float is infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr float kMax = std::numeric_limits<float>::max();
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > kMax) return kMax;
  if (d < -kMax) return -kMax;
  return static_cast<float>(d);
}

// A JSON number (any of its forms) as a single-precision value.
std::optional<float> single_of(JsonRef value) {
  const auto d = value.as_double();
  if (!d) return std::nullopt;
  return to_single(*d);
}

// ---------------------------------------------------------------------------
// [SECTION] member decoders

Decoded<std::optional<std::string>> optional_string(std::optional<JsonRef> member) {
  if (!member || member->is_null()) return std::optional<std::string>();
  const auto text = member->as_string();
  if (!text) return invalid();
  return std::optional<std::string>(std::string(*text));
}

Decoded<SessionScroll> decode_scroll(JsonRef value) {
  if (!value.is_object()) return invalid();
  SessionScroll scroll;
  const auto offset = single_of(value.get("offset"));
  // -0.0 passes: it is not below zero.
  if (!offset || !std::isfinite(*offset) || *offset < 0.0f) return invalid();
  scroll.offset = *offset;
  const auto follow = value.get("follow_bottom").as_bool();
  if (!follow) return invalid();
  scroll.follow_bottom = *follow;
  const auto anchor = value.find("anchor");
  if (anchor && !anchor->is_null()) {
    if (!anchor->is_array() || anchor->size() != 2) return invalid();
    const auto message = anchor->at(0).as_string();
    const auto into = single_of(anchor->at(1));
    if (!message || !into || !std::isfinite(*into)) return invalid();
    scroll.anchor.emplace(std::string(*message), *into);
  }
  return scroll;
}

}  // namespace

std::expected<ProjectWorkspace, std::string> decode_project_workspace(JsonRef value) {
  if (!value.is_object()) return invalid();
  ProjectWorkspace workspace;
  auto selected = optional_string(value.find("selected"));
  if (!selected) return std::unexpected(std::move(selected.error()));
  workspace.selected = std::move(*selected);

  const auto drafts = value.find("drafts");
  if (!drafts || !drafts->is_object()) return invalid();
  auto rows = collect_client_state_rows(drafts->members());
  if (!rows) return std::unexpected(std::move(rows.error()));
  workspace.drafts = sort_client_state_rows(std::move(*rows));

  if (const auto tabs = value.find("tabs")) {
    if (!tabs->is_array()) return invalid();
    auto list = decode_client_state_map(tabs->elements());
    if (!list) return std::unexpected(std::move(list.error()));
    workspace.tabs = std::move(*list);
  }

  if (const auto scroll = value.find("scroll")) {
    if (!scroll->is_object()) return invalid();
    auto items = collect_client_state_items(scroll->members());
    if (!items) return std::unexpected(std::move(items.error()));
    workspace.scroll = sort_client_state_items(std::move(*items));
  }
  return workspace;
}

std::expected<std::vector<std::string>, std::string> decode_client_state_map(JsonRef::ElementRange elements) {
  std::vector<std::string> out;
  for (const auto element : elements) {
    const auto text = element.as_string();
    if (!text) return invalid();
    out.emplace_back(*text);
  }
  return out;
}

std::expected<ProjectMap, std::string> decode_client_state_list(JsonRef::MemberRange members) {
  ProjectMap projects;
  for (const auto member : members) {
    auto workspace = decode_project_workspace(member.value());
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    insert_client_state_item(projects, std::string(member.key), std::move(*workspace));
  }
  return projects;
}

std::vector<std::string> collect_client_state_values(const ProjectMap& projects) {
  std::vector<std::string> out;
  out.reserve(projects.size());
  for (const auto& [directory, workspace] : projects) out.push_back(directory);
  return out;
}

std::expected<std::vector<std::pair<std::string, SessionScroll>>, std::string> collect_client_state_items(
    JsonRef::MemberRange members) {
  std::vector<std::pair<std::string, SessionScroll>> out;
  for (const auto member : members) {
    auto scroll = decode_scroll(member.value());
    if (!scroll) return std::unexpected(std::move(scroll.error()));
    out.emplace_back(std::string(member.key), std::move(*scroll));
  }
  return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> collect_client_state_rows(
    JsonRef::MemberRange members) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto member : members) {
    const auto text = member.value().as_string();
    if (!text) return invalid();
    out.emplace_back(std::string(member.key), std::string(*text));
  }
  return out;
}

ScrollMap sort_client_state_items(std::vector<std::pair<std::string, SessionScroll>> items) {
  return k7_json::build_keyed(std::move(items));
}

DraftMap sort_client_state_rows(std::vector<std::pair<std::string, std::string>> rows) {
  return k7_json::build_keyed(std::move(rows));
}

void insert_client_state_item(ProjectMap& projects, std::string directory, ProjectWorkspace workspace) {
  projects.insert_or_assign(std::move(directory), std::move(workspace));
}

// ---------------------------------------------------------------------------
// [SECTION] reading

std::expected<ClientStateSnapshot, std::string> decode_client_state(JsonRef document) {
  const auto version = document.get("version");
  if (!document.is_object() || version.number_form() != NumberForm::Unsigned || version.as_unsigned() != 1u) {
    return std::unexpected(std::string(kClientStateVersionText));
  }
  ClientStateSnapshot snapshot;

  const auto projects = document.find("projects");
  if (!projects || !projects->is_object()) return invalid();
  auto decoded = decode_client_state_list(projects->members());
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  snapshot.projects = std::move(*decoded);

  auto last = optional_string(document.find("last_directory"));
  if (!last) return std::unexpected(std::move(last.error()));
  snapshot.last_directory = std::move(*last);

  std::vector<std::string> recent;
  if (const auto list = document.find("recent_projects")) {
    if (!list->is_array()) return invalid();
    auto strings = decode_client_state_map(list->elements());
    if (!strings) return std::unexpected(std::move(strings.error()));
    recent = std::move(*strings);
  } else {
    recent = collect_client_state_values(snapshot.projects);
  }
  // Duplicates go, the first occurrence of each keeps its place.
  k7_json::KeyedCollection<std::string, bool> seen;
  for (auto& directory : recent) {
    if (seen.emplace(directory, true).second) snapshot.recent_projects.push_back(std::move(directory));
  }

  if (const auto chat = document.find("team_chat")) {
    const auto pinned = chat->get("pinned").as_bool();
    if (!pinned) return invalid();
    snapshot.team_chat.pinned = *pinned;
    const auto size = chat->find("floating_size");
    if (size && !size->is_null()) {
      if (!size->is_array() || size->size() != 2) return invalid();
      const auto width = single_of(size->at(0));
      const auto height = single_of(size->at(1));
      // Overflow reads as infinity and underflow as zero: both fail here.
      const auto usable = [](std::optional<float> v) { return v && std::isfinite(*v) && *v > 0.0f; };
      if (!usable(width) || !usable(height)) return invalid();
      snapshot.team_chat.floating_size.emplace(*width, *height);
    }
  }

  // Preferences that do not decode are not worth losing the file over.
  if (const auto appearance = document.find("appearance")) {
    if (auto preferences = decode_preferences_value(*appearance)) snapshot.preferences = *preferences;
  }
  return snapshot;
}

std::expected<ClientStateSnapshot, std::string> decode_client_state_text(std::string_view bytes) {
  auto document = k7_json::parse_json(bytes);
  if (!document) return std::unexpected(std::string(kClientStateNotJsonText));
  return decode_client_state(*document);
}

std::expected<ClientStateSnapshot, std::string> read_client_state_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path, kClientStateMaxBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return ClientStateSnapshot{};
    if (bytes.error() == std::errc::file_too_large) return std::unexpected(std::string(kClientStateTooLargeText));
    return std::unexpected(fmt::format("{}{}", kClientStateReadPrefix, bytes.error().message()));
  }
  return decode_client_state_text(*bytes);
}

// ---------------------------------------------------------------------------
// [SECTION] writing
//
// The writer streams the document straight into one buffer. Its forms are
// those of json_convert.hpp's conversions (a string list as an array, a
// string map as an object in key order, a float pair as null or a two-number
// array); building those values first would copy every draft once more into
// a document of its own, and the drafts are most of the file.

namespace {

// Every text of a snapshot, keys included, for the UTF-8 check.
template <class Visit>
void each_text(const ProjectWorkspace& workspace, Visit&& visit) {
  if (workspace.selected) visit(*workspace.selected);
  for (const auto& [id, text] : workspace.drafts) {
    visit(id);
    visit(text);
  }
  for (const auto& id : workspace.tabs) visit(id);
  for (const auto& [id, scroll] : workspace.scroll) {
    visit(id);
    if (scroll.anchor) visit(scroll.anchor->first);
  }
}

bool anchors_finite(const ProjectWorkspace& workspace) {
  for (const auto& [id, scroll] : workspace.scroll) {
    if (scroll.anchor && !std::isfinite(scroll.anchor->second)) return false;
  }
  return true;
}

// The checks of a save, in their order, and the size of the texts (for the
// buffer). The anchor check comes first: it is the one the reader's own
// writer has always made.
Decoded<std::size_t> check_workspace(const ProjectWorkspace& workspace, bool& utf8_ok) {
  if (!anchors_finite(workspace)) return std::unexpected(std::string(kClientStateAnchorText));
  std::size_t bytes = 0;
  each_text(workspace, [&](const std::string& text) {
    bytes += text.size() + 8;
    if (utf8_ok && !k7_json::is_valid_utf8(text)) utf8_ok = false;
  });
  return bytes + 96 * workspace.scroll.size() + 64;
}

void write_float(std::string& out, float value) { k7_json::write_json_double(out, static_cast<double>(value)); }

void write_key(std::string& out, std::string_view key) {
  k7_json::write_json_string(out, key);
  out.push_back(':');
}

void write_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    k7_json::write_json_string(out, *text);
  } else {
    out.append("null");
  }
}

void write_strings(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    k7_json::write_json_string(out, list[i]);
  }
  out.push_back(']');
}

void write_scroll(std::string& out, const SessionScroll& scroll) {
  // An offset the reader would refuse (not finite, below zero) is written as
  // 0.0, as the session view itself normalises it; -0.0 passes as it is.
  const bool usable = std::isfinite(scroll.offset) && scroll.offset >= 0.0f;
  out.append("{\"offset\":");
  write_float(out, usable ? scroll.offset : 0.0f);
  out.append(",\"follow_bottom\":");
  out.append(scroll.follow_bottom ? "true" : "false");
  if (scroll.anchor) {
    out.append(",\"anchor\":[");
    k7_json::write_json_string(out, scroll.anchor->first);
    out.push_back(',');
    write_float(out, scroll.anchor->second);
    out.push_back(']');
  }
  out.push_back('}');
}

void write_workspace(std::string& out, const ProjectWorkspace& workspace) {
  out.append("{\"selected\":");
  write_optional_string(out, workspace.selected);
  out.append(",\"drafts\":{");
  bool first = true;
  for (const auto& [id, text] : workspace.drafts) {
    if (!first) out.push_back(',');
    first = false;
    write_key(out, id);
    k7_json::write_json_string(out, text);
  }
  out.append("},\"tabs\":");
  write_strings(out, workspace.tabs);
  out.append(",\"scroll\":{");
  first = true;
  for (const auto& [id, scroll] : workspace.scroll) {
    if (!first) out.push_back(',');
    first = false;
    write_key(out, id);
    write_scroll(out, scroll);
  }
  out.append("}}");
}

}  // namespace

std::string client_state_save_error(std::string_view reason) {
  return fmt::format("Could not save client state: {}. Drafts remain in this window.", reason);
}

std::expected<std::string, std::string> project_workspace_text(const ProjectWorkspace& workspace) {
  bool utf8_ok = true;
  auto bytes = check_workspace(workspace, utf8_ok);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!utf8_ok) return std::unexpected(std::string(kClientStateUtf8Text));
  std::string out;
  out.reserve(*bytes);
  write_workspace(out, workspace);
  return out;
}

std::expected<std::string, std::string> client_state_text(const ClientStateSnapshot& snapshot) {
  bool utf8_ok = true;
  std::size_t bytes = 256;
  for (const auto& [directory, workspace] : snapshot.projects) {
    auto size = check_workspace(workspace, utf8_ok);
    if (!size) return std::unexpected(std::move(size.error()));
    bytes += *size + directory.size() + 8;
    if (utf8_ok && !k7_json::is_valid_utf8(directory)) utf8_ok = false;
  }
  for (const auto& directory : snapshot.recent_projects) {
    bytes += directory.size() + 8;
    if (utf8_ok && !k7_json::is_valid_utf8(directory)) utf8_ok = false;
  }
  if (snapshot.last_directory && !k7_json::is_valid_utf8(*snapshot.last_directory)) utf8_ok = false;
  if (!utf8_ok) return std::unexpected(std::string(kClientStateUtf8Text));

  std::string out;
  out.reserve(bytes + (snapshot.last_directory ? snapshot.last_directory->size() : 0));
  out.append("{\"version\":1,\"projects\":{");
  bool first = true;
  for (const auto& [directory, workspace] : snapshot.projects) {
    if (!first) out.push_back(',');
    first = false;
    write_key(out, directory);
    write_workspace(out, workspace);
  }
  out.append("},\"last_directory\":");
  write_optional_string(out, snapshot.last_directory);
  out.append(",\"recent_projects\":");
  write_strings(out, snapshot.recent_projects);
  out.append(",\"appearance\":{\"preset\":");
  k7_json::write_json_string(out, preset_name(snapshot.preferences.preset));
  out.append(",\"mode\":");
  k7_json::write_json_string(out, mode_name(snapshot.preferences.mode));
  out.append("},\"team_chat\":{\"pinned\":");
  out.append(snapshot.team_chat.pinned ? "true" : "false");
  out.append(",\"floating_size\":");
  // A size the reader would refuse (a part not finite or not above 0) is
  // written as no size, so that one odd value never makes the file unreadable.
  const auto& size = snapshot.team_chat.floating_size;
  const auto usable = [](float v) { return std::isfinite(v) && v > 0.0f; };
  if (size && usable(size->first) && usable(size->second)) {
    out.push_back('[');
    write_float(out, size->first);
    out.push_back(',');
    write_float(out, size->second);
    out.push_back(']');
  } else {
    out.append("null");
  }
  out.append("}}\n");
  // What the reader would refuse is never written.
  if (out.size() > kClientStateMaxBytes) return std::unexpected(std::string(kClientStateSaveTooLargeText));
  return out;
}

std::filesystem::path client_state_temp_path(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1);
  return path.parent_path() / fmt::format(".client-state-{}-{}.tmp", ::getpid(), n);
}

std::expected<void, std::string> save_client_state_file(const std::filesystem::path& path,
                                                        const ClientStateSnapshot& snapshot,
                                                        const platform::FileCalls& calls) {
  auto text = client_state_text(snapshot);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto temp = client_state_temp_path(path);
  if (auto done = platform::write_file_atomically(path, temp, *text, calls); !done) {
    return std::unexpected(client_state_save_error(done.error().message()));
  }
  return {};
}

}  // namespace k7_state
