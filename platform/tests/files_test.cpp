#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "k7-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

using Names = std::vector<std::string>;

TEST(PlatformFiles, ReadFileWithACap) {
  Scratch dir;
  put(dir / "ten", "0123456789");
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
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(dir.names(), Names{"settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file at the temporary name fails the write and is gone afterwards.
  put(temp, "stale");
  EXPECT_EQ(platform::write_file_atomically(target, temp, "newer").error(), std::errc::file_exists);
  EXPECT_EQ(dir.names(), Names{"settings.json"});
  EXPECT_EQ(contents(target), "new");

  // Given up before the commit: the target is untouched, the temporary gone.
  {
    auto file = platform::AtomicFile::create(target, temp);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("half").has_value());
    EXPECT_EQ(dir.names(), (Names{".settings.tmp", "settings.json"}));
  }
  EXPECT_EQ(dir.names(), Names{"settings.json"});
  EXPECT_EQ(contents(target), "new");

  // A missing folder: nothing is created.
  EXPECT_EQ(platform::write_file_atomically(dir / "no" / "x", dir / "no" / ".x.tmp", "x").error(),
            std::errc::no_such_file_or_directory);
}

TEST(PlatformFiles, RenameNeverReplaces) {
  Scratch dir;
  put(dir / "a", "A");
  put(dir / "b", "B");
  EXPECT_EQ(platform::rename_no_replace(dir / "a", dir / "b").error(), std::errc::file_exists);
  EXPECT_EQ(contents(dir / "a"), "A");
  EXPECT_EQ(contents(dir / "b"), "B");
  ASSERT_TRUE(platform::rename_no_replace(dir / "a", dir / "c").has_value());
  EXPECT_EQ(dir.names(), (Names{"b", "c"}));
  EXPECT_EQ(contents(dir / "c"), "A");
  EXPECT_EQ(platform::rename_no_replace(dir / "a", dir / "d").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
