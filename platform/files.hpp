// Whole-file reading and atomic replacement of small settings files.
//
//   auto bytes = platform::read_file(path, 256 << 20);   // EFBIG over the cap
//   auto done = platform::write_file_atomically(path, temp, bytes);
//   if (!done) log(done.error().message());              // "No space left on device"
//
// The atomic writer never leaves a half-written target: it creates `temp`
// (which must lie in the target's folder) as a new file, owner-only (0600),
// writes the bytes, flushes them to the disk, closes the file and renames it
// over the target. On any failure it deletes `temp` (a failure to delete is
// ignored) and the target keeps its old content. A reader of the target sees
// either the old file or the new one, whatever moment the process is killed.
// A symbolic link at the target is followed: the file the links lead to is
// the one replaced, with `temp`'s name taken in that file's folder, so the
// link stays a link. A target that is (or leads to) anything but a regular
// file or nothing is refused before anything is created: EISDIR for a
// folder, FileError::NotRegular for a FIFO, a device or a socket.
// Platform: Linux open(O_CREAT|O_EXCL, 0600) / fsync / rename; Windows (later)
// CreateFileW(CREATE_NEW) / FlushFileBuffers / MoveFileExW(REPLACE_EXISTING |
// WRITE_THROUGH).
//
// Errors are std::error_code values of the system category, whose message()
// is the failing call's strerror text (e.g. "Permission denied"), or
// FileError values ("not a regular file").
//
// Any thread; nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Failures that have no errno of their own.
enum class FileError { NotRegular = 1 };
std::error_code make_error_code(FileError e);

// The whole file. Fails with the system's error (ENOENT when the file or a
// folder of its path does not exist, EISDIR for a directory, ...), and with
// EFBIG, before anything is read, when the file holds more than `max_bytes`.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The same without a cap, for the command-line programs and the fake peers,
// which report every failure (a directory, no read access, an I/O error in
// the middle) with one text: nothing when the file cannot be read to its end.
// A pipe (`<(command)`) is read to its end.
std::optional<std::string> read_file(const std::string& path);

// The rest of `in` up to its end, or nothing when a read fails on the way
// (for instance standard input redirected from a directory). Leaves `in` at
// its end or bad.
std::optional<std::string> read_stream(std::istream& in);

// The system calls the atomic writer makes. Tests replace some of them to
// provoke failures that a process running as root cannot otherwise meet (a
// full disk, a read-only folder). Each returns what the system call returns
// and sets errno the same way.
struct FileCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  long (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  // The calls of platform/fs.hpp beyond those above.
  int (*openat)(int dir_fd, const char* name, int flags, unsigned mode);
  long (*read)(int fd, void* data, std::size_t size);
  long (*copy_file_range)(int from_fd, int to_fd, std::size_t size);  // at both files' positions
  int (*fchmod)(int fd, unsigned mode);
  int (*unlink)(const char* path);

  // The real calls.
  static const FileCalls& system();
};

// One atomic replacement in its steps, so that callers (and benchmarks) can
// see each of them. Destroying it before commit() succeeded closes and
// deletes the temporary file.
class AtomicFile {
 public:
  // Creates `temp` as a new owner-only file for writing; fails with EEXIST
  // when a file of that name exists. A failure deletes whatever is at `temp`
  // (so a file left there by a killed process is gone for the next try).
  static std::expected<AtomicFile, std::error_code> create(std::filesystem::path target, std::filesystem::path temp,
                                                           const FileCalls& calls = FileCalls::system());
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends the bytes (all of them, or fails).
  std::expected<void, std::error_code> write(std::string_view bytes);
  // Flushes the written data to the disk.
  std::expected<void, std::error_code> flush();
  // Closes the file and renames it over the target. After a failure the
  // temporary file is deleted at once.
  std::expected<void, std::error_code> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, const FileCalls& calls);
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool done_ = false;  // committed or discarded: nothing left to clean up
  const FileCalls* calls_;
};

// create, write, flush, commit.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           const std::filesystem::path& temp, std::string_view bytes,
                                                           const FileCalls& calls = FileCalls::system());

// Moves `from` to `to` in the same file system without ever replacing a file:
// fails with EEXIST when `to` exists.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

}  // namespace platform
