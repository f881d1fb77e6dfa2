// platform/fs: listings, metadata, handles, exclusive creation, the NUL
// refusal and the copy's fallback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "testing/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using k7_testing::ScratchDir;

// Checks the file layer through real files: a test that needs some builds them in its own scratch
// directory with std::filesystem or the k7_testing helpers, then looks at them through the
// platform calls. Calls that fail return an error value, which is compared with a std::errc code
// or the NUL error. The copy test also swaps one entry in a table of system calls, so that both
// ways of copying must give the same bytes.
TEST(platform_fs, ListingGivesNamesAndRealDirectories) {
  ScratchDir d("k7-fs-list");
  fs::create_directories(d / "sub");
  k7_testing::write_bytes(d / "f", "x");
  fs::create_directory_symlink(d / "sub", d / "link");
  auto entries = platform::list_directory(d.path());
  ASSERT_TRUE(entries);
  std::map<std::string, bool> seen;
  // is_dir describes the entry itself: "link" points at a directory and still gives false. The map
  // sorts by name, so the order of the listing does not matter.
  for (const auto& e : *entries) seen[e.name] = e.is_dir;
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"f", false}, {"link", false}, {"sub", true}}));
  EXPECT_EQ(platform::list_directory(d / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(platform_fs, NulInAPathIsRefusedBeforeAnyCall) {
  // The explicit length 8 keeps the NUL: six characters of "/tmp/a", the NUL and "b". Without it
  // the string would end at "/tmp/a".
  const fs::path bad = std::string("/tmp/a\0b", 8);
  EXPECT_EQ(platform::list_directory(bad).error().message(), "path contains a NUL byte");
  EXPECT_EQ(platform::file_info(bad, true).error(), platform::nul_in_path_error());
  EXPECT_EQ(platform::canonical_path(bad).error(), platform::nul_in_path_error());
  EXPECT_EQ(platform::delete_file(bad).error(), platform::nul_in_path_error());
  EXPECT_EQ(platform::Folder::open(bad).error(), platform::nul_in_path_error());
}

TEST(platform_fs, MetadataWithAndWithoutLinks) {
  ScratchDir d("k7-fs-info");
  k7_testing::write_bytes(d / "f", "abc");
  fs::create_symlink(d / "f", d / "l");
  EXPECT_EQ(platform::file_info(d / "l", false)->kind, platform::FileKind::Symlink);
  const auto followed = platform::file_info(d / "l", true);
  EXPECT_EQ(followed->kind, platform::FileKind::Regular);
  EXPECT_EQ(followed->size, 3u);
  EXPECT_EQ(platform::canonical_path(d / "l").value(), fs::canonical(d / "f"));
  EXPECT_TRUE(platform::path_is_under("/a/b/c", "/a/b"));
  EXPECT_TRUE(platform::path_is_under("/a/b", "/a/b/"));
  // Whole components are compared, so sharing the text "/a/b" is not enough. The line above shows
  // that a path counts as under itself and that a trailing slash changes nothing.
  EXPECT_FALSE(platform::path_is_under("/a/bc", "/a/b"));
  EXPECT_FALSE(platform::path_is_under("/a", "/a/b"));
}

long unsupported_copy(int, int, std::size_t) {
  // Fails as the system call would, with -1 and errno set, so copy_from has to deliver the bytes
  // another way.
  errno = EXDEV;
  return -1;
}

TEST(platform_fs, ExclusiveCreationAndCopyWithFallback) {
  ScratchDir d("k7-fs-create");
  k7_testing::write_bytes(d / "src", std::string(3 << 20, 'z'));
  fs::create_symlink(d / "nowhere", d / "dangling");
  platform::FileCalls calls = platform::FileCalls::system();
  calls.copy_file_range = unsupported_copy;
  for (const platform::FileCalls* c : {&platform::FileCalls::system(), static_cast<const platform::FileCalls*>(&calls)}) {
    const std::string name = c == &calls ? "copy-b" : "copy-a";
    auto folder = platform::Folder::open(d.path(), *c);
    ASSERT_TRUE(folder);
    auto in = platform::OpenFile::open_for_reading(d / "src", *c);
    ASSERT_TRUE(in);
    auto out = folder->create_exclusive(name, 0640);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->copy_from(*in));
    ASSERT_TRUE(out->flush());
    ASSERT_TRUE(out->close());
    EXPECT_EQ(k7_testing::read_bytes(d / name), std::string(3 << 20, 'z')) << name;
  }
  auto folder = platform::Folder::open(d.path());
  EXPECT_EQ(folder->create_exclusive("src", 0600).error(), std::errc::file_exists);
  // The link's own name is taken, though its target is missing. Following it would have created
  // "nowhere", which the next check rules out.
  EXPECT_EQ(folder->create_exclusive("dangling", 0600).error(), std::errc::file_exists) << "no link is followed";
  EXPECT_FALSE(fs::exists(d / "nowhere"));
  EXPECT_EQ(folder->create_exclusive("a/b", 0600).error(), std::errc::invalid_argument);
  // This is ELOOP, the answer to opening a link without following it; a followed dangling link
  // would give no_such_file_or_directory.
  EXPECT_EQ(platform::OpenFile::open_for_reading(d / "dangling").error(), std::errc::too_many_symbolic_link_levels);
}

TEST(platform_fs, WarningsReachOnlyAnInstalledSink) {
  platform::warn("k7_files", "nobody hears this");
  {
    platform::RecordingLogSink sink;
    platform::warn("k7_files", "one");
    platform::warn("k7_file_view", "two");
    EXPECT_EQ(sink.lines(), (std::vector<std::pair<std::string, std::string>>{{"k7_files", "one"}, {"k7_file_view", "two"}}));
  }
  platform::warn("k7_files", "dropped again");
}

}  // namespace
