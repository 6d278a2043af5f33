// The bounded log file: rotation, the bound on disk, private permissions.
#include "common/rotating_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/temp_dir.h"
#include "tests/read_all.h"

namespace pelutiko {

namespace {

namespace fs = std::filesystem;

// Reads the entry itself through lstat, without following a link, and returns its permission bits
// without the file type.
mode_t Mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(RotatingLog, RotatesAndKeepsOnlyTheNewestFiles) {
  TempDir dir;
  // The limit of three counts the current file too, so the highest suffix is .2. Neither folder
  // level exists yet; Open has to create both.
  auto log = RotatingLog::Open(dir / "state" / "pelutiko", "p.log", {.maxFileBytes = 100, .keptFiles = 3});
  ASSERT_TRUE(log.ok()) << log.reason();
  // 20 lines of 10 bytes (with the newline): ten to a file at most.
  for (int i = 0; i < 40; ++i) {
    char line[16];
    std::snprintf(line, sizeof(line), "line %04d", i);
    (*log)->Write(line);
  }
  const fs::path folder = dir / "state" / "pelutiko";
  size_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_LE(entry.file_size(), 100u) << entry.path();
    total += entry.file_size();
  }
  EXPECT_LE(total, 300u);
  EXPECT_FALSE(fs::exists(folder / "p.log.3"));
  EXPECT_EQ(ReadAll(folder / "p.log"),
            "line 0030\nline 0031\nline 0032\nline 0033\nline 0034\n"
            "line 0035\nline 0036\nline 0037\nline 0038\nline 0039\n");
  EXPECT_EQ(ReadAll(folder / "p.log.2").substr(0, 10), "line 0010\n");
}

TEST(RotatingLog, ReopeningAppendsAndCountsWhatIsThere) {
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    // The log goes out of scope at the end of each pass, so the second Open finds the file the
    // first one left.
    auto log = RotatingLog::Open(dir.path(), "p.log", {.maxFileBytes = 30, .keptFiles = 2});
    ASSERT_TRUE(log.ok()) << log.reason();
    (*log)->Write("0123456789abcd");  // 15 bytes
  }
  // Two lines of 15 bytes make exactly 30, which still fits: rotation waits for a line that would
  // go over the limit.
  EXPECT_EQ(ReadAll(dir / "p.log"), "0123456789abcd\n0123456789abcd\n");
  auto log = RotatingLog::Open(dir.path(), "p.log", {.maxFileBytes = 30, .keptFiles = 2});
  ASSERT_TRUE(log.ok());
  (*log)->Write("x");
  // With 30 bytes already there, "x" and its newline would make 32. A reopened log that counted
  // from zero would append here and not rotate.
  EXPECT_EQ(ReadAll(dir / "p.log"), "x\n");
  EXPECT_EQ(ReadAll(dir / "p.log.1"), "0123456789abcd\n0123456789abcd\n");
}

TEST(RotatingLog, OneLongLineIsCutToAFile) {
  TempDir dir;
  auto log = RotatingLog::Open(dir.path(), "p.log", {.maxFileBytes = 16, .keptFiles = 1});
  ASSERT_TRUE(log.ok());
  (*log)->Write(std::string(100, 'a'));
  // The newline counts towards the 16 bytes, leaving 15 characters, and the rest of the line is
  // dropped. Had it been carried on into new files, the one kept file would end up with the last
  // 10 characters.
  EXPECT_EQ(ReadAll(dir / "p.log"), std::string(15, 'a') + "\n");
}

TEST(RotatingLog, FolderAndFilesArePrivateEvenWhenTheyExistedOpen) {
  TempDir dir;
  const fs::path folder = dir / "pelutiko";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  std::ofstream(folder / "p.log") << "old\n";
  ::chmod((folder / "p.log").c_str(), 0644);
  // The 4 old bytes and the 9 new ones exceed 8, so the first write rotates, and the file that
  // began as 0644 is the one checked as p.log.1.
  auto log = RotatingLog::Open(folder, "p.log", {.maxFileBytes = 8, .keptFiles = 2});
  ASSERT_TRUE(log.ok()) << log.reason();
  (*log)->Write("new line");  // rotates: old goes to p.log.1
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(folder / "p.log"), 0600u);
  EXPECT_EQ(Mode(folder / "p.log.1"), 0600u);
}

TEST(RotatingLog, RefusesWhatItCannotUse) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  // The link's target does not exist, so an open that followed the link would create it; the last
  // check looks for that.
  fs::create_symlink(dir / "elsewhere", dir / "link.log");
  EXPECT_FALSE(RotatingLog::Open(dir / "file", "p.log").ok()) << "a file where the folder should be";
  EXPECT_FALSE(RotatingLog::Open(dir.path(), "link.log").ok()) << "a symbolic link as the log";
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace

}  // namespace pelutiko
