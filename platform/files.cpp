// Linux implementation of platform/files.hpp.
#include "platform/files.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <istream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

int sys_open(const char* path, int flags, unsigned mode) { return ::open(path, flags, static_cast<mode_t>(mode)); }
long sys_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
int sys_openat(int dir_fd, const char* name, int flags, unsigned mode) {
  return ::openat(dir_fd, name, flags, static_cast<mode_t>(mode));
}
long sys_read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
long sys_copy_file_range(int from_fd, int to_fd, std::size_t size) {
  return ::copy_file_range(from_fd, nullptr, to_fd, nullptr, size, 0);
}
int sys_fchmod(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
int sys_unlink(const char* path) { return ::unlink(path); }

// Closes `fd` on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

const FileCalls& FileCalls::system() {
  static const FileCalls calls{sys_open,   sys_write, sys_fsync,           sys_close,  sys_rename,
                               sys_openat, sys_read,  sys_copy_file_range, sys_fchmod, sys_unlink};
  return calls;
}

namespace {

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform.files"; }
  std::string message(int value) const override {
    switch (static_cast<FileError>(value)) {
      case FileError::NotRegular: return "not a regular file";
    }
    return "unknown file error";
  }
};

// `regular_only`: the settings files. Opening does not wait (a FIFO with no
// writer would block open() and then read()), and anything but a regular
// file or a directory (which fails with EISDIR, as reading it would) is
// refused. Otherwise (the command-line programs) a pipe is read to its end.
std::expected<std::string, std::error_code> read_file_capped(const std::filesystem::path& path,
                                                            std::size_t max_bytes, bool regular_only) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0))};
  if (file.fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(last_error());
  if (regular_only && S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (regular_only && !S_ISREG(st.st_mode)) return std::unexpected(make_error_code(FileError::NotRegular));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    // A file that grows while it is read (or has no size, like a pipe) is
    // still held to the cap.
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

std::error_code make_error_code(FileError e) {
  static const FileErrorCategory category;
  return {static_cast<int>(e), category};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_file_capped(path, max_bytes, true);
}

std::optional<std::string> read_file(const std::string& path) {
  auto bytes = read_file_capped(path, static_cast<std::size_t>(-1), false);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_stream(std::istream& in) {
  // istream::read turns a failing stream buffer (a read(2) error, which the
  // file buffer throws as std::ios_base::failure) into badbit.
  std::string text;
  std::array<char, 64 * 1024> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad() || !in.eof()) return std::nullopt;
  return text;
}

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, const FileCalls& calls)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), calls_(&calls) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      done_(std::exchange(other.done_, true)),
      calls_(other.calls_) {}

AtomicFile::~AtomicFile() { discard(); }

namespace {

// Where a save to `target` lands: the target itself, or, when it is a
// symbolic link, the path the chain of links leads to (which need not exist
// yet). Fails with ELOOP on a chain of more than 40 links, and with
// FileError::NotRegular (EISDIR for a folder) when what is there is not a
// regular file.
std::expected<std::filesystem::path, std::error_code> save_destination(std::filesystem::path target) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return target;  // a new file (a missing folder fails later)
      return std::unexpected(last_error());
    }
    if (S_ISREG(st.st_mode)) return target;
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISLNK(st.st_mode)) return std::unexpected(make_error_code(FileError::NotRegular));
    if (hops == 40) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) return std::unexpected(ec);
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

}  // namespace

std::expected<AtomicFile, std::error_code> AtomicFile::create(std::filesystem::path target,
                                                              std::filesystem::path temp, const FileCalls& calls) {
  // A link is followed: the file it leads to is replaced in its own folder
  // (so the link stays a link), with the temporary file beside it.
  auto destination = save_destination(target);
  if (!destination) return std::unexpected(destination.error());
  if (*destination != target) {
    temp = destination->parent_path() / temp.filename();
    target = std::move(*destination);
  }
  // Create-new: an existing file of that name (left by a killed process, or
  // anything else) is never written through.
  const int fd = calls.open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const auto error = last_error();
    // Like every other failure, this one deletes the temporary path: when the
    // name was taken (a file left by a killed process), the next try with
    // the same name then succeeds.
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return AtomicFile(std::move(target), std::move(temp), fd, calls);
}

std::expected<void, std::error_code> AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = calls_->write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      discard();
      return std::unexpected(error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> AtomicFile::flush() {
  if (calls_->fsync(fd_) != 0) {
    const auto error = last_error();
    discard();
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, std::error_code> AtomicFile::commit() {
  const int fd = std::exchange(fd_, -1);
  if (calls_->close(fd) != 0) {
    const auto error = last_error();
    discard();
    return std::unexpected(error);
  }
  if (calls_->rename(temp_.c_str(), target_.c_str()) != 0) {
    const auto error = last_error();
    discard();
    return std::unexpected(error);
  }
  done_ = true;
  return {};
}

void AtomicFile::discard() noexcept {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  ::unlink(temp_.c_str());  // a failure to delete is ignored
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           const std::filesystem::path& temp, std::string_view bytes,
                                                           const FileCalls& calls) {
  auto file = AtomicFile::create(target, temp, calls);
  if (!file) return std::unexpected(file.error());
  if (auto r = file->write(bytes); !r) return r;
  if (auto r = file->flush(); !r) return r;
  return file->commit();
}

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const auto error = last_error();
  if (error != std::errc::invalid_argument && error != std::errc::function_not_supported) {
    return std::unexpected(error);
  }
  // A file system without the no-replace rename: a hard link fails on an
  // existing name just the same, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  if (::unlink(from.c_str()) != 0) {
    const auto unlink_error = last_error();
    ::unlink(to.c_str());
    return std::unexpected(unlink_error);
  }
  return {};
}

}  // namespace platform
