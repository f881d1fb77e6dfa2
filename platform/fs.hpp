// File-system access for the files panel and its transfers: folder
// listings, metadata with and without following links, canonical paths,
// folder handles with exclusive creation relative to them, permission bits,
// flushing and deleting.
//
//   auto entries = platform::list_directory(dir);          // names as bytes
//   auto info = platform::file_info(path, /*follow_links=*/false);
//   auto folder = platform::Folder::open(canonical_dest);   // a handle
//   auto target = folder->create_exclusive("x.txt", 0644);  // EEXIST when taken
//
// Every path that holds a NUL byte is refused with kNulInPath ("path
// contains a NUL byte") before any system call: the system would stop
// reading the path there. Errors are std::error_code values; system errors
// are of the system category (their message() is strerror's text).
//
// Linux: opendir/readdir on an O_DIRECTORY descriptor (the directory flag
// from the entry's type, lstat only when the type is unknown), lstat/stat,
// realpath, openat(O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC), fchmod,
// copy_file_range (read/write when it is not supported), fsync, unlink.
// Windows (later): FindFirstFileExW, GetFileInformationByHandle, reparse tags,
// handle-relative CreateFileW(CREATE_NEW), FlushFileBuffers, DeleteFileW.
//
// The calls go through a platform::FileCalls table (platform/files.hpp), so
// that tests can make them fail (the sessions run as root: no permission
// error, full disk or failing flush can be met for real).
//
// Any thread; nothing keeps state between calls but the handles.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace platform {

// The error of a path that holds a NUL byte.
std::error_code nul_in_path_error();
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";

// One entry of a folder listing.
struct DirEntry {
  std::string name;     // the bytes the system gave, not checked as UTF-8
  bool is_dir = false;  // a real directory (a link to one is not)
};

// The entries of `dir` but "." and "..", in the order the system gives them.
// Entries whose type cannot be read are left out.
std::expected<std::vector<DirEntry>, std::error_code> list_directory(const std::filesystem::path& dir,
                                                                     const FileCalls& calls = FileCalls::system());

enum class FileKind : std::uint8_t { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write, nanoseconds since the epoch
  std::uint32_t mode = 0;        // permission bits (07777)
  std::uint64_t device = 0, inode = 0;
};

// Metadata of `path`, following a final link or not.
std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path, bool follow_links);

// The absolute path with every link, "." and ".." resolved; the file must exist.
std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path);

// Deletes a file (not a folder).
std::expected<void, std::error_code> delete_file(const std::filesystem::path& path,
                                                 const FileCalls& calls = FileCalls::system());

// An open file; closed when destroyed.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int fd, const FileCalls& calls) : fd_(fd), calls_(&calls) {}
  OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), calls_(o.calls_) {}
  OpenFile& operator=(OpenFile&& o) noexcept;
  ~OpenFile() { close(); }

  // Opens an existing file for reading without following a final link and
  // without blocking on a FIFO or device (O_NOFOLLOW|O_NONBLOCK).
  static std::expected<OpenFile, std::error_code> open_for_reading(const std::filesystem::path& path,
                                                                   const FileCalls& calls = FileCalls::system());

  int fd() const { return fd_; }
  std::expected<FileInfo, std::error_code> info() const;
  // Copies the rest of `from` into this file (copy_file_range, or read and
  // write where the file systems do not support it).
  std::expected<void, std::error_code> copy_from(const OpenFile& from);
  std::expected<void, std::error_code> set_mode(std::uint32_t mode);
  std::expected<void, std::error_code> flush();
  // Closes the file; the close's error (a late write error) when it fails.
  std::expected<void, std::error_code> close();

 private:
  friend class Folder;
  int fd_ = -1;
  const FileCalls* calls_ = nullptr;
};

// An open folder: names created through it land in that very folder, even
// when its path is changed (or replaced by a link) afterwards.
class Folder {
 public:
  static std::expected<Folder, std::error_code> open(const std::filesystem::path& path,
                                                     const FileCalls& calls = FileCalls::system());
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;

  std::expected<FileInfo, std::error_code> info() const { return file_.info(); }
  // Creates `name` (one component, no "/") in the folder as a new file for
  // writing with `mode`; EEXIST when any entry of that name exists (a
  // dangling link included), never following a link.
  std::expected<OpenFile, std::error_code> create_exclusive(std::string_view name, std::uint32_t mode) const;
  // Deletes `name` in the folder (for a target whose copy failed).
  void remove(std::string_view name) const;

 private:
  explicit Folder(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};

// Whether `path` lies under `root` (component-wise prefix; equal counts),
// both taken as they are (callers pass canonical paths).
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace platform
