// The machine identifier: the label of the file system that holds the root,
// found through a /dev/disk/by-label style folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "account/machine_id.h"
#include "account/md5.h"
#include "common/gbk.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

TEST(MachineIdTest, LabelOfTheDeviceThatHoldsTheRoot) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("machine_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "by-label");
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // A block device node with the number of the file system the folder is on.
  if (mknod((folder / "disk").c_str(), S_IFBLK | 0600, info.st_dev) != 0) {
    fs::remove_all(folder);
    GTEST_SKIP() << "cannot make device nodes here";
  }
  ASSERT_EQ(
      mknod((folder / "other").c_str(), S_IFBLK | 0600, makedev(major(info.st_dev) + 1, minor(info.st_dev))),
      0);
  fs::create_symlink(folder / "other", folder / "by-label" / "Other");
  fs::create_symlink(folder / "disk", folder / "by-label" / "Tiko\\x20\\xe7\\xb3\\xbb\\xe7\\xbb\\x9f");
  EXPECT_EQ(SystemVolumeLabel(folder.string(), (folder / "by-label").string()), "Tiko 系统");
  EXPECT_EQ(MachineDigest("Tiko 系统"), Md5Hex(*Utf8ToGbk("Tiko 系统")));

  fs::remove(folder / "by-label" / "Tiko\\x20\\xe7\\xb3\\xbb\\xe7\\xbb\\x9f");
  EXPECT_EQ(SystemVolumeLabel(folder.string(), (folder / "by-label").string()), "");
  EXPECT_EQ(SystemVolumeLabel(folder.string(), (folder / "missing").string()), "");
  EXPECT_EQ(MachineDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pelutiko
