/*
 * Appends lines to one open file and counts its bytes in memory, so that Write can tell without
 * asking the system when the next line would pass the limit. Open prepares the private folder and
 * takes the starting count from the existing file; Write calls Rotate before a line that does not
 * fit. One mutex covers the descriptor and the count.
 */
#include "common/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/guarded_file.h"

namespace pelutiko {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

// Opens for appending, never through a symbolic link, and makes the file private even when it
// existed before with wider permissions.
int OpenPrivate(const std::filesystem::path& path) {
  return OpenPrivateFile(path.string(), O_WRONLY | O_APPEND);
}

std::filesystem::path Numbered(const std::filesystem::path& path, int number) {
  return number == 0 ? path : std::filesystem::path(path.string() + "." + std::to_string(number));
}

}  // namespace

Result<std::unique_ptr<RotatingLog>> RotatingLog::Open(const std::filesystem::path& folder,
                                                       const std::string& name, RotatingLogLimits limits) {
  // Two bytes are the least that hold one character and its newline.
  if (limits.maxFileBytes < 2 || limits.keptFiles < 1) return Fail("log limits too small");
  if (const Status made = MakePrivateFolder(folder.string()); !made) {
    return Fail(folder.string() + ": the log folder: " + made.reason());
  }
  std::filesystem::path path = folder / name;
  const int fd = OpenPrivate(path);
  if (fd < 0) return Fail(path.string() + ": cannot open the log (" + ErrnoText() + ")");
  struct stat file {};
  const size_t size = ::fstat(fd, &file) == 0 ? static_cast<size_t>(file.st_size) : 0;
  return std::unique_ptr<RotatingLog>(new RotatingLog(std::move(path), limits, fd, size));
}

RotatingLog::~RotatingLog() {
  if (fd_ >= 0) ::close(fd_);
}

void RotatingLog::Write(std::string_view line) {
  // One byte is left for the newline, so even the longest line fits a file of its own.
  std::string text(line.substr(0, limits_.maxFileBytes - 1));
  text += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  // With a limit of 100 and 90 bytes written, a text of 10 still fits and one of 11 rotates first.
  // An empty file is not rotated.
  if (size_ > 0 && size_ + text.size() > limits_.maxFileBytes) Rotate();
  if (fd_ < 0) return;
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a full disk loses log lines, nothing else
    data += written;
    left -= static_cast<size_t>(written);
    size_ += static_cast<size_t>(written);
  }
}

// The caller holds mutex_.
void RotatingLog::Rotate() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ignored;
  std::filesystem::remove(Numbered(path_, limits_.keptFiles - 1), ignored);
  // Goes from the oldest down, so that no rename lands on a file still to be moved. With three
  // kept files, NAME.2 is removed, NAME.1 becomes NAME.2 and NAME becomes NAME.1; with one, the
  // current file is simply removed.
  for (int number = limits_.keptFiles - 2; number >= 0; --number) {
    std::filesystem::rename(Numbered(path_, number), Numbered(path_, number + 1), ignored);
  }
  fd_ = OpenPrivate(path_);
  size_ = 0;
}

}  // namespace pelutiko
