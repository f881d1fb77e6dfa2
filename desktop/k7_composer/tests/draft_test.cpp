/*
 * Pins down the exact output of the draft record functions and the rules by which a path becomes
 * an attachment. Drafts are flattened to text, written as JSON and read back; the wanted strings
 * are spelled out in full, so a changed byte or error message fails a row. The path tests build
 * real file system entries in a scratch directory: sparse files, links, a pipe, a socket and names
 * that are not UTF-8. Most tests are tables run by one loop, and a new case is a new row.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_composer/draft.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_composer {
namespace {

namespace fs = std::filesystem;

// The initialiser follows the struct's order, with `stored` before `directory`, whereas the JSON
// form writes "directory" first. `stored` starts absent; tests that need a record set it
// afterwards.
Attachment file(std::string path, std::string name, bool directory = false) {
  return Attachment{std::move(path), std::move(name), std::nullopt, directory};
}

// A parse failure is recorded without stopping the test, since a fatal gtest assertion cannot be
// used in a function that returns a value. The default value keeps the caller from reading an
// empty result.
k7_json::JsonValue json(std::string_view text) {
  auto v = k7_json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : k7_json::JsonValue();
}

TEST(draft_records, PlainTextJoinsPathsAfterTheText) {
  struct Row {
    Draft draft;
    std::string want;
  };
  // The separator depends on what has been written so far, not on the position in the list.
  // "first\n" still gets its own line feed, which leaves a blank line before "/c", and the
  // attachment with an empty path adds nothing, so "/b" stands alone.
  const std::vector<Row> rows = {
      {{"", {file("/a/x.txt", "x.txt"), file("/a/y", "y", true)}}, "/a/x.txt\n/a/y"},
      // Nothing written yet: no line feed before either path.
      {{"", {file("", ""), file("/b", "b")}}, "/b"},
      {{"first\n", {file("/c", "c")}}, "first\n\n/c"},
      {{"just text 😀", {}}, "just text 😀"},
      {{"", {}}, ""},
      {{"t", {file("/p q", "p q"), file("/r", "r")}}, "t\n/p q\n/r"},
  };
  for (const Row& r : rows) EXPECT_EQ(draft_plain_text(r.draft), r.want) << r.want;
}

TEST(draft_records, JsonIsCompactInKeyOrderAndReadsBack) {
  Attachment stored = file("/p/a.rs", "a.rs");
  // The keys z, a, m are deliberately out of alphabetical order, so a writer that sorted them
  // would fail the comparison below.
  stored.stored = json(R"({"z":1,"a":{"y":[true,null],"b":"x"},"m":-2.5})");
  const Draft d{"say \"hi\"\n<&>", {file("/p/dir", "dir", true), stored}};
  const std::string text = draft_json(d);
  EXPECT_EQ(text,
            R"({"text":"say \"hi\"\n<&>","attachments":[)"
            R"({"path":"/p/dir","name":"dir","directory":true,"stored":null},)"
            R"({"path":"/p/a.rs","name":"a.rs","directory":false,"stored":{"z":1,"a":{"y":[true,null],"b":"x"},"m":-2.5}}]})");
  auto back = draft_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, d);
  // The stored record keeps its key order through the round trip.
  EXPECT_EQ(k7_json::to_json_text(*back->attachments[1].stored), R"({"z":1,"a":{"y":[true,null],"b":"x"},"m":-2.5})");
  // Writing the draft that was read gives the same bytes again, so repeated saving and loading
  // does not drift.
  EXPECT_EQ(draft_json(*back), text);
}

TEST(draft_records, ReadingAcceptsWhatTheFormAllows) {
  struct Row {
    std::string_view text;
    Draft want;
  };
  // A stored record may be any JSON value; here it is a bare string instead of an object.
  Attachment kept = file("/s", "s");
  kept.stored = json(R"("as is")");
  const std::vector<Row> rows = {
      // Keys in any order, unknown keys skipped with their values.
      {R"({"extra":{"x":[1]},"attachments":[],"text":"t"})", {"t", {}}},
      {R"({"text":"","attachments":[{"name":"a","directory":false,"path":"/a","more":7}]})", {"", {file("/a", "a")}}},
      // "stored" missing or null: absent.
      {R"({"text":"","attachments":[{"path":"/a","name":"a","directory":true,"stored":null}]})",
       {"", {file("/a", "a", true)}}},
      {R"({"text":"","attachments":[{"path":"/s","name":"s","directory":false,"stored":"as is"}]})", {"", {kept}}},
      // An attachment as an array of its four values.
      {R"({"text":"x","attachments":[["/a","a",true,null]]})", {"x", {file("/a", "a", true)}}},
      {R"({"text":"x","attachments":[["/s","s",false,"as is"]]})", {"x", {kept}}},
  };
  for (const Row& r : rows) {
    auto got = draft_from_json(r.text);
    ASSERT_TRUE(got.has_value()) << r.text << ": " << got.error();
    EXPECT_EQ(*got, r.want) << r.text;
  }
}

TEST(draft_records, ReadingFailsOnAnyBrokenRecord) {
  struct Row {
    std::string_view text;
    std::string want;
  };
  // An attachment object may omit "stored", but the array form needs all four values, so three
  // give a length error. The draft itself has no array form. In the last row the object fills
  // bytes 0 to 28 and the space is byte 29, so the error names byte 30, counted from zero.
  const std::vector<Row> rows = {
      {R"({"text":"","attachments":[{"path":"/a","name":"a"}]})",
       "missing field \"directory\", expected struct Attachment"},
      {R"({"text":"","attachments":[{"path":"/a","path":"/b","name":"a","directory":false}]})",
       "duplicate field \"path\", expected struct Attachment"},
      {R"({"text":"","attachments":[{"path":"/a","name":"a","directory":false,"stored":1,"stored":2}]})",
       "duplicate field \"stored\", expected struct Attachment"},
      {R"({"text":"","attachments":[{"path":1,"name":"a","directory":false}]})",
       "invalid type for field \"path\": number instead of string, expected struct Attachment"},
      {R"({"text":"","attachments":[{"path":"/a","name":"a","directory":"yes"}]})",
       "invalid type for field \"directory\": string instead of boolean, expected struct Attachment"},
      {R"({"text":"","attachments":["/a"]})", "invalid type: string, expected struct Attachment"},
      {R"({"text":"","attachments":[["/a","a",false]]})", "invalid length 3, expected struct Attachment"},
      {R"({"text":"","attachments":[[1,"a",false,null]]})",
       "invalid type for field \"path\": number instead of string, expected struct Attachment"},
      {R"({"attachments":[]})", "missing field \"text\", expected struct Draft"},
      {R"({"text":"a"})", "missing field \"attachments\", expected struct Draft"},
      {R"({"text":"a","text":"b","attachments":[]})", "duplicate field \"text\", expected struct Draft"},
      {R"({"text":null,"attachments":[]})",
       "invalid type for field \"text\": null instead of string, expected struct Draft"},
      {R"({"text":"","attachments":{}})",
       "invalid type for field \"attachments\": object instead of array, expected struct Draft"},
      {R"(["text",[]])", "invalid type: array, expected struct Draft"},
      {R"("x")", "invalid type: string, expected struct Draft"},
      {R"({"text":"a","attachments":[]} x)", "Invalid JSON at byte 30: unexpected text after the value"},
  };
  for (const Row& r : rows) {
    auto got = draft_from_json(r.text);
    // Fatal, because the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error(), r.want) << r.text;
  }
}

TEST(attachment_from_path, AcceptsFilesAndFoldersAndRefusesTheRest) {
  k7_testing::ScratchDir dir("k7-attach");
  const std::string d = dir.path().string();
  k7_testing::write_bytes(dir / "small.txt", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "small.txt", dir / "link");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  // Sparse files: the size is what counts, not the blocks.
  for (const auto& [name, size] : {std::pair{"exact.bin", kMaxAttachmentBytes}, {"over.bin", kMaxAttachmentBytes + 1}}) {
    // Seeking to size - 1 and writing one byte gives a file of exactly `size` bytes. The pair
    // straddles the limit: kMaxAttachmentBytes is accepted and one byte more is refused.
    std::ofstream f(dir / name, std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 1));
    f.put('x');
  }
  // Opening a pipe for reading normally blocks until a writer appears, so this row would hang if
  // the kind were found by opening the path instead of reading its metadata.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The bytes E9 and FF are not valid UTF-8 here, so the file system under the scratch directory
  // has to accept arbitrary bytes in names.
  k7_testing::write_bytes(dir / "caf\xe9.txt", "latin-1 name");
  fs::create_directory(dir / "d\xff");

  struct Row {
    std::string path;
    std::string want;  // the name, or the error
    bool ok;
    bool directory = false;
  };
  // Links are refused whatever they point to. The missing "gone\xff" reports "Cannot read" and not
  // the encoding error, so existence is decided first. Messages show a bad byte as U+FFFD, and an
  // empty path has an empty name, which leaves the message ending in a space.
  const std::vector<Row> rows = {
      {d + "/small.txt", "small.txt", true},
      {d + "/folder", "folder", true, true},
      {d + "/folder/", "folder", true, true},
      {d + "/exact.bin", "exact.bin", true},
      {"/", "/", true, true},
      {d + "/over.bin", "over.bin is larger than 20 MB", false},
      {d + "/link", "link is not a file or folder", false},
      {d + "/folder-link", "folder-link is not a file or folder", false},
      {d + "/pipe", "pipe is not a file or folder", false},
      {"/dev/null", "null is not a file or folder", false},
      {d + "/missing", "Cannot read missing", false},
      {"", "Cannot read ", false},
      {d + "/caf\xe9.txt", "caf\xef\xbf\xbd.txt has a path that is not valid UTF-8", false},
      {d + "/d\xff", "d\xef\xbf\xbd has a path that is not valid UTF-8", false},
      {d + "/gone\xff", "Cannot read gone\xef\xbf\xbd", false},
  };
  for (const Row& r : rows) {
    const auto a = Attachment::from_path(r.path);
    ASSERT_EQ(a.has_value(), r.ok) << r.path << ": " << (a ? a->name : a.error());
    if (!r.ok) {
      EXPECT_EQ(a.error(), r.want);
      continue;
    }
    EXPECT_EQ(a->name, r.want);
    // The path is kept as given: "/folder/" keeps its slash although the name is "folder".
    EXPECT_EQ(a->path, r.path);
    EXPECT_EQ(a->directory, r.directory) << r.path;
    EXPECT_FALSE(a->stored.has_value());
  }
}

TEST(attachment_from_path, RefusesASocket) {
  k7_testing::ScratchDir dir("k7-attach");
  const fs::path path = dir / "s.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // Strictly less, so at least one byte of the zeroed `sun_path` remains after the name. The copy
  // below writes no terminator itself and relies on that.
  ASSERT_LT(p.size(), sizeof(addr.sun_path));
  p.copy(addr.sun_path, p.size());
  // Binding is what creates the socket's entry in the file system; without it the path would be
  // missing and give another error.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  // The result is taken first and the descriptor closed before it is asserted on, so a failure
  // below does not leave the socket open.
  const auto a = Attachment::from_path(p);
  ::close(fd);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "s.sock is not a file or folder");
}

}  // namespace
}  // namespace k7_composer
