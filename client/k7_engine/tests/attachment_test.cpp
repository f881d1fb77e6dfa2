/*
 * Checks percent encoding, the file URIs built from paths, the JSON written for a prompt file, and
 * the reading of attachments, attachment names and inbox items from JSON. The reading tests parse
 * a small JSON text, run one decoder and compare the result as JSON text. Malformed attachments
 * fall back to defaults, while malformed inbox items fail with a message. Each table row carries
 * its own input and result, so rows do not depend on one another.
 */
#include "client/k7_engine/attachment.hpp"

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

#include <string>

#include "client/k7_engine/percent_encode.hpp"
#include "client/k7_json/json.hpp"

namespace k7_engine {
namespace {

using fixture::parse;

using k7_json::JsonValue;

// Lists are compared as JSON text, which keeps an empty list, [], apart from a list holding one
// empty text, [""]; the names test has both.
std::string texts_json(const std::vector<std::string>& texts) {
  std::vector<JsonValue> out;
  for (const auto& t : texts) out.push_back(JsonValue::of_string(t));
  return k7_json::to_json_text(JsonValue::array(std::move(out)));
}

// The encoder works on bytes, not characters: the two UTF-8 bytes C3 A4 become %C3%A4, with
// uppercase hex digits. A space becomes %20 rather than +. An existing % becomes %25, so encoding
// a text twice changes it again.
TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Row {
    std::string in, out;
  };
  // The row with a NUL byte gives its length of 3, since a std::string built from the bare literal
  // would stop at the NUL and be empty.
  const Row rows[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"C:\\Work\\my app", "C%3A%5CWork%5Cmy%20app"},
      {"a/b?c=d&e#f+g", "a%2Fb%3Fc%3Dd%26e%23f%2Bg"},
      {"\xC3\xA4", "%C3%A4"},
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
      {"%", "%25"},
  };
  for (const auto& row : rows) EXPECT_EQ(percent_encode(row.in), row.out) << row.in;
}

TEST(PathToFileUri, PosixAndWindowsPaths) {
  struct Row {
    std::string path, uri;
  };
  const Row rows[] = {
      {"", "file:///"},
      {"/", "file:///"},
      {"/home/me/a.md", "file:///home/me/a.md"},
      {"relative/x y", "file:///relative/x%20y"},
      {"C:\\Users\\me\\my file.txt", "file:///C:/Users/me/my%20file.txt"},
      {"c:/lower", "file:///c:/lower"},
      {"C:", "file:///C:"},
      {"C:\\", "file:///C:/"},
      // Only the first piece may be a drive letter.
      {"C:\\a\\D:\\b", "file:///C:/a/D%3A/b"},
      {"/C:/x", "file:///C:/x"},
      // Not a drive letter: digit, three bytes, non-ASCII letter.
      {"1:\\x", "file:///1%3A/x"},
      {"CD:\\x", "file:///CD%3A/x"},
      {"\xC3\xA4:\\x", "file:///%C3%A4%3A/x"},
      // UNC and long-path forms: the leading separators stay as empty pieces.
      {"\\\\server\\share\\f.txt", "file:////server/share/f.txt"},
      {"\\\\?\\C:\\x", "file:////%3F/C%3A/x"},
      {"a//b/", "file:///a//b/"},
      {"/home/\xC3\xA4.md", "file:///home/%C3%A4.md"},
      {"/a/100%#?.txt", "file:///a/100%25%23%3F.txt"},
  };
  for (const auto& row : rows) EXPECT_EQ(path_to_file_uri(row.path), row.uri) << row.path;
}

// Without a stored value the object is built from path and name, and a mention is added only when
// there is one. The mention's end is exclusive: "@y.md" has 5 characters and runs from 3 to 8.
TEST(PromptFileJson, StoredValueOrUriNameMention) {
  PromptFile plain{"C:\\p\\a b.md", "a b.md", std::nullopt, std::nullopt};
  EXPECT_EQ(k7_json::to_json_text(prompt_file_json(plain)),
            R"({"uri":"file:///C:/p/a%20b.md","name":"a b.md"})");

  PromptFile mentioned{"/x/y.md", "y.md", PromptMention{"@y.md", 3, 8}, std::nullopt};
  EXPECT_EQ(k7_json::to_json_text(prompt_file_json(mentioned)),
            R"({"uri":"file:///x/y.md","name":"y.md","mention":{"start":3,"end":8,"text":"@y.md"}})");

  // A stored value is sent as it is, whatever it holds; the other fields are
  // ignored.
  for (const char* stored : {R"({"uri":"data:x","mime":"text/plain","z":[1,2.5]})", "null", R"("t")"}) {
    // A stored JSON null still counts as a stored value, so null is written instead of an object
    // built from the path.
    PromptFile f{"/ignored", "ignored", PromptMention{"m", 0, 1}, parse(stored)};
    EXPECT_EQ(k7_json::to_json_text(prompt_file_json(f)), stored);
  }
}

// An entry with a non-null mention is left out. A file without a text uri gets a data URI built
// from mime and data, with application/octet-stream and empty data as defaults, so {} ends right
// after "base64,". Only the exact mime application/x-directory marks a folder, and a file does not
// take its source uri as a folder does. A missing source becomes null, while a missing name or
// description is left out.
TEST(DecodeAttachments, NormalisesEntriesAndSkipsMentions) {
  struct Row {
    const char* name;
    const char* files;
    const char* expected;  // to_json of the list
  };
  const Row rows[] = {
      {"not an array", R"({"uri":"x"})", "[]"},
      {"attached file and mentioned file",
       R"([{"uri":"file:///a.md","mime":"text/markdown","name":"a.md","data":"zz"},
           {"uri":"file:///b.md","name":"b.md","mention":{"start":0,"end":2}}])",
       R"([{"entry":{"uri":"file:///a.md","source":null,"name":"a.md"},"is_directory":false}])"},
      {"null mention counts as attached", R"([{"uri":"u","mention":null}])",
       R"([{"entry":{"uri":"u","source":null},"is_directory":false}])"},
      {"folder takes its source uri",
       R"([{"mime":"application/x-directory","source":{"uri":"file:///dir","k":1},"name":"dir"}])",
       R"([{"entry":{"uri":"file:///dir","source":{"uri":"file:///dir","k":1},"name":"dir"},"is_directory":true}])"},
      {"folder without source uri gets a data uri",
       R"([{"mime":"application/x-directory","data":"QUJD","source":{"uri":5}}])",
       R"([{"entry":{"uri":"data:application/x-directory;base64,QUJD","source":{"uri":5}},"is_directory":true}])"},
      {"file with source uri but no uri is not a folder",
       R"([{"mime":"text/plain","source":{"uri":"file:///s"}}])",
       R"([{"entry":{"uri":"data:text/plain;base64,","source":{"uri":"file:///s"}},"is_directory":false}])"},
      {"entry with nothing", R"([{}])",
       R"([{"entry":{"uri":"data:application/octet-stream;base64,","source":null},"is_directory":false}])"},
      {"entry that is not an object", R"([7,"s",null])",
       R"([{"entry":{"uri":"data:application/octet-stream;base64,","source":null},"is_directory":false},)"
       R"({"entry":{"uri":"data:application/octet-stream;base64,","source":null},"is_directory":false},)"
       R"({"entry":{"uri":"data:application/octet-stream;base64,","source":null},"is_directory":false}])"},
      {"non-text uri, mime and data take defaults", R"([{"uri":1,"mime":null,"data":[]}])",
       R"([{"entry":{"uri":"data:application/octet-stream;base64,","source":null},"is_directory":false}])"},
      {"mime differing in case is not a folder", R"([{"mime":"Application/x-directory","uri":"u"}])",
       R"([{"entry":{"uri":"u","source":null},"is_directory":false}])"},
      {"name and description of any kind are copied, other members dropped",
       R"([{"description":null,"name":3,"uri":"u","source":"s","mime":"m","data":"d","extra":1}])",
       R"([{"entry":{"uri":"u","source":"s","name":3,"description":null},"is_directory":false}])"},
  };
  for (const auto& row : rows) {
    const JsonValue files = parse(row.files);
    std::vector<JsonValue> out;
    for (const auto& a : decode_attachments(files)) out.push_back(to_json(a));
    EXPECT_EQ(k7_json::to_json_text(JsonValue::array(std::move(out))), row.expected) << row.name;
  }
}

// A text name wins, even an empty one. Otherwise the part of the source uri after its last slash
// is used: notes.md, the whole of noslash, or an empty name when the uri ends in a slash. When
// neither can be read, the name is "attachment", also for an entry that is no object.
TEST(DecodeAttachmentNames, NameThenSourceTailThenDefault) {
  struct Row {
    const char* files;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"null", {}},
      {R"({"name":"a"})", {}},
      {R"([{"name":"a"},{"name":"b","mention":{"x":1}},{"name":"c","mention":null}])", {"a", "c"}},
      {R"([{"source":{"uri":"file:///C:/p/notes.md"}}])", {"notes.md"}},
      {R"([{"source":{"uri":"noslash"}}])", {"noslash"}},
      {R"([{"source":{"uri":"file:///dir/"}}])", {""}},
      {R"([{"name":5,"source":{"uri":"file:///x/y"}}])", {"y"}},
      {R"([{"name":""}])", {""}},
      {R"([{}, 3, {"source":"file:///x"}])", {"attachment", "attachment", "attachment"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(texts_json(decode_attachment_names(parse(row.files))), texts_json(row.names)) << row.files;
  }
}

// The checks run in order: the id must start with msg_, then type must be a text, then a type
// other than user gives an empty result before payload and delivery are read. So MSG_1 fails even
// on an assistant item, which would otherwise be skipped. A user item needs a text and a delivery
// of exactly steer or queue, while unreadable files only give no names.
TEST(DecodeInboxItem, ReadsUserItemsAndSkipsOthers) {
  struct Row {
    const char* name;
    std::string id;
    const char* item;
    const char* expected;  // to_json, "null" for a skipped item, or the error text
    bool ok;
  };
  const Row rows[] = {
      {"user item", "msg_1",
       R"({"type":"user","delivery":"steer","payload":{"text":"hi","files":[{"name":"a"},{"name":"m","mention":{}}]}})",
       R"({"id":"msg_1","text":"hi","attachment_names":["a"],"delivery":"steer"})", true},
      {"prefix alone is an id", "msg_", R"({"type":"user","delivery":"queue","payload":{"text":""}})",
       R"({"id":"msg_","text":"","attachment_names":[],"delivery":"queue"})", true},
      {"files not an array gives no names", "msg_2",
       R"({"type":"user","delivery":"queue","payload":{"text":"t","files":{"name":"a"}}})",
       R"({"id":"msg_2","text":"t","attachment_names":[],"delivery":"queue"})", true},
      {"assistant item skipped", "msg_3", R"({"type":"assistant"})", "null", true},
      {"skipped before payload and delivery are read", "msg_3", R"({"type":"User","delivery":"x"})", "null",
       true},
      {"bad id before anything else", "MSG_1", R"({"type":"assistant"})", "Invalid Engine inbox ID", false},
      {"id too short", "msg", R"({"type":"user"})", "Invalid Engine inbox ID", false},
      {"no type", "msg_1", R"({"payload":{"text":"t"},"delivery":"queue"})", "Engine JSON missing string type",
       false},
      {"null item", "msg_1", "null", "Engine JSON missing string type", false},
      {"no payload", "msg_1", R"({"type":"user","delivery":"queue"})", "Engine JSON missing string text", false},
      {"payload text not a text", "msg_1", R"({"type":"user","delivery":"queue","payload":{"text":1}})",
       "Engine JSON missing string text", false},
      {"unknown delivery", "msg_1", R"({"type":"user","delivery":"later","payload":{"text":"t"}})",
       "Invalid Engine inbox delivery", false},
      {"delivery in capitals", "msg_1", R"({"type":"user","delivery":"Queue","payload":{"text":"t"}})",
       "Invalid Engine inbox delivery", false},
      {"no delivery", "msg_1", R"({"type":"user","payload":{"text":"t"}})", "Engine JSON missing string delivery",
       false},
  };
  for (const auto& row : rows) {
    const JsonValue item = parse(row.item);
    auto decoded = decode_inbox_item(row.id, item);
    // A row with the wrong outcome ends the test here, since the lines below read either the value
    // or the error and must not touch the absent one.
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name;
    if (!row.ok) {
      EXPECT_EQ(decoded.error(), row.expected) << row.name;
    } else if (*decoded) {
      EXPECT_EQ(k7_json::to_json_text(to_json(**decoded)), row.expected) << row.name;
    } else {
      // A skipped item has no JSON of its own, so a row that wanted an item fails at this
      // comparison.
      EXPECT_STREQ("null", row.expected) << row.name;
    }
  }
}

}  // namespace
}  // namespace k7_engine
