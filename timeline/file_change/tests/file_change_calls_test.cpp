// File changes from tool-call rows, printed through the diff tool's printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/diff/line_diff.hpp"
#include "timeline/file_change/change_json.hpp"
#include "timeline/file_change/file_change.hpp"

namespace {

using file_change::FileChange;

policy::PresentationOptions options_with_root(const char* root) {
  policy::PresentationOptions options;
  // A null root leaves the option unset, which is how the rows without a project root run.
  if (root) options.root = root;
  return options;
}

// The printer's output, cut down to what a row checks: per change
// "file_name|directory|kind|status|+a|-d|old|new|edits=kind,kind".
std::string summary(const std::vector<FileChange>& changes) {
  // The changes are printed as JSON and read back, so each row that uses this summary also tests
  // that the printer's output parses.
  const auto printed = k7_json::parse_json(file_change::file_changes_json(changes));
  EXPECT_TRUE(printed.has_value());
  // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
  // above and a text that matches no row is returned here.
  if (!printed) return "unparsable";
  std::string out;
  for (k7_json::JsonRef c : printed->elements()) {
    const auto count = [&](const char* key) {
      const auto v = c.get(key).as_double();
      // A missing count prints as "null", which keeps it apart from a real 0. Fractions are cut
      // off, so 2.5 would print as 2.
      return v ? std::to_string(static_cast<long long>(*v)) : std::string("null");
    };
    std::string edits;
    for (k7_json::JsonRef e : c.get("edits").elements())
      edits += std::string(edits.empty() ? "" : ",") + std::string(*e.get("kind").as_string());
    if (!out.empty()) out += " ; ";
    // The plus and minus signs are fixed text put before each count, so a change without deletions
    // reads "-0" and one without counts reads "+null|-null".
    out += std::string(*c.get("file_name").as_string()) + "|" + std::string(*c.get("shown_directory").as_string()) +
           "|" + std::string(*c.get("kind").as_string()) + "|" + std::string(*c.get("status").as_string()) + "|+" +
           count("additions") + "|-" + count("deletions") + "|" + std::string(*c.get("old_text").as_string()) + "|" +
           std::string(*c.get("new_text").as_string()) + "|edits=" + edits;
  }
  return out;
}

// Takes the full way for a list of calls: JSON text to tool calls, then to changes that are merged
// by path. The failed steps return an empty list after recording the failure, so the row's own
// comparison still runs.
std::vector<FileChange> from_calls(const std::string& json, const char* root = nullptr) {
  const auto doc = k7_json::parse_json(json);
  EXPECT_TRUE(doc.has_value()) << json;
  if (!doc) return {};
  const auto calls = file_change::tool_calls_from_json(*doc);
  EXPECT_TRUE(calls.has_value());
  if (!calls) return {};
  return file_change::file_changes_from_calls(*calls, options_with_root(root));
}

// Takes the way for a single call, where input and metadata are separate documents. Both have to
// parse, so a row without one of them passes the text "null" rather than an empty string.
std::vector<FileChange> from_input(const std::string& tool, const std::string& input, const std::string& metadata,
                                   const char* root = nullptr) {
  const auto in = k7_json::parse_json(input);
  const auto meta = k7_json::parse_json(metadata);
  EXPECT_TRUE(in && meta);
  if (!in || !meta) return {};
  return file_change::file_changes_from_input(tool, *in, *meta, options_with_root(root));
}

// The new side of this patch, "a\nB\n", is the old side of the next one, so the two chain in this
// order. The same patch used twice does not chain, since its old side is "a\nb\n".
const char* const kPatchAB =
    "--- a/f.rs\t\n+++ b/f.rs\t\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n";
const char* const kPatchBC =
    "--- a/f.rs\t\n+++ b/f.rs\t\n@@ -1,2 +1,2 @@\n a\n-B\n+C\n";

std::string files_entry(const char* file, const char* patch, const char* additions, const char* deletions,
                        const char* status) {
  // The patch has newlines and tabs that must be escaped before they can stand in a JSON string.
  std::string patch_json;
  k7_json::write_json_string(patch_json, patch);
  // Counts and status are pasted in as raw JSON, so a caller can pass a number, null or a wrong
  // type. A status string must therefore bring its own quotes, as in "\"modified\"".
  return std::string("{\"file\":\"") + file + "\",\"patch\":" + patch_json + ",\"additions\":" + additions +
         ",\"deletions\":" + deletions + ",\"status\":" + status + "}";
}

TEST(file_change_calls, GroupsOfCalls) {
  struct Row {
    const char* what;
    std::string calls;
    std::string want;
    // Rows that leave this out run without a project root.
    const char* root = nullptr;
  };
  // The brackets balance, so the text fails for its depth and not for a missing end. The added
  // quotes make it an ordinary string in the outer document, which itself stays shallow.
  const std::string deep_input = "\"" + std::string(200, '[') + std::string(200, ']') + "\"";
  // The counts show which way a row was merged. The chained patches go from "a\nb\n" to "a\nC\n",
  // which is +1 and -1, while adding up their own counts would give +2 and -2. A write of "a\n"
  // edited to "b\n" is compared with an empty old text and gives +1 and -0. Edits that do not
  // chain are summed: 1 and 2 additions make +3, 1 and 1 deletions make -2.
  const std::vector<Row> rows = {
      {"an edit whose strings are equal yields nothing",
       R"([{"tool":"edit","status":"completed","input":{"path":"s/a.rs","oldString":"x","newString":"x"}}])", ""},
      {"one edit: counted from its line diff",
       R"([{"tool":"edit","status":"completed","input":{"path":"s/a.rs","oldString":"a\nb\n","newString":"a\nc\nd\n"}}])",
       "a.rs|s/|diff|modified|+2|-1|a\nb\n|a\nc\nd\n|edits="},
      {"two edits that chain become one diff",
       R"([{"tool":"edit","status":"completed","input":{"path":"a.rs","oldString":"1\n2\n","newString":"1\n3\n"}},
           {"tool":"edit","status":"completed","input":{"path":"a.rs","oldString":"1\n3\n","newString":"1\n3\n4\n"}}])",
       "a.rs|/|diff|modified|+2|-1|1\n2\n|1\n3\n4\n|edits="},
      {"two edits that do not chain keep both, counts summed",
       R"([{"tool":"edit","status":"completed","input":{"path":"a.rs","oldString":"1\n","newString":"2\n"}},
           {"tool":"edit","status":"completed","input":{"path":"a.rs","oldString":"x\n","newString":"y\nz\n"}}])",
       "a.rs|/|diff|modified|+3|-2|1\n|2\n|edits=diff,diff"},
      {"write then an edit of the written content chains; calls always say modified",
       R"([{"tool":"write","status":"completed","input":{"path":"n.md","content":"a\n"}},
           {"tool":"edit","status":"completed","input":{"path":"n.md","oldString":"a\n","newString":"b\n"}}])",
       "n.md|/|diff|modified|+1|-0||b\n|edits="},
      {"write then an edit of other text keeps both",
       R"([{"tool":"write","status":"completed","input":{"path":"n.md","content":"a\n"}},
           {"tool":"edit","status":"completed","input":{"path":"n.md","oldString":"q\n","newString":"b\n"}}])",
       "n.md|/|diff|modified|+2|-1||a\n|edits=diff,diff"},
      {"paths merge by bytes, in order of first appearance",
       R"([{"tool":"write","status":"completed","input":{"path":"src\\a.rs","content":"1\n"}},
           {"tool":"write","status":"completed","input":{"path":"src/a.rs","content":"2\n"}},
           {"tool":"write","status":"completed","input":{"path":"src\\a.rs","content":"3\n"}}])",
       "a.rs|src/|diff|modified|+2|-0||1\n|edits=diff,diff ; a.rs|src/|diff|modified|+1|-0||2\n|edits="},
      {"a path with both separators is named after the last one",
       R"([{"tool":"write","status":"completed","input":{"path":"C:\\p/q\\r.txt","content":"x"}},
           {"tool":"write","status":"completed","input":{"path":"p\\q/s.txt","content":"x"}}])",
       "r.txt|C:/p/q/|diff|modified|+1|-0||x|edits= ; s.txt|p/q/|diff|modified|+1|-0||x|edits="},
      {"the project root is cut from the directory",
       R"([{"tool":"write","status":"completed","input":{"path":"/home/u/proj/src/a.rs","content":"x\n"}}])",
       "a.rs|/src/|diff|modified|+1|-0||x\n|edits=", "/home/u/proj"},
      {"a streaming call's input text is parsed",
       R"([{"tool":"write","status":"streaming","input":"{\"path\":\"w.txt\",\"content\":\"hi\\n\"}"}])",
       "w.txt|/|diff|modified|+1|-0||hi\n|edits="},
      {"a streaming call whose input text does not parse is no input",
       R"([{"tool":"write","status":"streaming","input":"{\"path\":\"w.txt\",\"cont"}])", ""},
      {"a streaming call whose input is not a text is no input",
       R"([{"tool":"write","status":"streaming","input":{"path":"w.txt","content":"x"}}])", ""},
      {"a streamed input deeper than the reader's limit is no input",
       R"([{"tool":"write","status":"streaming","input":)" + deep_input + "}]", ""},
      {"a finished call's input string is not parsed",
       R"([{"tool":"write","status":"completed","input":"{\"path\":\"w.txt\",\"content\":\"x\"}"}])", ""},
      {"tools other than write and edit yield nothing from their input",
       R"([{"tool":"apply_patch","status":"completed","input":{"path":"a","oldString":"x","newString":"y"}},
           {"tool":"read","status":"completed","input":{"path":"a","content":"x"}}])", ""},
      {"missing or mistyped strings yield nothing",
       R"([{"tool":"edit","status":"completed","input":{"path":"a","oldString":"x"}},
           {"tool":"edit","status":"completed","input":{"path":7,"oldString":"x","newString":"y"}},
           {"tool":"write","status":"completed","input":{"path":"a","content":null}},
           {"tool":"write","status":"completed","input":[1,2]},
           {"tool":"write","status":"completed"}])", ""},
      {"metadata files win over the input",
       R"([{"tool":"edit","status":"completed","input":{"path":"ignored.rs","oldString":"x","newString":"y"},
            "metadata":{"files":[)" + files_entry("f.rs", kPatchAB, "1", "1", "\"modified\"") + "]}}]",
       "f.rs|/|patch|modified|+1|-1|||edits="},
      {"an empty files list falls back to the input",
       R"([{"tool":"edit","status":"completed","input":{"path":"e.rs","oldString":"x","newString":"y"},
            "metadata":{"files":[]}}])",
       "e.rs|/|diff|modified|+1|-1|x|y|edits="},
      {"entries with 0/0 counts, a fourth status, a count that is not a number yield nothing",
       R"([{"tool":"patch","status":"completed","metadata":{"files":[)" +
           files_entry("a", kPatchAB, "0", "0", "\"modified\"") + "," +
           files_entry("b", kPatchAB, "1", "1", "\"renamed\"") + "," +
           files_entry("c", kPatchAB, "\"1\"", "1", "\"modified\"") + "," +
           files_entry("d", kPatchAB, "1", "null", "\"added\"") + "]}}]",
       ""},
      {"a file listed twice whose patches chain is one diff card",
       R"([{"tool":"patch","status":"completed","metadata":{"files":[)" +
           files_entry("f.rs", kPatchAB, "1", "1", "\"modified\"") + "," +
           files_entry("g.rs", kPatchAB, "2.5", "0", "\"added\"") + "," +
           files_entry("f.rs", kPatchBC, "1", "1", "\"modified\"") + "]}}]",
       "f.rs|/|diff|modified|+1|-1|a\nb\n|a\nC\n|edits= ; g.rs|/|patch|added|+1|-1|||edits="},
      {"a file listed twice whose patches do not chain keeps both with summed counts",
       R"([{"tool":"patch","status":"completed","metadata":{"files":[)" +
           files_entry("f.rs", kPatchAB, "1", "1", "\"added\"") + "," +
           files_entry("f.rs", kPatchAB, "1", "1", "\"modified\"") + "]}}]",
       "f.rs|/|patch|added|+2|-2|||edits=patch,patch"},
      {"a later delete wins the status",
       R"([{"tool":"patch","status":"completed","metadata":{"files":[)" +
           files_entry("f.rs", "not a patch", "3", "0", "\"added\"") + "," +
           files_entry("f.rs", "not a patch", "0", "3", "\"deleted\"") + "]}}]",
       "f.rs|/|patch|deleted|+3|-3|||edits=patch,patch"},
  };
  // An empty `want` means that no change comes out at all. In the rows with one patch per file,
  // counts taken from the patch replace the reported ones, so "g.rs" reports 2.5 and 0 but shows
  // +1 and -1. The text "not a patch" gives no counts, and there the reported 3 and 0 are added to
  // 0 and 3.
  for (const auto& row : rows) EXPECT_EQ(summary(from_calls(row.calls, row.root)), row.want) << row.what;
}

TEST(file_change_calls, SingleCallByTool) {
  struct Row {
    const char* what;
    const char* tool;
    std::string input, metadata;
    std::string want;
  };
  // A single call is not merged, and the rows show the difference. Edits and writes keep an empty
  // status and null counts, a write has the kind "text" instead of "diff", and an edit with equal
  // strings is kept where the list of calls drops it. An edit uses the first metadata file only,
  // while a patch returns a change for each.
  const std::vector<Row> rows = {
      {"an edit with equal strings is a diff change without counts", "edit",
       R"({"path":"a.rs","oldString":"x","newString":"x"})", "null", "a.rs|/|diff||+null|-null|x|x|edits="},
      {"an edit with missing strings reads them as empty", "edit", R"({"path":"a.rs","oldString":3})", "{}",
       "a.rs|/|diff||+null|-null|||edits="},
      {"an edit without a path gives nothing", "edit", R"({"path":"","oldString":"a","newString":"b"})", "{}", ""},
      {"an edit with metadata files takes the first change alone", "edit",
       R"({"path":"a.rs","oldString":"a","newString":"b"})",
       "{\"files\":[" + files_entry("f.rs", kPatchAB, "1", "1", "\"modified\"") + "," +
           files_entry("g.rs", kPatchAB, "1", "1", "\"modified\"") + "]}",
       "f.rs|/|patch|modified|+1|-1|||edits="},
      {"a patch with two files gives two changes", "patch", "null",
       "{\"files\":[" + files_entry("d/f.rs", kPatchAB, "1", "1", "\"modified\"") + "," +
           files_entry("g.rs", "not a patch", "4", "0", "\"added\"") + "]}",
       "f.rs|d/|patch|modified|+1|-1|||edits= ; g.rs|/|patch|added|+4|-0|||edits="},
      {"a patch without files gives nothing", "patch", R"({"path":"a.rs"})", R"({"files":"no"})", ""},
      {"a write of content is a text change", "write", R"({"path":"docs/plan.md","content":"# Plan\n"})", "{}",
       "plan.md|docs/|text||+null|-null||# Plan\n|edits="},
      {"a write with empty content gives nothing", "write", R"({"path":"docs/plan.md","content":""})", "{}", ""},
      {"a write ignores metadata files", "write", R"({"path":"p.md","content":"x"})",
       "{\"files\":[" + files_entry("f.rs", kPatchAB, "1", "1", "\"modified\"") + "]}",
       "p.md|/|text||+null|-null||x|edits="},
  };
  // No root is passed, so the directories appear as they stand in the paths.
  for (const auto& row : rows)
    EXPECT_EQ(summary(from_input(row.tool, row.input, row.metadata)), row.want) << row.what;
}

TEST(file_change_calls, PrinterKeepsTheRecordOrderAndNulls) {
  // Goes through the single call, which sets neither counts nor status, so the printed record has
  // nulls and an empty status to show.
  const auto changes = from_input("edit", R"({"path":"a/b.rs","oldString":"x\n","newString":"y\n"})", "{}");
  // Compares the exact text, since the summary used by the other tests looks fields up by name and
  // would miss a change in their order.
  EXPECT_EQ(file_change::file_changes_json(changes),
            R"([{"additions":null,"deletions":null,"path":"a/b.rs","shown_directory":"a/","file_name":"b.rs",)"
            R"("status":"","patch":"","old_text":"x\n","new_text":"y\n","edits":[],"kind":"diff",)"
            R"("initially_open":false}])");
  // These calls have no "status" at all and are still read as finished ones, with their input
  // taken as an object.
  const auto merged = from_calls(
      R"([{"tool":"edit","input":{"path":"a","oldString":"1","newString":"2"}},
          {"tool":"edit","input":{"path":"a","oldString":"3","newString":"4"}}])");
  // The two edits do not chain, because "2" is not "3", so the card keeps the first edit's texts
  // and lists both under "edits". The counts are doubles, which is why 1 + 1 prints as 2.0. The
  // script that merging stored in each edit is not part of the output.
  EXPECT_EQ(file_change::file_changes_json(merged),
            R"([{"additions":2.0,"deletions":2.0,"path":"a","shown_directory":"/","file_name":"a",)"
            R"("status":"modified","patch":"","old_text":"1","new_text":"2","edits":[)"
            R"({"patch":"","old_text":"1","new_text":"2","kind":"diff"},)"
            R"({"patch":"","old_text":"3","new_text":"4","kind":"diff"}],"kind":"diff","initially_open":false}])");
}

TEST(file_change_calls, ToolCallRowsRejectBadShapes) {
  // Calls are numbered from 1 in the messages, so the bad second element of the third row is "call
  // 2". The wrong types are a number and a boolean, as a missing field is allowed.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"{}", "expected an array of tool calls"},
      {"[1]", "call 1: expected an object"},
      {R"([{"tool":"edit"},{"tool":3}])", "call 2: \"tool\" must be a string"},
      {R"([{"status":false}])", "call 1: \"status\" must be a string"},
  };
  for (const auto& [json, error] : rows) {
    const auto calls = file_change::tool_calls_from_json(*k7_json::parse_json(json));
    // Stops here if the rows were accepted, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(calls.has_value()) << json;
    EXPECT_EQ(calls.error(), error);
  }
}

TEST(file_change_calls, SingleMemberCachesItsScriptAndCounts) {
  // The kind is left at its default, and the script check below holds only if that default is
  // "diff", because merging stores a script for no other kind.
  FileChange change;
  change.path = "a";
  change.old_text = "a\nb\nc\n";
  change.new_text = "a\nB\nc\nd\n";
  // The braces copy `change` into the list, so its texts are still there to compare with after the
  // merge has moved its own copy.
  const FileChange merged = file_change::merge_file_change_group({change});
  ASSERT_TRUE(merged.script.has_value());
  EXPECT_EQ(*merged.script, diff::line_diff_ops(change.old_text, change.new_text));
  // "b" is replaced by "B" and "d" is new, which makes two added lines and one deleted.
  EXPECT_EQ(merged.additions, 2.0);
  EXPECT_EQ(merged.deletions, 1.0);
  // The change came without a status, and a single member goes through the same status rule as a
  // longer group, so the empty value is filled in.
  EXPECT_EQ(merged.status, "modified");

  // A patch member takes its patch's counts, or keeps the reported ones.
  FileChange patched;
  patched.kind = file_change::kKindPatch;
  patched.status = "added";
  patched.patch = kPatchAB;
  // Nine is far from what the patch holds, so the result shows where the count came from: 1 means
  // the patch, 9 the reported value.
  patched.additions = 9;
  patched.deletions = 9;
  const FileChange counted = file_change::merge_file_change_group({patched});
  EXPECT_EQ(counted.additions, 1.0);
  EXPECT_EQ(counted.status, "added");
  patched.patch = "@@ -5,1 +5,1 @@\n-x\n+y\n";  // partial: no counts from it
  EXPECT_EQ(file_change::merge_file_change_group({patched}).additions, 9.0);
}

TEST(file_change_calls, CollectFileChangePairs) {
  FileChange stored;
  stored.old_text = "a\n";
  stored.new_text = "b\n";
  FileChange patched;
  patched.kind = file_change::kKindPatch;
  // A hunk header without lengths means one line on each side, so the texts rebuilt from it are
  // "x\n" and "y\n".
  patched.patch = "diff --git a/f b/f\n@@ -1 +1 @@\n-x\n+y\n";
  FileChange broken = patched;
  broken.patch = "not a patch\n";

  // The list holds copies of the two changes, so the pointer checks below have to compare with
  // `ok` and not with `stored`.
  const std::vector<FileChange> ok = {stored, patched};
  // The list needs a name and has to stay alive for as long as the pairs are read, since the first
  // pair only points into it.
  const auto pairs = file_change::collect_file_change_pairs(ok);
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 2u);
  // Equal addresses prove that no text was copied, which comparing the contents could not show.
  EXPECT_EQ((*pairs)[0].old_text().data(), ok[0].old_text.data());  // a view, not a copy
  EXPECT_EQ((*pairs)[0].new_text().data(), ok[0].new_text.data());
  EXPECT_EQ((*pairs)[1].old_text(), "x\n");
  EXPECT_EQ((*pairs)[1].new_text(), "y\n");

  // The first change is fine by itself, but the second cannot be rebuilt, and that refuses the
  // whole list instead of returning one pair.
  const std::vector<FileChange> bad = {stored, broken};
  EXPECT_FALSE(file_change::collect_file_change_pairs(bad));
  // Only the exact kind "diff" counts as stored texts.
  FileChange text_kind = stored;
  // Both texts are still stored in the change, but this kind sends it to the patch branch, where
  // nothing can be rebuilt.
  text_kind.kind = file_change::kKindText;
  const std::vector<FileChange> near = {text_kind};
  EXPECT_FALSE(file_change::collect_file_change_pairs(near));
}

}  // namespace
