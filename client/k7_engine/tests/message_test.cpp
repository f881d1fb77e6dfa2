/*
 * Checks how one engine message in JSON becomes an EngineMessage, and how instruction notices in
 * system messages are understood. Most rows go through check_message_rows, which decodes the input
 * and compares a short summary, so an error, the text and the optional fields are judged together.
 * Where the summary is too coarse, as for attachments, the full JSON is compared. Notices are
 * tested first as whole messages and then through the two helpers that find file paths in their
 * text and shorten them. The last tests cover decoding a list and comparing messages.
 */
#include "client/k7_engine/message.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

namespace k7_engine {
namespace {

using fixture::parse;

using k7_json::parse_json;
using k7_json::to_json_text;

// Each text in angle brackets, so that an empty text stays visible.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  // No texts give an empty result and one empty text gives "<>", a difference the rows on notice
  // sources depend on.
  for (const auto& t : texts) out += "<" + t + ">";
  return out;
}

// A short picture of a decoded message: type, text, and the optional fields
// only when they are set.
std::string summary(const std::expected<EngineMessage, std::string>& r) {
  if (!r) return "error: " + r.error();
  std::string out = std::string(message_type_name(r->type)) + " \"" + r->text + "\"";
  if (!r->attachment_names.empty()) out += " names=" + joined(r->attachment_names);
  if (!r->attachments.empty()) out += " attachments=" + std::to_string(r->attachments.size());
  // Asks whether the list is set, not whether it has elements, so a notice without sources shows
  // as a bare "sources=" and an ordinary system message shows nothing.
  if (r->instruction_sources) out += " sources=" + joined(*r->instruction_sources);
  if (r->usage) out += " usage=" + to_json_text(to_json(*r->usage));
  // A time of 0 is what a message without a usable creation time holds, so rows without "created="
  // also state that the time was not read.
  if (r->created != 0) out += " created=" + std::to_string(r->created);
  if (r->completed) out += " completed";
  return out;
}

struct MessageRow {
  const char* input;
  const char* want;
};

void check_message_rows(const std::vector<MessageRow>& rows) {
  for (const auto& row : rows) EXPECT_EQ(summary(decode_engine_message(parse(row.input))), row.want) << row.input;
}

// The rows with two faults fix the order of the checks: "ms" with an unknown type reports the id,
// so the id is judged before the type. The type must match exactly; a capital letter or a space at
// the end makes it unsupported.
TEST(MessageTest, IdTypeAndKinds) {
  // Where the text comes from depends on the type. User, synthetic and skill messages must have
  // "text" and shell messages "command", while compaction takes "summary" and puts up with a wrong
  // type by leaving the text empty. Idle and the switched types ignore any text. Only a compaction
  // with the exact status "completed" is marked completed; a shell message with that status is
  // not.
  check_message_rows({
      {R"({"type":"idle"})", "error: Engine JSON missing string id"},
      {R"({"id":"MSG_1","type":"idle"})", "error: Invalid Engine message ID"},
      {R"({"id":"ms","type":"nope"})", "error: Invalid Engine message ID"},
      {R"({"id":"msg_1"})", "error: Engine JSON missing string type"},
      {R"({"id":"msg_1","type":"User","text":"x"})", "error: Unsupported Engine message type: User"},
      {R"({"id":"msg_1","type":"idle ","text":"x"})", "error: Unsupported Engine message type: idle "},
      {R"({"id":"msg_","type":"idle"})", "idle \"\""},
      {R"({"id":"msg_1","type":"idle","text":"ignored"})", "idle \"\""},
      {R"({"id":"msg_1","type":"agent-switched"})", "agent-switched \"\""},
      {R"({"id":"msg_1","type":"model-switched"})", "model-switched \"\""},
      {R"({"id":"msg_1","type":"location-switched"})", "location-switched \"\""},
      {R"({"id":"msg_1","type":"user"})", "error: Engine JSON missing string text"},
      {R"({"id":"msg_1","type":"user","text":"hi"})", "user \"hi\""},
      {R"({"id":"msg_1","type":"synthetic","text":"s"})", "synthetic \"s\""},
      {R"({"id":"msg_1","type":"skill","text":null})", "error: Engine JSON missing string text"},
      {R"({"id":"msg_1","type":"shell","text":"ls"})", "error: Engine JSON missing string command"},
      {R"({"id":"msg_1","type":"shell","command":"ls -l"})", "shell \"ls -l\""},
      {R"({"id":"msg_1","type":"compaction","summary":5,"status":"completed"})", "compaction \"\" completed"},
      {R"({"id":"msg_1","type":"compaction","summary":"S","status":"Completed"})", "compaction \"S\""},
      {R"({"id":"msg_1","type":"compaction","summary":"S","status":"completed "})", "compaction \"S\""},
      {R"({"id":"msg_1","type":"shell","command":"x","status":"completed"})", "shell \"x\""},
  });
}

// Only a plain unsigned whole number counts as a time. Anything else, 1.7e12 included, is passed
// over without an error and the message still decodes.
TEST(MessageTest, CreatedTime) {
  check_message_rows({
      {R"({"id":"msg_1","type":"idle","time":{"created":1700000000000}})", "idle \"\" created=1700000000000"},
      {R"({"id":"msg_1","type":"idle","time":{"created":1.7e12}})", "idle \"\""},
      {R"({"id":"msg_1","type":"idle","time":{"created":-5}})", "idle \"\""},
      {R"({"id":"msg_1","type":"idle","time":{"created":"5"}})", "idle \"\""},
      {R"({"id":"msg_1","type":"idle","time":7})", "idle \"\""},
  });
}

// The text blocks are joined with nothing between them, so "A" and "B" give "AB", and blocks of
// other kinds or without a type are skipped. A text block that lacks its text fails the whole
// message, whereas faulty usage data only removes the usage.
TEST(MessageTest, AssistantTextAndUsage) {
  const std::string tokens = R"("tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}})";
  const std::string model = R"("model":{"id":"m","providerID":"p"})";
  // Left open after "cost": so that each row can add its own number and the closing brace.
  const std::string usage_out =
      R"({"model":{"id":"m","provider_id":"p"},"tokens":{"input":1,"output":2,"reasoning":3,"cache_read":4,"cache_write":5},"cost":)";
  auto msg = [](const std::string& rest) { return R"({"id":"msg_1","type":"assistant",)" + rest + "}"; };
  // Holds strings of its own, unlike MessageRow, because these rows are put together at run time
  // and pointers into the temporary texts would dangle.
  struct SRow {
    std::string input;
    std::string want;
  };
  // Usage needs a valid model and complete tokens. A missing cost counts as 0, but one that is
  // there must be valid: 0.25 gives 250000000, while -1, "1" and null each drop the usage
  // altogether.
  const SRow rows[] = {
      {msg(R"("content":[{"type":"reasoning","text":"r"},{"type":"text","text":"A"},{"type":"text","text":"B"}])"),
       "assistant \"AB\""},
      {msg(R"("content":[{"type":"image"},{"type":"tool"},{"text":"no type"},{"type":"text","text":"C"}])"),
       "assistant \"C\""},
      {msg(R"("content":[{"type":"text","text":"A"},{"type":"text"}])"), "error: Engine JSON missing string text"},
      {msg(R"("content":{})"), "error: Engine JSON missing array content"},
      {msg(R"("text":"x")"), "error: Engine JSON missing array content"},
      {msg(R"("content":[],)" + model + "," + tokens), "assistant \"\" usage=" + usage_out + "0}"},
      {msg(R"("content":[],"cost":0.25,)" + model + "," + tokens), "assistant \"\" usage=" + usage_out + "250000000}"},
      {msg(R"("content":[],"cost":-1,)" + model + "," + tokens), "assistant \"\""},
      {msg(R"("content":[],"cost":"1",)" + model + "," + tokens), "assistant \"\""},
      {msg(R"("content":[],"cost":null,)" + model + "," + tokens), "assistant \"\""},
      {msg(R"("content":[],)" + model), "assistant \"\""},
      {msg(R"("content":[],"model":{"id":"m"},)" + tokens), "assistant \"\""},
      {msg(R"("content":[],"model":{"id":"m","providerID":"p","variant":null},)" + tokens), "assistant \"\""},
  };
  for (const auto& row : rows) EXPECT_EQ(summary(decode_engine_message(parse(row.input))), row.want) << row.input;

  // Usage is read only for assistant messages.
  EXPECT_EQ(summary(decode_engine_message(parse(R"({"id":"msg_1","type":"user","text":"t",)" + model + "," + tokens + "}"))),
            "user \"t\"");
}

TEST(MessageTest, UserAttachments) {
  // The three files differ in their mention. The second has one and is left out of both lists. The
  // third has null there, which counts as no mention, and as it has no name it is listed as
  // "attachment".
  JsonValue v = parse(R"({"id":"msg_1","type":"user","text":"t","files":[
      {"uri":"file:///a/notes.md","mime":"text/plain","name":"notes.md"},
      {"uri":"file:///a/b.md","name":"b.md","mention":{"start":0,"end":3,"text":"@b"}},
      {"uri":"file:///a/c.md","mention":null}]})");
  auto m = decode_engine_message(v);
  ASSERT_TRUE(m.has_value()) << m.error();
  // Compares the full JSON because the summary only counts attachments. The substitute name
  // appears among the names alone; the entry of the unnamed file stays without one.
  EXPECT_EQ(to_json_text(to_json(*m)),
            R"({"id":"msg_1","type":"user","text":"t","attachment_names":["notes.md","attachment"],)"
            R"("attachments":[{"entry":{"uri":"file:///a/notes.md","source":null,"name":"notes.md"},"is_directory":false},)"
            R"({"entry":{"uri":"file:///a/c.md","source":null},"is_directory":false}],"created":0,"completed":false})");

  // Files that do not form an array are ignored without an error, and files on a shell message are
  // not read.
  check_message_rows({
      {R"({"id":"msg_1","type":"user","text":"t","files":{"name":"x"}})", "user \"t\""},
      {R"({"id":"msg_1","type":"shell","command":"c","files":[{"name":"x"}]})", "shell \"c\""},
  });
}

// A system message is a notice if its metadata says so or if its description begins with
// "Instructions updated". That is a plain prefix test, so "Instructions updatedX" passes too.
// Without listed sources they come from the description after the colon, split at commas with
// empty pieces kept: "a.md, " gives a.md and an empty source. A notice shows a fixed title in
// place of its description.
TEST(MessageTest, SystemMessagesAndInstructionNotices) {
  // The source "core/instructions" stands for files named in the text and is replaced by their
  // shortened paths, or kept if none is found. When it is the only source, the title is "Memory
  // updated" if the memory file alone is named with a folder before it, and "Project instructions
  // updated" otherwise. Next to other sources the title stays "Instructions updated". Without that
  // entry the text is not searched, so a notice listing x.md keeps just x.md.
  check_message_rows({
      // Neither notice nor description.
      {R"({"id":"msg_1","type":"system"})", "system \"Instructions updated\""},
      {R"({"id":"msg_1","type":"system","description":"Build started"})", "system \"Build started\""},
      {R"({"id":"msg_1","type":"system","description":5})", "system \"Instructions updated\""},
      // A notice without sources.
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions"},"description":"x"})",
       "system \"Instructions updated\" sources="},
      // Sources from the description.
      {R"({"id":"msg_1","type":"system","description":"Instructions updated: a.md, b.md"})",
       "system \"Instructions updated\" sources=<a.md><b.md>"},
      {R"({"id":"msg_1","type":"system","description":"Instructions updated: "})",
       "system \"Instructions updated\" sources=<>"},
      {R"({"id":"msg_1","type":"system","description":"Instructions updated: a.md, "})",
       "system \"Instructions updated\" sources=<a.md><>"},
      {R"({"id":"msg_1","type":"system","description":"Instructions updated"})",
       "system \"Instructions updated\" sources="},
      {R"({"id":"msg_1","type":"system","description":"Instructions updatedX"})",
       "system \"Instructions updated\" sources="},
      // Listed sources win over the description; non-text elements are skipped.
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["x.md",5,null,"y.md"]},
           "description":"Instructions updated: a.md"})",
       "system \"Instructions updated\" sources=<x.md><y.md>"},
      // The built-in source alone and a text naming the memory file.
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["core/instructions"]},
           "text":"The instructions changed:\nInstructions from: C:\\p\\.quillmarsh\\memory.md"})",
       "system \"Memory updated\" sources=<.quillmarsh/memory.md>"},
      // ... and one more file that is not the memory file.
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["core/instructions"]},
           "text":"The instructions changed:\r\nInstructions from: C:\\p\\.quillmarsh\\memory.md\r\nThe instructions from C:\\p\\notes.md no longer apply.\r\n"})",
       "system \"Project instructions updated\" sources=<.quillmarsh/memory.md><p/notes.md>"},
      // The built-in source alone, no file named.
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["core/instructions"]},"text":"hi"})",
       "system \"Project instructions updated\" sources=<core/instructions>"},
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["core/instructions"]},"text":5})",
       "system \"Project instructions updated\" sources=<core/instructions>"},
      // A path shorter than the memory suffix does not end with it.
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["core/instructions"]},
           "text":"The instructions from .quillmarsh/memory.md changed. Here's the diff:"})",
       "system \"Project instructions updated\" sources=<.quillmarsh/memory.md>"},
      // The built-in source among others: replaced in place, the others kept unshortened.
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["core/instructions","x\\y\\x.md"]},
           "text":"The instructions from /a/b/c.md changed. Here's the diff:\nThe instructions from /a/b/d.md changed. Here's the diff:"})",
       "system \"Instructions updated\" sources=<b/c.md><b/d.md><x\\y\\x.md>"},
      {R"({"id":"msg_1","type":"system","metadata":{"notice":"instructions","instructionSources":["x.md"]},
           "text":"The instructions from /a/b/c.md changed. Here's the diff:"})",
       "system \"Instructions updated\" sources=<x.md>"},
      // A notice's metadata on a message of another type is not read.
      {R"({"id":"msg_1","type":"synthetic","text":"t","metadata":{"notice":"instructions"}})", "synthetic \"t\""},
  });
}

// Paths are found line by line in two forms: one sentence holding the path, or a heading line with
// "Instructions from:" on the line right after it. Paths are trimmed, empty ones dropped and
// repeated ones listed once.
TEST(MessageTest, NoticeLines) {
  struct LineRow {
    const char* text;
    std::vector<std::string> want;
  };
  // A heading must match its line exactly, apart from one carriage return at the end, so a space
  // or a second one spoils it. It covers only the next line, which is why b is not found after a.
  // The literal with the wide space is split in two because the hex escape would otherwise take in
  // the "a" that follows.
  const LineRow rows[] = {
      {"The instructions from  changed. Here's the diff:", {}},
      {"The instructions from changed. Here's the diff:", {}},  // prefix and suffix would overlap
      {"The instructions from a.md changed. Here's the diff:\nThe instructions from a.md no longer apply.", {"a.md"}},
      {"The instructions from \xe2\x80\x83" "a b.md\t no longer apply.", {"a b.md"}},
      {" The instructions from a.md changed. Here's the diff:", {}},
      {"The instructions changed:\r\nInstructions from: x\r\n", {"x"}},
      {"New instructions apply from:\nInstructions from:  y ", {"y"}},
      {"Instructions from: q", {}},
      {"The instructions changed:\nsomething\nInstructions from: z", {}},
      {"The instructions changed:\nInstructions from: a\nInstructions from: b", {"a"}},
      {"The instructions changed: \nInstructions from: a", {}},
      {"The instructions changed:\r\r\nInstructions from: a", {}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(instruction_notice_paths(row.text), row.want) << row.text;
}

// Backslashes become slashes and the last two parts are kept, so C:\work\proj\notes.md gives
// proj/notes.md. A slash at the end counts as starting an empty last part, hence "docs/". A
// doubled slash before the last part leaves the path whole, and so does "://", which also keeps
// backslashes as they are.
TEST(MessageTest, ShortenSourcePath) {
  const std::pair<const char*, const char*> rows[] = {
      {"C:\\work\\proj\\notes.md", "proj/notes.md"},
      {"C:\\work\\proj\\.quillmarsh\\memory.md", ".quillmarsh/memory.md"},
      {"/a/.quillmarsh/x/.quillmarsh/y.md", ".quillmarsh/y.md"},
      {"notes.md", "notes.md"},
      {"/notes.md", "/notes.md"},
      {"a/docs/", "docs/"},
      {"a//b", "a//b"},
      {"a\\b", "a/b"},
      {"file:///C:/x/y/z.md", "file:///C:/x/y/z.md"},
      {"x\\y://z", "x\\y://z"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(shorten_source_path(in), want) << in;
}

// Decoding a list gives all messages or the first error in list order: the unknown type of the
// second is reported and the bad id of the third is not.
TEST(MessageTest, ListFailsWithFirstBadMessage) {
  JsonValue page = parse(R"([{"id":"msg_1","type":"idle"},{"id":"msg_2","type":"weird"},{"id":"x","type":"idle"}])");
  std::vector<JsonValue> values;
  for (JsonRef v : page.elements()) values.push_back(page.share(v));
  auto all = decode_messages(values);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), "Unsupported Engine message type: weird");

  // Keeps just the valid first message, so the same input now has to succeed.
  values.resize(1);
  auto one = decode_messages(values);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, "msg_1");
  // An empty list is a success with no messages, not an error.
  EXPECT_TRUE(decode_messages({}).value().empty());
}

// The first two messages are parsed separately, so they can be equal only by content. The third
// differs in the file's uri alone; its attachment names are the same, so only a comparison of the
// entries can tell it apart.
TEST(MessageTest, EqualityComparesAttachmentEntries) {
  auto a = decode_engine_message(parse(R"({"id":"msg_1","type":"user","text":"t","files":[{"uri":"u","name":"n"}]})"));
  auto b = decode_engine_message(parse(R"({"id":"msg_1","type":"user","text":"t","files":[{"uri":"u","name":"n"}]})"));
  auto c = decode_engine_message(parse(R"({"id":"msg_1","type":"user","text":"t","files":[{"uri":"v","name":"n"}]})"));
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *c);
}

}  // namespace
}  // namespace k7_engine
