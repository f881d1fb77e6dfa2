/*
 * Checks reading whole files by path and whole streams, where a failure gives nullopt rather than
 * part of the content. Real files in a folder named by the process id cover the paths; a stream
 * buffer that throws after its first bytes covers a failure in mid-read.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>

#include <unistd.h>

namespace {

// A stream buffer that hands out `prefix` and then fails the way a file
// buffer over a directory does.
class FailingBuffer : public std::streambuf {
 public:
  // The read pointers go into the member prefix_, not into the argument, which is gone once the
  // constructor returns.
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
  // A zero byte inside and 0xff at the end check that neither is taken for the end of the content.
  big[70000] = '\0';
  big.back() = '\xff';
  const auto write = [&](const char* name, const std::string& text) {
    const auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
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

  FailingBuffer failing("half");
  std::istream broken(&failing);
  EXPECT_EQ(platform::read_stream(broken), std::nullopt);
  // istream turns the exception from underflow into badbit, which tells this failure from a plain
  // end of input.
  EXPECT_TRUE(broken.bad());
}

}  // namespace
