// Shared pieces of the client state tests: a scratch folder, the golden
// snapshot, and the canonical text of a document.
#pragma once

#include <gtest/gtest.h>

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

// A fresh folder under the system's temporary folder, removed with its
// content at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "k7-state-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
