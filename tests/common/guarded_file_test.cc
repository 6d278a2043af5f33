// The private folders and files the log, the settings, the history and the program's own files
// live in: made private, never reached through a link.
#include "common/guarded_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, set-id and sticky bits. When lstat fails the test is marked
// failed but goes on, and the zeroed struct gives 0.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(MakePrivateFolderTest, MakesOrTightensAFolderAndRefusesAnythingElse) {
  const TempDir dir;
  struct Case {
    const char* name;
    // Puts the path into its starting state before MakePrivateFolder sees it; the first case
    // leaves it missing, parents included.
    std::function<void(const fs::path&)> before;
    bool ok;
  } cases[] = {
      {"missing/with/parents", [](const fs::path&) {}, true},
      {"open",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0755);
       },
       true},
      {"narrow",
       [](const fs::path& p) {
         // Mode 0500 lacks the owner's write bit, so removing the bits of group and others would
         // not be enough: the mode must be set to exactly 0700.
         fs::create_directory(p);
         ::chmod(p.c_str(), 0500);
       },
       true},
      // Guards against following a link: the link's target would be made 0700 and used.
      {"link",
       [&](const fs::path& p) {
         fs::create_directory(dir / "target");
         fs::create_directory_symlink(dir / "target", p);
       },
       false},
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    c.before(path);
    const Status made = MakePrivateFolder(path.string());
    EXPECT_EQ(made.ok(), c.ok) << c.name << ": " << made.reason();
    // The mode is checked for accepted paths alone, since a refused file or link has no promised
    // mode.
    if (c.ok) {
      EXPECT_EQ(ModeOf(path), 0700u) << c.name;
    }
  }
  EXPECT_EQ(ModeOf(dir / "target"), ModeOf(dir.path())) << "the link's target was changed";
}

TEST(OpenPrivateFileTest, CreatesOrTightensAFileAndRefusesALink) {
  const TempDir dir;
  const fs::path fresh = dir / "fresh";
  // The flags carry no O_CREAT, yet the file is missing: OpenPrivateFile itself has to create it,
  // with mode 0600.
  int fd = OpenPrivateFile(fresh.string(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(ModeOf(fresh), 0600u);

  const fs::path open = dir / "open";
  std::ofstream(open) << "kept";
  ::chmod(open.c_str(), 0644);
  fd = OpenPrivateFile(open.string(), O_RDWR);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(ModeOf(open), 0600u);
  // The four bytes of "kept" must survive, so an existing file is tightened without being
  // truncated.
  EXPECT_EQ(fs::file_size(open), 4u);

  const fs::path link = dir / "link";
  // The open above left the file at 0600, so it is loosened to 0644 again; otherwise a mode change
  // made through the link would not show.
  fs::create_symlink(open, link);
  ::chmod(open.c_str(), 0644);
  // A refusal is a negative value, so there is no descriptor to close here.
  EXPECT_LT(OpenPrivateFile(link.string(), O_RDWR), 0);
  EXPECT_EQ(ModeOf(open), 0644u) << "written through the link";
}

}  // namespace
}  // namespace pelutiko
