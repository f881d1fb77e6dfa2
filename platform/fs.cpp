// Linux implementation of platform/fs.hpp.
#include "platform/fs.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads errno, so it has to run right after the failing call; a cleanup call made in between could
// overwrite the value.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// One category for one error: message() ignores the value because nul_in_path_error() is the sole
// source of its codes.
class FsErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "k7-fs"; }
  std::string message(int) const override { return std::string(kNulInPath); }
};

bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Shared by the path lookups and OpenFile::info(), so both report alike. A link shows up as
// Symlink only when the stat buffer came from a call that did not follow it.
FileInfo info_from(const struct stat& st) {
  FileInfo i;
  i.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
           : S_ISDIR(st.st_mode) ? FileKind::Directory
           : S_ISLNK(st.st_mode) ? FileKind::Symlink
                                 : FileKind::Other;
  i.size = static_cast<std::uint64_t>(st.st_size);
  // Whole seconds are scaled, then the remainder added: 2 s and 5 ns give 2,000,000,005.
  i.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Drops the file type bits, which `kind` already carries: 0100644 becomes 0644.
  i.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  i.device = static_cast<std::uint64_t>(st.st_dev);
  i.inode = static_cast<std::uint64_t>(st.st_ino);
  return i;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::error_code nul_in_path_error() {
  // A single static instance, because error codes compare their categories by address. The value
  // is 1 since a zero code would test as "no error".
  static const FsErrorCategory category;
  return std::error_code(1, category);
}

std::expected<std::vector<DirEntry>, std::error_code> list_directory(const std::filesystem::path& dir,
                                                                     const FileCalls& calls) {
  if (has_nul(dir)) return std::unexpected(nul_in_path_error());
  const int fd = calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  // On success the stream owns the descriptor, and closedir() closes both on every return below.
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
  if (!d) {
    // fdopendir() failed, so the descriptor is still ours to close. The error is taken first
    // because close() may change errno.
    const std::error_code e = last_error();
    calls.close(fd);
    return std::unexpected(e);
  }
  std::vector<DirEntry> out;
  for (;;) {
    // readdir() returns null both at the end and on an error; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return std::unexpected(last_error());
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      // Some file systems give no type. The lookup is relative to the open folder and does not
      // follow links, so a link to a folder stays a non-folder, as with DT_LNK. An entry deleted
      // meanwhile is skipped.
      struct stat st {};
      if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), is_dir});
  }
  return out;
}

std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path, bool follow_links) {
  if (has_nul(path)) return std::unexpected(nul_in_path_error());
  struct stat st {};
  const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::unexpected(last_error());
  return info_from(st);
}

std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) {
  if (has_nul(path)) return std::unexpected(nul_in_path_error());
  // Given a null buffer, realpath() allocates the result with malloc, hence std::free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  return std::filesystem::path(resolved.get());
}

std::expected<void, std::error_code> delete_file(const std::filesystem::path& path, const FileCalls& calls) {
  if (has_nul(path)) return std::unexpected(nul_in_path_error());
  // unlink() acts on the name itself: a symbolic link is removed and its target stays.
  if (calls.unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

// Closes the file held so far, dropping any close error, then takes over the descriptor and leaves
// `o` at -1 so that it is not closed twice. The self check keeps a self-move from closing the
// file.
OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    calls_ = o.calls_;
  }
  return *this;
}

std::expected<OpenFile, std::error_code> OpenFile::open_for_reading(const std::filesystem::path& path,
                                                                    const FileCalls& calls) {
  if (has_nul(path)) return std::unexpected(nul_in_path_error());
  // A final link fails with ELOOP. A folder still opens here, so a caller that needs a regular
  // file checks info(), which describes the very file opened.
  const int fd = calls.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return OpenFile(fd, calls);
}

std::expected<FileInfo, std::error_code> OpenFile::info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  return info_from(st);
}

// Both descriptors' positions advance as it goes. A failure midway leaves the bytes already copied
// in place; removing the partial file is the caller's part.
std::expected<void, std::error_code> OpenFile::copy_from(const OpenFile& from) {
  // copy_file_range in large steps; it stays in the kernel (and may share
  // blocks). EXDEV, ENOSYS and EINVAL before the first byte mean the file
  // systems cannot do it: copy through a buffer instead.
  bool copied_any = false;
  for (;;) {
    // The size is only an upper limit per call. Shorter counts are normal, and 0 marks the end of
    // `from`.
    const long n = calls_->copy_file_range(from.fd_, fd_, std::size_t{1} << 30);
    if (n == 0) return {};
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (!copied_any && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    return std::unexpected(last_error());
  }
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  for (;;) {
    const long n = calls_->read(from.fd_, buffer.get(), 1 << 20);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // write() may take less than asked: of 1000 bytes read, a first write of 600 leaves 400 to
    // send from offset 600.
    for (long done = 0; done < n;) {
      const long w = calls_->write(fd_, buffer.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      done += w;
    }
  }
}

std::expected<void, std::error_code> OpenFile::set_mode(std::uint32_t mode) {
  if (calls_->fchmod(fd_, mode & 07777) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> OpenFile::flush() {
  if (calls_->fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

// The descriptor is forgotten before the call, so a failed close is not repeated on a number that
// may already be reused. A second call succeeds without doing anything. The destructor drops the
// error, so call this directly to learn of it.
std::expected<void, std::error_code> OpenFile::close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (calls_->close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path, const FileCalls& calls) {
  if (has_nul(path)) return std::unexpected(nul_in_path_error());
  // O_DIRECTORY makes anything but a folder fail with ENOTDIR. A final link is followed here,
  // unlike in open_for_reading().
  const int fd = calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(OpenFile(fd, calls));
}

std::expected<OpenFile, std::error_code> Folder::create_exclusive(std::string_view name, std::uint32_t mode) const {
  if (has_nul(name)) return std::unexpected(nul_in_path_error());
  // These names would lead out of the folder or name the folder itself; with an absolute path
  // openat() would even ignore the folder's descriptor.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string n(name);
  // The process umask still applies: 0666 under umask 022 creates 0644. set_mode() on the result
  // is not subject to it.
  const int fd = file_.calls_->openat(file_.fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      mode & 07777);
  if (fd < 0) return std::unexpected(last_error());
  return OpenFile(fd, *file_.calls_);
}

void Folder::remove(std::string_view name) const {
  // Without this, "a\0b" would be cut at the NUL and delete the entry "a".
  if (has_nul(name)) return;
  const std::string n(name);
  ::unlinkat(file_.fd_, n.c_str(), 0);
}

// Compares whole components, so "/a/bc" is not under "/a/b". Nothing is resolved: a ".." counts as
// an ordinary component.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A root written "/a/b/" ends in an empty component, which would otherwise fail to match
    // "/a/b/c".
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace platform
