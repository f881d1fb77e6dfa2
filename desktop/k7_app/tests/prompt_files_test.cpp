// The prompt's file list over a temporary project: mentions (punctuation,
// links, refused tokens that are never looked up, repeats, folders, UTF-16
// positions), attachments after them without duplicates, the long-path
// project form, and attachments read back from a sent message.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/prompt_files.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

struct Project {
  Project() {
    dir = scratch_dir();
    fs::create_directories(dir / "src");
    write_file(dir / "src" / "main.rs", "fn main() {}");
    write_file(dir / "notes.md", "x");
    write_file(dir / "😀.txt", "x");
    fs::create_symlink(dir / "missing-target", dir / "dangling");
  }
  std::string root() const { return dir.string(); }
  fs::path dir;
};

// A look-up that records every path asked and answers from a set.
struct RecordingLookup {
  std::vector<std::string> asked;
  std::vector<std::string> present;
  PathLookup fn() {
    return [this](const std::string& p) {
      asked.push_back(p);
      return std::find(present.begin(), present.end(), p) != present.end();
    };
  }
};

struct Expect {
  std::string path;
  std::string name;
  std::string text;
  std::uint64_t start, end;
};

void expect_mentions(const std::vector<k7_engine::PromptFile>& files, const std::vector<Expect>& want) {
  ASSERT_EQ(files.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].path, want[i].path);
    EXPECT_EQ(files[i].name, want[i].name);
    ASSERT_TRUE(files[i].mention);
    EXPECT_EQ(files[i].mention->text, want[i].text);
    EXPECT_EQ(files[i].mention->start, want[i].start);
    EXPECT_EQ(files[i].mention->end, want[i].end);
    EXPECT_FALSE(files[i].stored_value);
  }
}

TEST(PromptFiles, MentionsOfTheProjectWithTheirPositions) {
  Project p;
  const std::string r = p.root();
  // Trailing punctuation is not part of the path; "@" alone and "@," are no
  // mentions; a missing path is none; a dangling link is one (the link
  // itself exists); a folder keeps its "/" in the text but not in the name.
  const std::string text = "see @src/main.rs, and @ or @,; then @nope.txt @dangling @src/ ok";
  expect_mentions(build_prompt_files(text, r, {}),
                  {{r + "/src/main.rs", "main.rs", "@src/main.rs", 4, 16},
                   {r + "/dangling", "dangling", "@dangling", 46, 55},
                   {r + "/src/", "src", "@src/", 56, 61}});
}

TEST(PromptFiles, PositionsCountUtf16UnitsAndSplitAtUnicodeWhiteSpace) {
  Project p;
  const std::string r = p.root();
  // "😀" takes two units; U+3000 (ideographic space) and U+00A0 split.
  const std::string text = "😀 @😀.txt\u3000@notes.md.\u00A0x";
  expect_mentions(build_prompt_files(text, r, {}),
                  {{r + "/😀.txt", "😀.txt", "@😀.txt", 3, 10}, {r + "/notes.md", "notes.md", "@notes.md", 11, 20}});
}

TEST(PromptFiles, TokensOutsideTheProjectAreNeverLookedUp) {
  RecordingLookup fs_seam;
  fs_seam.present = {"/p/ok"};
  const std::string nul_token = std::string("@a") + '\0' + "b";
  const std::vector<std::string> refused = {"@../x",   "@a/../../x",  "@/etc/hosts", "@C:\\x",     "@c:x",
                                            "@\\\\srv\\x", "@\\\\?\\C:\\x", "@\\x",      "@a\\..\\b", nul_token,
                                            "@a\x7F",  "@a\xC2\x80" "b"};
  for (const std::string& token : refused) {
    SCOPED_TRACE(token);
    EXPECT_TRUE(build_prompt_files(token + " @ok", "/p", {}, fs_seam.fn()).size() == 1);
  }
  // Only the allowed token was ever asked about.
  EXPECT_EQ(fs_seam.asked, std::vector<std::string>(refused.size(), "/p/ok"));
  // A token that is not UTF-8 makes no valid path: not looked up either.
  fs_seam.asked.clear();
  EXPECT_TRUE(build_prompt_files("@a\xFF", "/p", {}, fs_seam.fn()).empty());
  EXPECT_TRUE(fs_seam.asked.empty());
  // ".." inside a name is fine.
  EXPECT_TRUE(mention_path_allowed("a..b/c.."));
}

// A link out of the project is no project file, whether the mention names
// the link or a path through it; links that stay inside are followed. The
// same rule as the file opener's.
TEST(PromptFiles, LinksLeadingOutOfTheProjectAreNoMentions) {
  Project p;
  const std::string r = p.root();
  const fs::path outside = p.dir.string() + "-outside";
  fs::create_directories(outside);
  write_file(outside / "secret.txt", "x");
  fs::create_symlink(outside / "secret.txt", p.dir / "secret-link");
  fs::create_symlink(outside, p.dir / "outside-link");
  fs::create_symlink("src/main.rs", p.dir / "main-link");
  fs::create_symlink(p.dir / "src", p.dir / "src-link");
  const std::string text = "@secret-link @outside-link/secret.txt @outside-link @main-link @src-link/main.rs";
  expect_mentions(build_prompt_files(text, r, {}),
                  {{r + "/main-link", "main-link", "@main-link", 52, 62},
                   {r + "/src-link/main.rs", "main.rs", "@src-link/main.rs", 63, 80}});
  for (const char* link : {"secret-link", "outside-link/secret.txt", "outside-link"})
    EXPECT_FALSE(resolve_in_project(r, link)) << link;
  EXPECT_EQ(resolve_in_project(r, "main-link"), r + "/src/main.rs");
  fs::remove_all(outside);
}

TEST(PromptFiles, RepeatsAndAttachmentsGiveOneEntryEach) {
  Project p;
  const std::string r = p.root();
  std::vector<Attachment> attached = {
      {r + "/notes.md", "notes.md", std::nullopt, false},  // also mentioned: the mention's entry stays
      {"/elsewhere/a.png", "a.png", std::nullopt, false},
      {"/elsewhere/a.png", "a.png again", std::nullopt, false},
  };
  const auto files = build_prompt_files("@notes.md @notes.md, @src/main.rs", r, attached);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, r + "/notes.md");
  EXPECT_EQ(files[0].mention->start, 0u);
  EXPECT_EQ(files[1].path, r + "/src/main.rs");
  EXPECT_EQ(files[2].path, "/elsewhere/a.png");
  EXPECT_EQ(files[2].name, "a.png");
  EXPECT_FALSE(files[2].mention);
  EXPECT_EQ(attachment_paths(attached), (std::vector<std::string>{r + "/notes.md", "/elsewhere/a.png", "/elsewhere/a.png"}));
}

TEST(PromptFiles, LongPathProjectSendsPlainDriveUris) {
  RecordingLookup seam;
  seam.present = {"C:\\x/src/a.rs"};
  std::vector<Attachment> attached = {{"C:\\x\\src\\a.rs", "a.rs", std::nullopt, false}};
  const auto files = build_prompt_files("@src/a.rs", "\\\\?\\C:\\x", attached, seam.fn());
  // The prefix is gone before the join: the mention and the attachment are
  // the same file and one URI.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "C:\\x/src/a.rs");
  EXPECT_EQ(k7_engine::path_to_file_uri(files[0].path), "file:///C:/x/src/a.rs");
  // The UNC long form stays whole (its URI is the Foundation's to decide).
  seam.present = {"\\\\?\\UNC\\srv\\x/a"};
  EXPECT_EQ(build_prompt_files("@a", "\\\\?\\UNC\\srv\\x", {}, seam.fn()).size(), 1u);
}

TEST(PromptFiles, AnyBytesGiveAListOrNothing) {
  Project p;
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919) & 0xFF);
  noise += " @ @@ @. @src/main.rs";
  const auto files = build_prompt_files(noise, p.root(), {});
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back().name, "main.rs");
  EXPECT_EQ(files.back().mention->end - files.back().mention->start, 12u);
}

TEST(PromptFiles, AttachmentFromASentMessageFile) {
  auto files = k7_json::parse_json(R"([
    {"uri":"data:;base64,","source":{"uri":"file:///p/a.txt"},"name":"a.txt"},
    {"uri":"file:///p/dir","mime":"application/x-directory"},
    {"mime":"text/plain"}])");
  ASSERT_TRUE(files);
  const auto decoded = k7_engine::decode_attachments(*files);
  ASSERT_EQ(decoded.size(), 3u);
  const Attachment a = attachment_from_message_file(decoded[0], "a.txt");
  EXPECT_EQ(a.path, "file:///p/a.txt");
  EXPECT_EQ(a.name, "a.txt");
  ASSERT_TRUE(a.stored);
  EXPECT_EQ(k7_json::JsonRef(*a.stored), k7_json::JsonRef(decoded[0].entry));
  EXPECT_FALSE(a.directory);
  const Attachment d = attachment_from_message_file(decoded[1], "dir");
  EXPECT_EQ(d.path, "file:///p/dir");
  EXPECT_TRUE(d.directory);
  // No text URI anywhere: the data URI the decoder made.
  EXPECT_EQ(attachment_from_message_file(decoded[2], "x").path, "data:text/plain;base64,");
  // A stored file goes back as it was, and is known by its URI.
  const auto sent = build_prompt_files("hi", "/p", {a});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(k7_json::JsonRef(k7_engine::prompt_file_json(sent[0])), k7_json::JsonRef(decoded[0].entry));
}

}  // namespace
}  // namespace k7_app
