// The self-test program's contract: exit codes, the PNG and the nodes file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <stb_image.h>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/selftest.hpp"

namespace k7_gui {
namespace {

// Named per process: copies of this program may run at once.
std::string temp_path(const std::string& name) {
  // The same name gives the same path within a process, and nothing is created here; the tests
  // remove the files themselves.
  return (std::filesystem::temp_directory_path() / ("k7_gui_selftest_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

TEST(Selftest, ExitCodesAndErrors) {
  const std::string png = temp_path("exit.png"), nodes = temp_path("exit.json");
  // The gallery is the program's to render; here it records what it was given.
  std::vector<std::string> gallery_calls;
  // Returning 0 lets the gallery rows expect exit code 0. A missing nodes file is recorded as "-",
  // so "g.png -" differs from "g.png n.json".
  const GalleryRunner gallery = [&](const std::string& file, const std::optional<std::string>& n, std::ostream&) {
    gallery_calls.push_back(file + " " + n.value_or("-"));
    return 0;
  };
  struct Row {
    std::vector<std::string_view> args;
    int code;
    const char* err;  // prefix of stderr
    const char* out;  // prefix of stdout
    const char* gallery_call = "";  // what the gallery was given; "": not run
  };
  // The rows cover three exit codes: 2 for bad arguments, 1 for a file that cannot be written, 0
  // for success. Help wins even after a complete --png option, and --nodes may come before
  // --gallery.
  const Row rows[] = {
      {{}, 2, "Usage: k7-gui-selftest", ""},
      {{"--png"}, 2, "Error: --png needs a file\nUsage: k7-gui-selftest", ""},
      {{"--bogus", "x"}, 2, "Error: unknown argument --bogus\nUsage: k7-gui-selftest", ""},
      {{"--gallery", "g.png", "--png", png}, 2, "Error: --gallery and --png are exclusive\nUsage:", ""},
      {{"--png", "/nonexistent-dir/p.png"}, 1, "Error: Cannot write PNG file /nonexistent-dir/p.png", ""},
      {{"--nodes", "/nonexistent-dir/n.json"}, 1, "Error: Cannot write nodes file /nonexistent-dir/n.json", ""},
      {{"--nodes", nodes, "--png", png}, 0, "", ""},
      {{"--help"}, 0, "", "Usage: k7-gui-selftest"},
      {{"-h"}, 0, "", "Usage: k7-gui-selftest"},
      {{"--png", png, "-h"}, 0, "", "Usage: k7-gui-selftest"},
      {{"--gallery", "g.png"}, 0, "", "", "g.png -"},
      {{"--nodes", "n.json", "--gallery", "g.png"}, 0, "", "", "g.png n.json"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    // Without this, a row would also see the gallery calls of the rows before it.
    gallery_calls.clear();
    std::ostringstream out, err;
    EXPECT_EQ(run_selftest(r.args, out, err, {}, gallery), r.code) << err.str();
    // Every string starts with "", so the prefix test alone would accept stray output. The second
    // half demands that the stream is empty exactly when the expected prefix is.
    EXPECT_TRUE(err.str().starts_with(r.err) && (*r.err == 0) == err.str().empty()) << err.str();
    EXPECT_TRUE(out.str().starts_with(r.out) && (*r.out == 0) == out.str().empty()) << out.str();
    // An empty gallery_call stands for an empty list, so a row such as the exclusive options one
    // also proves that the gallery was not started.
    EXPECT_EQ(gallery_calls, *r.gallery_call ? std::vector<std::string>{r.gallery_call} : std::vector<std::string>{});
    // Help and usage errors show the whole usage, the gallery included.
    if (std::string_view(r.out).starts_with("Usage") || std::string_view(r.err).find("Usage") != std::string_view::npos) {
      // Help goes to stdout and usage errors to stderr; joining the two lets one search serve
      // both.
      EXPECT_NE((out.str() + err.str()).find("k7-gui-selftest --gallery FILE [--nodes FILE]"), std::string::npos);
      EXPECT_NE((out.str() + err.str()).find("Exit codes: 0 done;"), std::string::npos);
    }
  }
  std::remove(png.c_str());
  std::remove(nodes.c_str());
}

TEST(Selftest, PngHasManyColoursAndNodesFollowTheSchema) {
  const std::string png = temp_path("scene.png"), nodes = temp_path("scene.json");
  std::ostringstream out, err;
  const std::vector<std::string_view> args{"--png", png, "--nodes", nodes};
  // The rest reads both files, so a failed run ends the test here.
  ASSERT_EQ(run_selftest(args, out, err), 0) << err.str();

  int w = 0, h = 0, n = 0;
  // The 4 asks for four bytes per pixel whatever the file holds; n receives the file's own channel
  // count. The buffer belongs to the caller until stbi_image_free.
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 320);
  std::set<std::uint32_t> colours;
  // Packs red, green and blue into one number and leaves alpha out: (1, 2, 3) becomes 1 + 512 +
  // 196608 = 197121. Pixels that differ in alpha alone count once.
  for (int i = 0; i < w * h; ++i) colours.insert(px[i * 4] | px[i * 4 + 1] << 8 | px[i * 4 + 2] << 16);
  stbi_image_free(px);
  // A blank picture would give a single colour.
  EXPECT_GE(colours.size(), 8u);

  std::ifstream f(nodes);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto doc = k7_json::parse_json(text);
  ASSERT_TRUE(doc) << doc.error();
  // Stops an empty or nearly empty list from passing because the loop below has little to check.
  ASSERT_GE(doc->size(), 5u);
  std::set<std::string> ids, roles;
  for (k7_json::JsonRef node : doc->elements()) {
    auto id = node.get("id").as_string();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 16u);
    // insert() reports false for an id already present. The set also serves the parent check
    // below, so ids must be added in file order.
    EXPECT_TRUE(ids.insert(std::string(*id)).second) << "duplicate id " << *id;
    ASSERT_TRUE(node.get("role").as_string());
    roles.insert(std::string(*node.get("role").as_string()));
    EXPECT_TRUE(node.get("label").is_string());
    EXPECT_TRUE(node.get("value").is_string());
    EXPECT_EQ(node.get("rect").size(), 4u);
    EXPECT_TRUE(node.get("actions").is_array());
    // Pre-order: every parent came before its child.
    if (!node.get("parent").is_null()) {
      ASSERT_TRUE(node.get("parent").as_string());
      // The set holds just the ids read so far, so a parent listed after its child fails here.
      EXPECT_TRUE(ids.contains(std::string(*node.get("parent").as_string())));
    }
  }
  // Further roles are allowed; a missing one fails under its own name.
  for (const char* role : {"Window", "Button", "CheckBox", "RadioButton", "Slider", "TextInput",
                           "ProgressIndicator", "Label", "Image"})
    EXPECT_TRUE(roles.contains(role)) << role;
  std::remove(png.c_str());
  std::remove(nodes.c_str());
}

}  // namespace
}  // namespace k7_gui
