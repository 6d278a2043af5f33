#pragma once
// A log file that never grows past a bound: when the current file would exceed its size, it
// becomes NAME.1 (NAME.1 becomes NAME.2 ...) and the oldest beyond the kept count is removed.
// The folder is private to the user (0700) and so is every file (0600). Lines may come from
// several threads.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pelutiko {

struct RotatingLogLimits {
  size_t maxFileBytes = 1024 * 1024;
  int keptFiles = 3;  // the current file and keptFiles - 1 older ones
};

class RotatingLog {
 public:
  // Creates the folder when missing (with its parents) and opens NAME in it for appending.
  static Result<std::unique_ptr<RotatingLog>> Open(const std::filesystem::path& folder,
                                                   const std::string& name, RotatingLogLimits limits = {});
  ~RotatingLog();
  RotatingLog(const RotatingLog&) = delete;
  RotatingLog& operator=(const RotatingLog&) = delete;

  // Appends one line (a newline is added; a line longer than a whole file is cut to fit).
  void Write(std::string_view line);

  const std::filesystem::path& path() const { return path_; }

 private:
  RotatingLog(std::filesystem::path path, RotatingLogLimits limits, int fd, size_t size)
      : path_(std::move(path)), limits_(limits), fd_(fd), size_(size) {}
  void Rotate();

  std::filesystem::path path_;
  RotatingLogLimits limits_;
  std::mutex mutex_;
  int fd_;
  size_t size_;
};

}  // namespace pelutiko
