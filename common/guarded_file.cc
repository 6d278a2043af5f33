/*
 * Checks files and folders by what they really are, before and after opening them, and replaces
 * files by way of a temporary one. The path functions prepare a folder or open a file; the
 * descriptor of an opened folder then serves ReadPlainFileIn and ReplaceFileIn, which look names
 * up in that folder alone. Failures carry the text of errno, so it has to be read before another
 * system call can change it.
 */
#include "common/guarded_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pelutiko {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string TooLarge(int64_t maxBytes) {
  return "the file is larger than " + std::to_string(maxBytes) + " bytes";
}

// A name no other writer guesses: 64 random bits in base 36.
std::string RandomSuffix() {
  // A failed or short getrandom falls back to the process id and the time. The caller creates its
  // file with O_EXCL, so a name already taken gives an error, not a shared file.
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value)
    value = uint64_t(::getpid()) ^ uint64_t(::time(nullptr));
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  // Runs at least once, so a value of 0 gives "0" and not an empty suffix; 35 gives "z" and 36
  // gives "10".
  do {
    text.insert(text.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return text;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status MakePrivateFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // An error from making the parents is not looked at, because mkdir then fails and reports it.
  // EEXIST passes here since the checks below decide whether what exists is acceptable; lstat is
  // used so that a link is seen as a link.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(Errno("cannot create the folder"));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Fail(Errno("cannot look at the folder"));
  if (!S_ISDIR(info.st_mode)) return Fail("not a folder (a link or a file)");
  if (info.st_uid != ::geteuid()) return Fail("the folder belongs to another user");
  // Exactly 0700, whatever the umask took away or someone added.
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    return Fail(Errno("cannot make the folder private"));
  return {};
}

int OpenPrivateFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    // close may set errno itself, and callers read errno to learn why the file could not be made
    // private.
    const int problem = errno;
    ::close(fd);
    errno = problem;
    return -1;
  }
  return fd;
}

Result<int> OpenFolderNoFollow(const std::string& path, bool create) {
  if (create) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(Errno("cannot create the folder"));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // This -1 is a successful result, so a caller has to test the descriptor as well as ok().
  if (fd < 0 && errno == ENOENT && !create) return -1;
  if (fd < 0)
    return Fail(Errno(errno == ELOOP || errno == ENOTDIR ? "the folder is not a plain folder"
                                                         : "cannot open the folder"));
  return fd;
}

Result<std::optional<std::string>> ReadPlainFileIn(int folder, const std::string& name, int64_t maxBytes) {
  struct stat before;
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(Errno("cannot look at the file"));
  }
  if (!S_ISREG(before.st_mode)) return Fail("the file is not a plain file (a link, a FIFO or a device)");
  if (before.st_size > maxBytes) return Fail(TooLarge(maxBytes));
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the name since the
  // check above.
  const FileDescriptor file(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return Fail(Errno("cannot open the file"));
  struct stat opened;
  // An inode number is unique only within its device, so both must match to show that this is the
  // file examined before.
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino ||
      opened.st_dev != before.st_dev) {
    return Fail("the file changed while it was opened");
  }
  std::string bytes;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errno("cannot read the file"));
    if (n == 0) break;
    bytes.append(buffer, size_t(n));
    // The file can grow after its size was checked, so the bound is applied to the bytes read; at
    // most one buffer beyond it is held.
    if (int64_t(bytes.size()) > maxBytes) return Fail(TooLarge(maxBytes));
  }
  return std::optional<std::string>(std::move(bytes));
}

Status ReplaceFileIn(int folder, const std::string& name, const std::string& text) {
  const std::string temporary = "." + name + "." + RandomSuffix();
  const FileDescriptor file(
      ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return Fail(Errno("cannot create a new file"));
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the text, and the loop goes on from there. Zero counts as
    // failure, so the loop cannot spin without progress.
    written = n > 0;
    if (written) done += size_t(n);
  }
  // The data is synced before the rename, so that after a crash the name does not stand for
  // contents that never reached the disk.
  if (!written || ::fsync(file.get()) != 0 ||
      ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const std::string reason = Errno("cannot write the new file");
    ::unlinkat(folder, temporary.c_str(), 0);
    return Fail(reason);
  }
  ::fsync(folder);
  return {};
}

}  // namespace pelutiko
