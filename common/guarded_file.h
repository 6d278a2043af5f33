#pragma once
// The program's private folders and files (0700 and 0600, never through a symbolic link), and files
// in a folder that someone else may be able to tamper with (the user's settings folder), read and
// written without following links and without reading from anything but a plain file of bounded
// size. The functions on a folder descriptor work relative to it, so a folder swapped for a link
// after it was opened changes nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace pelutiko {

// Closes the descriptor it holds (negative: none) when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Makes `path` (and its missing parents) a folder only the user may enter: a missing one is made
// 0700; an existing one must be a folder (not a link) that the user owns, and is set to exactly
// 0700 when its mode differs. Fails, with the reason, otherwise.
Status MakePrivateFolder(const std::string& path);

// Opens `path` with `flags` (O_CREAT, O_NOFOLLOW and O_CLOEXEC are added), creating it 0600, and
// makes it 0600 even when it existed with a wider mode. -1, with errno set, when it cannot be
// opened (a link included) or made private.
int OpenPrivateFile(const std::string& path, int flags);

// The folder `path`, opened without following a link. With `create`, a missing folder (and its
// missing parents) is made first, the last one private (0700). Without `create`, a missing folder
// gives -1. Fails when the folder is a link or not a folder, or cannot be made or opened.
Result<int> OpenFolderNoFollow(const std::string& path, bool create);

// The bytes of the plain file `name` in `folder`; nothing when there is no such file. A file
// that is a link, a FIFO, a device, or larger than `maxBytes` is refused before it is opened,
// and checked again once it is open (the same file, still plain, still within the bound).
Result<std::optional<std::string>> ReadPlainFileIn(int folder, const std::string& name, int64_t maxBytes);

// Replaces `name` in `folder` whole: the text goes to a new private (0600) file under a random
// name in the same folder, which is synced and renamed over `name`, so no write goes through a
// link or leaves half a file. On failure the new file is removed and `name` is left as it was.
Status ReplaceFileIn(int folder, const std::string& name, const std::string& text);

}  // namespace pelutiko
