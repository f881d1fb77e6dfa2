/*
 * Checks the flags through their public functions: the table against the struct, decoding through
 * real files, the exact saved bytes and the failure texts. Tests that touch the disk each work in
 * a scratch folder of their own. Expected values are built as differences from the defaults, so a
 * changed default shows up in several tests.
 */
#include "client/k7_experimental/experimental.hpp"

#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace k7_experimental {
namespace {

// A scratch folder named for these tests.
class Scratch : public k7_testing::ScratchDir {
 public:
  Scratch() : k7_testing::ScratchDir("k7-experimental") {}
};

using k7_testing::read_bytes;

// Starts from the defaults, so a row names only what differs from them. A misspelt key does not
// fail one check but aborts the whole test program.
ExperimentalFlags with(std::initializer_list<std::pair<const char*, bool>> changes) {
  ExperimentalFlags flags;
  for (const auto& [key, value] : changes) experimental_flag_key(flags, key) = value;
  return flags;
}

TEST(ExperimentalFlags, DefaultsAndTable) {
  const ExperimentalFlags flags;
  // Collected in table order, which is not the order of the struct's members.
  std::vector<std::string> on;
  for (const auto& feature : EXPERIMENTAL_FEATURES) {
    if (experimental_flag_key(flags, feature.key)) on.emplace_back(feature.key);
  }
  EXPECT_EQ(on, (std::vector<std::string>{"tabs", "bubbles", "hover_actions"}));
  EXPECT_EQ(EXPERIMENTAL_FEATURES[1].label, "Always allow tools");
  EXPECT_EQ(EXPERIMENTAL_FEATURES[5].description, "Use a 952 pt transcript and composer instead of 696 pt.");
  // Every key reaches its own flag.
  for (const auto& feature : EXPERIMENTAL_FEATURES) {
    ExperimentalFlags changed;
    experimental_flag_key(changed, feature.key) = !experimental_flag_key(changed, feature.key);
    // Flips one flag and counts the keys whose value now differs from the defaults. If two keys
    // led to the same member, flipping it would show under both and give 2 instead of 1.
    int differing = 0;
    for (const auto& other : EXPERIMENTAL_FEATURES) {
      differing += experimental_flag_key(changed, other.key) != experimental_flag_key(flags, other.key);
    }
    EXPECT_EQ(differing, 1) << feature.key;
  }
}

TEST(ExperimentalFlags, FileContentsTable) {
  struct Row {
    const char* name;
    std::string bytes;
    ExperimentalFlags expected;
  };
  // Expected {} means the defaults. A document that fails as a whole contributes nothing, even
  // where a valid "wide" stands before the fault. The repeated key ends as false, which is also
  // the default. The last row is valid JSON apart from its size: 13 bytes of object plus 1,048,576
  // spaces is 13 over the limit.
  const std::vector<Row> rows{
      {"only wide", R"({"wide":true})", with({{"wide", true}})},
      {"string ignored, false taken", R"({"tabs":"no","bubbles":false})", with({{"bubbles", false}})},
      {"array", R"([{"wide":true}])", {}},
      {"text after the object", R"({"wide":true} x)", {}},
      {"white space around", " \n{\"wide\":true}\n\n", with({{"wide", true}})},
      {"empty", "", {}},
      {"not UTF-8", "{\"wide\":true,\"x\":\"\xff\"}", {}},
      {"null and numbers ignored", R"({"wide":null,"reduce_motion":1,"auto_approve":true})",
       with({{"auto_approve", true}})},
      {"other members ignored", R"({"theme":"dark","context_inspector":true,"hover_actions":false})",
       with({{"context_inspector", true}, {"hover_actions", false}})},
      {"repeated key: the later counts", R"({"wide":true,"wide":false})", {}},
      {"all seven", R"({"tabs":false,"bubbles":false,"hover_actions":false,"wide":true,"reduce_motion":true,)"
                    R"("auto_approve":true,"context_inspector":true})",
       with({{"tabs", false},
             {"bubbles", false},
             {"hover_actions", false},
             {"wide", true},
             {"reduce_motion", true},
             {"auto_approve", true},
             {"context_inspector", true}})},
      {"over 1 MiB", "{\"wide\":true}" + std::string(std::size_t{1} << 20, ' '), {}},
  };
  Scratch dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = dir / "experimental.json";
    // Every row writes to the same path, so each load must see the new content and not that of the
    // row before.
    k7_testing::write_bytes(path, row.bytes);
    EXPECT_EQ(load_experimental_flags(path), row.expected);
    EXPECT_EQ(read_bytes(path), row.bytes);  // left as it was
  }
  EXPECT_EQ(load_experimental_flags(dir / "missing.json"), ExperimentalFlags{});
  std::filesystem::create_directory(dir / "folder.json");
  // The path exists but is a directory, so reading it fails in another way than for the missing
  // file; both give the defaults.
  EXPECT_EQ(load_experimental_flags(dir / "folder.json"), ExperimentalFlags{});
}

TEST(ExperimentalFlags, SavedBytesAfterOneChange) {
  Scratch dir;
  const auto path = dir / "experimental.json";
  auto flags = load_experimental_flags(path);
  EXPECT_FALSE(std::filesystem::exists(path));  // reading creates nothing
  experimental_flag_key(flags, "wide") = true;
  EXPECT_EQ(save_experimental_flags(flags, path), std::nullopt);
  EXPECT_EQ(read_bytes(path),
            "{\n"
            "  \"context_inspector\": false,\n"
            "  \"auto_approve\": false,\n"
            "  \"tabs\": true,\n"
            "  \"bubbles\": true,\n"
            "  \"hover_actions\": true,\n"
            "  \"wide\": true,\n"
            "  \"reduce_motion\": false\n"
            "}\n");
  // Reading back what was written must give equal flags, which ties the writer's format to the
  // decoder.
  EXPECT_EQ(load_experimental_flags(path), flags);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, so it is masked down to the permission bits; 0600 lets only
  // the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the file itself remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(ExperimentalFlags, SaveFailureText) {
  Scratch dir;
  // The temporary file belongs beside the target, and that folder does not exist, so the save
  // fails before there is anything to rename.
  EXPECT_EQ(save_experimental_flags({}, dir / "missing" / "experimental.json"),
            "Experimental features not saved: No such file or directory");
  // A directory in the way: the rename fails, the directory stays.
  std::filesystem::create_directories(dir / "experimental.json" / "inside");
  EXPECT_EQ(save_experimental_flags({}, dir / "experimental.json"),
            "Experimental features not saved: Is a directory");
  EXPECT_TRUE(std::filesystem::exists(dir / "experimental.json" / "inside"));
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each statement runs in a
// child process, so the abort does not end this program.
TEST(ExperimentalFlagsDeathTest, UnknownKeyStopsTheProgramAndNamesIt) {
  ExperimentalFlags flags;
  EXPECT_DEATH(experimental_flag_key(flags, "teleport"), "unknown experimental feature teleport");
  // The cast to const selects the overload that returns a value, and the void cast discards it.
  // "Wide" with a capital shows that keys are compared by case.
  EXPECT_DEATH((void)experimental_flag_key(static_cast<const ExperimentalFlags&>(flags), "Wide"),
               "unknown experimental feature Wide");
}

}  // namespace
}  // namespace k7_experimental
