// Reading the client state file: every fixture against its snapshot (in the
// writer's canonical form) or its exact error text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "client/k7_state/client_state.hpp"
#include "client/k7_state/tests/state_test_support.hpp"

namespace k7_state {
namespace {

using testing::document;
using testing::fixture_dir;
using testing::kEmptyWorkspace;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// Copied into std::string so that they can stand as values in the fixture table, next to whole
// documents.
const std::string kInvalid(kClientStateInvalidText);
const std::string kVersion(kClientStateVersionText);
const std::string kNotJson(kClientStateNotJsonText);

// What a file reads as: an error text, or (starting with '{') the canonical
// text of the snapshot.
std::string read_as(const std::filesystem::path& path) {
  // Folds both outcomes into one string, so a single table can list them. A snapshot that cannot
  // be written gets its own prefix and so matches no row.
  auto read = read_client_state_file(path);
  if (!read) return read.error();
  auto text = client_state_text(*read);
  return text ? *text : "unwritable: " + text.error();
}

// Builds a projects object with one member. `dir` goes between the quotes unescaped, so it must
// hold no quote or backslash; `workspace` must already be JSON text. One_project("/a", "{}") gives
// {"/a":{}}.
std::string one_project(const std::string& dir, const std::string& workspace) {
  return "{\"" + dir + "\":" + workspace + "}";
}

// Reads each fixture and compares the result as text. Successful rows name the complete document
// the writer would produce, so members the reader fills in, drops or merges show up in the
// comparison too.
TEST(ClientStateRead, FixtureTable) {
  const std::string a_empty = one_project("/a", kEmptyWorkspace);
  // Spelled out for floating_size_valid.json alone: its row has to pass the preferences in order
  // to reach the team chat argument that follows them.
  const std::string defaults = R"({"preset":"quill_marsh","mode":"dark"})";
  // The arguments of document() are projects, last directory, recent projects, preferences and
  // team chat, in that order; rows that leave some out get its defaults. In the rows with repeated
  // keys the later value stands: session_repeated.json ends with "second" for session "s".
  const std::map<std::string, std::string> expected{
      {"minimal.json", document()},
      {"written_form.json", read_bytes(fixture_dir() / "written_form.json")},
      {"pretty_with_unknown_members.json",
       document(one_project("/p", R"({"selected":null,"drafts":{"ses_1":"hi"},"tabs":[],)"
                                  R"("scroll":{"ses_1":{"offset":5.0,"follow_bottom":true}}})"),
                "null", R"(["/p"])")},
      {"workspace_without_tabs_and_scroll.json", document(a_empty, "null", R"(["/a"])")},
      {"workspace_without_drafts.json", kInvalid},
      {"workspace_not_object.json", kInvalid},
      {"projects_missing.json", kInvalid},
      {"projects_array.json", kInvalid},
      {"team_chat_null.json", kInvalid},
      {"team_chat_without_pinned.json", kInvalid},
      {"floating_size_zero.json", kInvalid},
      {"floating_size_negative.json", kInvalid},
      {"floating_size_valid.json",
       document("{}", "null", "[]", defaults, R"({"pinned":false,"floating_size":[300.0,200.0]})")},
      {"floating_size_underflow.json", kInvalid},
      {"floating_size_three.json", kInvalid},
      {"scroll_offset_negative.json", kInvalid},
      {"scroll_offset_negative_zero.json",
       document(one_project("/a", R"({"selected":null,"drafts":{},"tabs":[],)"
                                  R"("scroll":{"s":{"offset":-0.0,"follow_bottom":false}}})"),
                "null", R"(["/a"])")},
      {"scroll_offset_overflow.json", kInvalid},
      {"scroll_without_follow_bottom.json", kInvalid},
      {"scroll_anchor_negative.json",
       document(one_project("/a", R"({"selected":null,"drafts":{},"tabs":[],)"
                                  R"("scroll":{"s":{"offset":2.0,"follow_bottom":true,"anchor":["m",-3.5]}}})"),
                "null", R"(["/a"])")},
      {"scroll_anchor_overflow.json", kInvalid},
      {"scroll_anchor_one_element.json", kInvalid},
      {"tabs_null.json", kInvalid},
      {"draft_not_string.json", kInvalid},
      {"selected_number.json", kInvalid},
      {"recent_with_number.json", kInvalid},
      {"last_directory_number.json", kInvalid},
      {"appearance_mode_only.json", document("{}", "null", "[]", R"({"preset":"quill_marsh","mode":"light"})")},
      {"appearance_string.json", document()},
      {"appearance_wrong_case.json", document()},
      {"appearance_three_names.json", document()},
      {"appearance_one_name.json", document("{}", "null", "[]", R"({"preset":"comfort","mode":"dark"})")},
      {"appearance_enum_object.json", document("{}", "null", "[]", R"({"preset":"cursor","mode":"dark"})")},
      // The preferences decoder refuses a repeated field; the file still
      // loads, with the default preferences (both fields).
      {"appearance_repeated_preset.json", document()},
      {"recent_from_projects.json",
       document(std::string("{\"A\":") + kEmptyWorkspace + ",\"B\":" + kEmptyWorkspace + "}", "null", R"(["A","B"])")},
      {"recent_repeated.json", document("{}", "null", R"(["A","B"])")},
      {"projects_repeated.json",
       document(one_project("/new", R"({"selected":null,"drafts":{"s":"x"},"tabs":[],"scroll":{}})"), "null",
                R"(["/new"])")},
      {"directory_repeated.json",
       document(one_project("/a", R"({"selected":null,"drafts":{"s":"second"},"tabs":[],"scroll":{}})"), "null",
                R"(["/a"])")},
      {"session_repeated.json",
       document(one_project("/a", R"({"selected":null,"drafts":{"s":"second","t":"x"},"tabs":[],)"
                                  R"("scroll":{"s":{"offset":2.0,"follow_bottom":false}}})"),
                "null", R"(["/a"])")},
      {"version_2.json", kVersion},
      {"version_1_0.json", kVersion},
      {"version_string.json", kVersion},
      {"version_missing.json", kVersion},
      {"version_exponent.json", kVersion},
      {"version_negative_zero.json", kVersion},
      {"version_true.json", kVersion},
      {"version_repeated.json", document()},
      {"top_level_array.json", kVersion},
      {"text_after_value.json", kNotJson},
      {"white_space_after_value.json", document()},
      {"empty.json", kNotJson},
      {"byte_order_mark.json", kNotJson},
      {"draft_invalid_utf8.json", kNotJson},
  };
  // Every fixture has its row (they also seed the fuzz corpus).
  std::set<std::string> files;
  // Directory order is unspecified, so the names go into a set before they are compared.
  for (const auto& entry : std::filesystem::directory_iterator(fixture_dir())) {
    files.insert(entry.path().filename().string());
  }
  std::set<std::string> rows;
  for (const auto& [name, text] : expected) rows.insert(name);
  // Works in both directions: a fixture without a row fails, and so does a row without a fixture.
  // The second matters because a missing file reads as the empty snapshot, not as an error, so the
  // read alone would not reliably reveal it.
  EXPECT_EQ(files, rows);

  for (const auto& [name, text] : expected) {
    SCOPED_TRACE(name);
    const auto path = fixture_dir() / name;
    const auto before = read_bytes(path);
    EXPECT_EQ(read_as(path), text);
    EXPECT_EQ(read_bytes(path), before);  // the reader never touches the file
  }
}

// The table only sees this file after a read followed by a write, where a mistake made alike in
// both directions could cancel out. Here the decoded fields themselves are compared with the
// golden snapshot.
TEST(ClientStateRead, GoldenFixtureGivesTheGoldenSnapshot) {
  const auto read = read_client_state_file(fixture_dir() / "written_form.json");
  // Has to stop the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, testing::golden_snapshot());
  // -0.0 == 0.0 for operator==: the sign is checked on its own.
  EXPECT_TRUE(std::signbit(read->projects.at("/home/ann/quill").scroll.at("ses_b").offset));
}

TEST(ClientStateRead, NestingLimit) {
  // The root object is level 1; an ignored member holds the rest.
  const auto nested = [](int depth) {
    // Puts depth - 1 arrays inside the root object: nested(3) gives "x":[[]]. `depth` must be at
    // least 2, since 1 leaves "x" without a value.
    return R"({"version":1,"projects":{},"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // 128 levels, the root and 127 arrays, are still accepted, and the unknown member "x" leaves no
  // trace in the snapshot. One level more is reported with the not-JSON text, although the
  // brackets balance.
  EXPECT_EQ(decode_client_state_text(nested(128)).value(), ClientStateSnapshot{});
  EXPECT_EQ(decode_client_state_text(nested(129)).error(), kNotJson);
}

TEST(ClientStateRead, WhatIsOnTheFileSystem) {
  ScratchDir dir;
  // A missing file, and a missing folder on the path, read as the empty
  // snapshot.
  EXPECT_EQ(read_client_state_file(dir / "client-state.json").value(), ClientStateSnapshot{});
  // Neither case may be an error: on a first start there is no state to read yet.
  EXPECT_EQ(read_client_state_file(dir / "missing" / "client-state.json").value(), ClientStateSnapshot{});
  // A directory at the path is a read error with the system's text.
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_EQ(read_client_state_file(dir / "folder.json").error(), "Could not read client state: Is a directory");
  // A file over 256 MiB is refused before it is read (sparse: no disk used).
  const auto big = dir / "big.json";
  write_bytes(big, R"({"version":1,"projects":{}})");
  // One byte over the limit: 256 << 20 is 268435456, so the file has 268435457 bytes. The expected
  // text names the size and not the syntax, which shows that the check comes before parsing.
  std::filesystem::resize_file(big, (std::uintmax_t{256} << 20) + 1);
  EXPECT_EQ(read_client_state_file(big).error(), "Could not read client state: file larger than 256 MiB");
  // A FIFO (no writer) is refused at once instead of waiting for one.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(read_client_state_file(dir / "fifo.json").error(), "Could not read client state: not a regular file");
}

TEST(ClientStateRead, MemberDecoders) {
  // One document feeds the helpers below. Its ids are out of order and "s2" stands twice among the
  // drafts, so that ordering and the handling of repeats become visible. The scroll offsets are
  // written as integers, which must be accepted as floats.
  const auto doc = k7_json::parse_json(
      R"({"list":["b","a","b"],"bad":["a",null],)"
      R"("drafts":{"s2":"x","s1":"y","s2":"z"},)"
      R"("scroll":{"s2":{"offset":1,"follow_bottom":true},)"
      R"("s1":{"offset":2,"follow_bottom":false,"anchor":["m",0.5]}}})");
  ASSERT_TRUE(doc.has_value());
  // The list decoder keeps order and repeats: "b" stays in the result twice.
  EXPECT_EQ(decode_client_state_map(doc->get("list").elements()).value(), (std::vector<std::string>{"b", "a", "b"}));
  // A single null fails the whole list; the good "a" before it is not returned.
  EXPECT_EQ(decode_client_state_map(doc->get("bad").elements()).error(), kInvalid);

  // Rows and items come in member order; sorting orders them by id, the
  // later of equal ids counting.
  auto rows = collect_client_state_rows(doc->get("drafts").members());
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::pair<std::string, std::string>>{{"s2", "x"}, {"s1", "y"}, {"s2", "z"}}));
  // Takes the rows by move, so they must not be used afterwards. Of the three rows, s1=y and s2=z
  // remain; s2=x is dropped because a later row has the same id.
  const auto drafts = sort_client_state_rows(std::move(*rows));
  // Copied into a vector so that the comparison also covers the order of iteration.
  EXPECT_EQ((std::vector<std::pair<const std::string, std::string>>(drafts.begin(), drafts.end())),
            (std::vector<std::pair<const std::string, std::string>>{{"s1", "y"}, {"s2", "z"}}));
  // The row decoder takes string members and the item decoder further down takes scroll objects.
  // Each must refuse the other's input with the invalid text.
  EXPECT_EQ(collect_client_state_rows(doc->get("scroll").members()).error(), kInvalid);

  auto items = collect_client_state_items(doc->get("scroll").members());
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  // Still the first member of the document: collecting does not sort, only the next step does.
  EXPECT_EQ((*items)[0].first, "s2");
  const auto scroll = sort_client_state_items(std::move(*items));
  EXPECT_EQ(scroll.begin()->first, "s1");
  // The fields are the anchor, the offset and follow_bottom, in that order. 0.5 and 2 are exact in
  // binary, so comparing floats for equality is sound here.
  EXPECT_EQ(scroll.begin()->second, (SessionScroll{std::pair<std::string, float>("m", 0.5f), 2.0f, false}));
  EXPECT_EQ(collect_client_state_items(doc->get("drafts").members()).error(), kInvalid);

  ProjectMap projects;
  insert_client_state_item(projects, "/b", ProjectWorkspace{});
  insert_client_state_item(projects, "/a", ProjectWorkspace{.selected = "s"});
  // Inserts "/b" a second time. The later workspace replaces the earlier one, so the map ends with
  // two entries and "/b" holds the tab "t".
  insert_client_state_item(projects, "/b", ProjectWorkspace{.tabs = {"t"}});
  // What comes back are the directories, the keys of the map in sorted order, and not the
  // workspaces.
  EXPECT_EQ(collect_client_state_values(projects), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(projects.at("/b").tabs, std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace k7_state
