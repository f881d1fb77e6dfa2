// The fake engine's project search: a walk of the real project folder,
// like the engine's own grep.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_json/json.hpp"

namespace k7_fake_engine {

// The matches below `directory` as the grep route answers them: one
// object per matching line ({"entry":{"path"}, "line", "text",
// "submatches":[{"start","end"}]}, byte offsets), files in path order, at
// most `limit`. `pattern` is RE2 syntax unless `literal`; `include` is a
// glob ("*.md", "src/**", "{*.rs,docs/**}"; a glob without "/" matches the
// file name, one with "/" the relative path). Excluded names (".git",
// "node_modules", ...) are not entered; links are not followed; binary
// files and files over 1 MiB are skipped. None when the folder does not
// exist; an error text for an invalid expression.
std::optional<k7_json::JsonValue> project_grep(const std::string& directory, const std::string& pattern, bool literal,
                                               bool case_sensitive, const std::string& include, std::size_t limit,
                                               std::string* error);

// Whether `path` (relative, "/"-separated) matches the include glob.
bool include_matches(std::string_view include, std::string_view path);

}  // namespace k7_fake_engine
