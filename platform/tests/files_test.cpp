/*
 * Checks the file functions against real files: capped reading, atomic writing through a temporary
 * name, renaming without replacing, and reading whole files or streams. The capped read_file
 * reports an error code, while the one without a cap gives nullopt on failure. Tests of writing
 * and renaming also look at the names and bytes left in the folder, since a failed call must leave
 * the old content in place and no temporary behind.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <filesystem>
#include <ios>
#include <sstream>
#include <streambuf>

namespace {

// A scratch folder named for these tests.
class Scratch : public k7_testing::ScratchDir {
 public:
  Scratch() : k7_testing::ScratchDir("k7-files") {}
};

using k7_testing::read_bytes;

// The stream is a temporary, so the file is flushed and closed before put returns and later calls
// see all its bytes.
void put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using Names = std::vector<std::string>;

TEST(PlatformFiles, ReadFileWithACap) {
  Scratch dir;
  put(dir / "ten", "0123456789");
  // The cap is inclusive: ten bytes pass with a cap of 10 and fail with 9, and no shortened text
  // is returned.
  EXPECT_EQ(platform::read_file(dir / "ten", 10).value(), "0123456789");
  EXPECT_EQ(platform::read_file(dir / "ten", 9).error(), std::errc::file_too_large);
  EXPECT_EQ(platform::read_file(dir / "missing", 10).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::read_file(dir / "missing" / "x", 10).error(), std::errc::no_such_file_or_directory);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(platform::read_file(dir / "folder", 10).error().message(), "Is a directory");
}

TEST(PlatformFiles, AtomicWriteReplacesWholeOrNotAtAll) {
  Scratch dir;
  const auto target = dir / "settings.json";
  const auto temp = dir / ".settings.tmp";
  put(target, "old");
  ASSERT_TRUE(platform::write_file_atomically(target, temp, "new").has_value());
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(dir.names(), Names{"settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The target ends with 0600 whatever mode `put` gave it, so the mode comes from the atomic write
  // and not from the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file at the temporary name fails the write and is gone afterwards.
  put(temp, "stale");
  EXPECT_EQ(platform::write_file_atomically(target, temp, "newer").error(), std::errc::file_exists);
  EXPECT_EQ(dir.names(), Names{"settings.json"});
  EXPECT_EQ(read_bytes(target), "new");

  // Given up before the commit: the target is untouched, the temporary gone.
  {
    // No commit is called, so leaving the scope has to clean up. The names checked inside it show
    // that the bytes go to the temporary while the target still exists beside it.
    auto file = platform::AtomicFile::create(target, temp);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("half").has_value());
    EXPECT_EQ(dir.names(), (Names{".settings.tmp", "settings.json"}));
  }
  EXPECT_EQ(dir.names(), Names{"settings.json"});
  EXPECT_EQ(read_bytes(target), "new");

  // A missing folder: nothing is created.
  EXPECT_EQ(platform::write_file_atomically(dir / "no" / "x", dir / "no" / ".x.tmp", "x").error(),
            std::errc::no_such_file_or_directory);
}

TEST(PlatformFiles, ReadsOnlyRegularFilesWithoutWaiting) {
  Scratch dir;
  // A FIFO with no writer would block open() and read(): it is refused at
  // once, as a device is.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {dir / "fifo", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& [path, text] : refused) {
    SCOPED_TRACE(path.string());
    // The cap of 1 << 20 leaves plenty of room, so the refusal comes from the kind of file and not
    // from its size. /dev/zero has no end and would otherwise run into the cap.
    const auto read = platform::read_file(path, 1 << 20);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), text);
    EXPECT_EQ(read.error(), platform::make_error_code(platform::FileError::NotRegular));
  }
  // A link to a regular file reads it.
  put(dir / "real", "bytes");
  std::filesystem::create_symlink("real", dir / "link");
  EXPECT_EQ(platform::read_file(dir / "link", 10).value(), "bytes");
}

TEST(PlatformFiles, AtomicWriteFollowsLinksAndRefusesWhatIsNotAFile) {
  Scratch dir;
  std::filesystem::create_directories(dir / "real");
  put(dir / "real" / "settings.json", "old");
  // Two links in a row, one of them relative to its own folder.
  std::filesystem::create_symlink("real/settings.json", dir / "hop.json");
  // link.json leads to hop.json by a full path, and hop.json to real/settings.json by a relative
  // one. The write must land in the last file, with both links kept as links.
  std::filesystem::create_symlink(dir / "hop.json", dir / "link.json");
  ASSERT_TRUE(platform::write_file_atomically(dir / "link.json", dir / ".link.tmp", "new").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "hop.json"));
  EXPECT_EQ(read_bytes(dir / "real" / "settings.json"), "new");
  // The temporary is gone from the folder of the link, and the next check shows that none was left
  // beside the real file either.
  EXPECT_EQ(dir.names(), (Names{"hop.json", "link.json", "real"}));
  EXPECT_EQ(k7_testing::names_in(dir / "real"), Names{"settings.json"});

  // A link to nothing yet: the file is made where it leads.
  std::filesystem::create_symlink("real/fresh.json", dir / "dangling.json");
  ASSERT_TRUE(platform::write_file_atomically(dir / "dangling.json", dir / ".d.tmp", "fresh").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(read_bytes(dir / "real" / "fresh.json"), "fresh");

  // What is not a regular file, there or at the end of a link, is refused
  // and stays as it was.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("fifo", dir / "to-fifo");
  std::filesystem::create_symlink("real", dir / "to-folder");
  // Two links that point at each other never reach a file, so following them has to stop with an
  // error instead of going round.
  std::filesystem::create_symlink("loop-b", dir / "loop-a");
  std::filesystem::create_symlink("loop-a", dir / "loop-b");
  const std::pair<const char*, std::string> refused[] = {
      {"fifo", "not a regular file"},
      {"to-fifo", "not a regular file"},
      {"real", "Is a directory"},
      {"to-folder", "Is a directory"},
      {"loop-a", "Too many levels of symbolic links"},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    const auto done = platform::write_file_atomically(dir / name, dir / ".x.tmp", "x");
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), text);
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "to-fifo"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "to-folder"));
  // The exact lists after all the refusals show that no `.x.tmp` was left and that nothing new
  // appeared in `real`.
  EXPECT_EQ(k7_testing::names_in(dir / "real"), (Names{"fresh.json", "settings.json"}));
  EXPECT_EQ(dir.names(), (Names{"dangling.json", "fifo", "hop.json", "link.json", "loop-a", "loop-b", "real",
                                "to-fifo", "to-folder"}));
}

TEST(PlatformFiles, RenameNeverReplaces) {
  Scratch dir;
  put(dir / "a", "A");
  put(dir / "b", "B");
  EXPECT_EQ(platform::rename_no_replace(dir / "a", dir / "b").error(), std::errc::file_exists);
  EXPECT_EQ(read_bytes(dir / "a"), "A");
  EXPECT_EQ(read_bytes(dir / "b"), "B");
  ASSERT_TRUE(platform::rename_no_replace(dir / "a", dir / "c").has_value());
  EXPECT_EQ(dir.names(), (Names{"b", "c"}));
  EXPECT_EQ(read_bytes(dir / "c"), "A");
  // The rename above moved `a` away, so the missing source is what fails here; the name `d` is
  // free.
  EXPECT_EQ(platform::rename_no_replace(dir / "a", dir / "d").error(), std::errc::no_such_file_or_directory);
}

}  // namespace

namespace {

// A stream buffer that hands out `prefix` and then fails the way a file
// buffer over a directory does.
class FailingBuffer : public std::streambuf {
 public:
  // setg has to use prefix_, since `prefix` has been moved from. The three pointers mark the
  // start, the next byte and the end; once the last byte is read, the stream calls underflow,
  // which throws.
  explicit FailingBuffer(std::string prefix) : prefix_(std::move(prefix)) {
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("read failed"); }

 private:
  std::string prefix_;
};

TEST(File, ReadsWholeFilesAndRefusesWhatCannotBeRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("k7-platform-file-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string big(200 * 1024, 'x');  // several buffers' worth
  // The content is 204800 bytes long, so index 70000 lies past the first 64 KiB. The last byte,
  // 0xff, equals -1 as a signed char, the usual value of EOF, and must still be read as data.
  big[70000] = '\0';
  big.back() = '\xff';
  const auto write = [&](const char* name, const std::string& text) {
    const auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  // nullopt in `want` means the read must fail. An empty file gives an empty string instead, so
  // the two results stay distinct.
  struct Row {
    std::string path;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {write("big", big), big},
      {write("empty", ""), std::string()},
      {write("line", "a\r\n"), std::string("a\r\n")},
      {(dir / "missing").string(), std::nullopt},
      {dir.string(), std::nullopt},  // a directory opens, but reading it fails
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(platform::read_file(r.path), r.want);
  }
  std::filesystem::remove_all(dir);
}

TEST(File, StreamsReadToTheEndOrFail) {
  std::istringstream text("one\ntwo");
  EXPECT_EQ(platform::read_stream(text), std::string("one\ntwo"));
  std::istringstream empty("");
  EXPECT_EQ(platform::read_stream(empty), std::string());

  // "half" is handed out before the throw, so nullopt shows that bytes already read are dropped on
  // failure.
  FailingBuffer failing("half");
  std::istream broken(&failing);
  EXPECT_EQ(platform::read_stream(broken), std::nullopt);
  EXPECT_TRUE(broken.bad());
}

}  // namespace
