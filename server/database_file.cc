/*
 * Walks the path from its first component down and creates missing folders, then creates the file
 * exclusively, then passes the file and its three SQLite side files through one check that
 * inspects and tightens an open descriptor. The order matters: the file needs its folders, and the
 * check on the main file fails if that file is missing. The first failure is returned at once with
 * its reason, and whatever was made before it stays in place.
 */
#include "server/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "server/log_text.h"

namespace pelutiko {
namespace {

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", unsigned(mode & 07777));
  return text;
}

// Makes the existing file at `path` 0600 if it is more open; refuses anything but a regular file.
// `required`: whether a missing file is a fault.
Status MakePrivate(const std::string& path, bool required) {
  // O_NOFOLLOW makes a link in the last component fail with ELOOP, and O_NONBLOCK keeps the open
  // from hanging on a FIFO. Type and mode are then read and changed through this descriptor, so a
  // file swapped in under the same name between the two steps is not touched.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT && !required) return {};
    if (errno == ELOOP) return Fail(path + " is a symbolic link; name the database file itself");
    return Fail("cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  Status status;
  if (::fstat(fd, &info) != 0) {
    status = Fail("cannot examine " + path + ": " + std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    status = Fail(path + " is not a regular file");
  } else if ((info.st_mode & 07177) != 0) {
    // The mask only takes bits away: 0644 becomes 0600, while 0400 passes the test above and stays
    // 0400.
    if (::fchmod(fd, info.st_mode & 0600) != 0) {
      status = Fail("cannot make " + path + " private (it is " + Octal(info.st_mode) +
                    "): " + std::strerror(errno));
    } else {
      LogLine("made " + EscapeForLog(path) + " readable by its owner only (it was " + Octal(info.st_mode) +
              ", now " + Octal(info.st_mode & 0600) + ")");
    }
  }
  ::close(fd);
  return status;
}

}  // namespace

Status PrepareDatabaseFile(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(path).parent_path();
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    // Folders that already exist, "/" included, give EEXIST and keep their mode. A bare file name
    // has no folder part, so the loop does not run.
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // Exactly 0700, whatever the umask took away.
      if (::chmod(partial.c_str(), 0700) != 0) {
        return Fail("cannot set the mode of " + partial.string() + ": " + std::strerror(errno));
      }
      LogLine("made the folder " + EscapeForLog(partial.string()) + " (0700)");
    } else if (errno != EEXIST) {
      return Fail("cannot create the folder " + partial.string() + ": " + std::strerror(errno));
    }
  }
  // O_EXCL joins the test for existence and the creation in one step; whatever already has the
  // name gives EEXIST and is left for MakePrivate to judge.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return Fail("cannot create " + path + ": " + std::strerror(errno));
  }
  if (Status status = MakePrivate(path, true); !status) return status;
  // The journals hold copies of the accounts' pages while SQLite writes.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (Status status = MakePrivate(path + suffix, false); !status) return status;
  }
  return {};
}

}  // namespace pelutiko
