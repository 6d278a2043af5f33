/*
 * Reads a whole regular file into memory within a size limit. The type and size are checked on the
 * open descriptor, so they describe the very file that is read, and problems are gathered in one
 * string so that each path after a successful open reaches the same close.
 */
#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelutiko {

Result<std::string> ReadTextInput(const std::string& path, uint64_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(path + ": " + std::strerror(errno));
  struct stat info {};
  std::string text;
  std::string problem;
  if (::fstat(fd, &info) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    problem =
        "too large (" + std::to_string(info.st_size) + " bytes, at most " + std::to_string(maxBytes) + ")";
  } else {
    // The file may grow while it is read: never beyond the limit.
    text.resize(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    while (problem.empty()) {
      // A full buffer does not prove the end of the file, so room is added and read again. With a
      // limit of 100 the buffer grows to at most 101 bytes: a file of exactly 100 then reads 0 and
      // is accepted, while a 101st byte shows it is too large.
      if (filled == text.size()) {
        if (text.size() > maxBytes) {
          problem = "too large (more than " + std::to_string(maxBytes) + " bytes)";
          break;
        }
        text.resize(std::min<uint64_t>(maxBytes + 1, text.size() + 65536));
      }
      const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        problem = std::strerror(errno);
        break;
      }
      filled += static_cast<size_t>(n);
    }
    text.resize(filled);
  }
  ::close(fd);
  if (!problem.empty()) return Fail(path + ": " + problem);
  return text;
}

}  // namespace pelutiko
