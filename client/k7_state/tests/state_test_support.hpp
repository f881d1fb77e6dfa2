// Shared helpers of the client state tests: a scratch folder, the golden
// snapshot, and the canonical text of a document.
#pragma once

#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>
#include <string>

#include "client/k7_state/client_state.hpp"

namespace k7_state::testing {

using k7_testing::names_in;
using k7_testing::read_bytes;
using k7_testing::write_bytes;

// A scratch folder named for these tests.
class ScratchDir : public k7_testing::ScratchDir {
 public:
  ScratchDir() : k7_testing::ScratchDir("k7-state") {}
};

inline std::filesystem::path fixture_dir() { return std::filesystem::path(K7_TEST_DATA_DIR) / "client_state"; }

// The snapshot whose written form is the fixture written_form.json.
inline ClientStateSnapshot golden_snapshot() {
  ClientStateSnapshot s;
  ProjectWorkspace quill;
  quill.selected = "ses_b";
  // Inserted out of order: the file is in key order whatever the build order.
  quill.drafts.emplace("ses_b", "caf\u00e9 / na\u00efve \x1f " + std::string(1, '\0') + " \u2028");
  quill.drafts.emplace("ses_a", "fix the \"parser\"\n\tthen \\ test\b\f\r");
  quill.tabs = {"ses_b", "ses_a"};
  quill.scroll.emplace("ses_b", SessionScroll{std::nullopt, -0.0f, true});
  quill.scroll.emplace("ses_a", SessionScroll{std::pair<std::string, float>("msg_1", -3.5f), 812.5f, false});
  s.projects.emplace("/srv/other", ProjectWorkspace{});
  s.projects.emplace("/home/ann/quill", std::move(quill));
  s.last_directory = "/home/ann/quill";
  s.recent_projects = {"/home/ann/quill", "/srv/other"};
  s.preferences = Preferences{Preset::claude, Mode::light};
  s.team_chat = TeamChatLayout{true, std::pair<float, float>(240.0f, 0.1f)};
  return s;
}

// A document in the writer's form; the defaults are those of the empty
// snapshot.
inline std::string document(const std::string& projects = "{}", const std::string& last = "null",
                            const std::string& recent = "[]",
                            const std::string& appearance = R"({"preset":"quill_marsh","mode":"dark"})",
                            const std::string& chat = R"({"pinned":false,"floating_size":null})") {
  return R"({"version":1,"projects":)" + projects + R"(,"last_directory":)" + last + R"(,"recent_projects":)" +
         recent + R"(,"appearance":)" + appearance + R"(,"team_chat":)" + chat + "}\n";
}

// An empty workspace as written.
inline constexpr const char* kEmptyWorkspace = R"({"selected":null,"drafts":{},"tabs":[],"scroll":{}})";

}  // namespace k7_state::testing
