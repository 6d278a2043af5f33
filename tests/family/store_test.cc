// The per-user store: units saved whole or not at all, replaced only when asked, private folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "family/family_store.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

// A disk that fills up after `room` bytes.
class FillingWriter : public FileWriter {
 public:
  explicit FillingWriter(size_t room) : room_(room) {}
  std::error_code Write(const fs::path& path, std::span<const uint8_t> bytes) override {
    if (bytes.size() > room_) {
      RealFileWriter().Write(path, bytes.first(room_));
      room_ = 0;
      return {ENOSPC, std::generic_category()};
    }
    room_ -= bytes.size();
    return RealFileWriter().Write(path, bytes);
  }

 private:
  size_t room_;
};

FamilyUnitFiles Files(const std::string& name, char fill = 'a') {
  FamilyUnit unit{name, {{"cat", "猫", "cat"}}, {}};
  const std::string json = FamilyUnitJson(unit);
  return {{"unit.json", {json.begin(), json.end()}},
          {"unit.dll", std::vector<uint8_t>(1000, static_cast<uint8_t>(fill))},
          {"sounds/0.wav", std::vector<uint8_t>(500, static_cast<uint8_t>(fill))}};
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int Mode(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return static_cast<int>(info.st_mode & 0777);
}

TEST(FamilyStore, SavesListsAndReplacesUnits) {
  TempDir home;
  FamilyStore store(home / "pelutiko" / "units");
  const auto first = store.Save(Files("第一周"));
  const auto second = store.Save(Files("第二周"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(store.FindByName("第二周"), 2);
  EXPECT_EQ(store.FindByName("第三周"), 0);

  const auto replaced = store.Save(Files("第一周（新）", 'b'), 1);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, 1);
  const auto units = store.List();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].unit.name, "第一周（新）");
  EXPECT_EQ(units[1].unit.name, "第二周");
  EXPECT_EQ(Entries(store.Folder()), (std::vector<std::string>{"1", "2"}));  // nothing left behind

  // A removed unit's number is given to the next one.
  ASSERT_TRUE(store.Remove(1));
  EXPECT_EQ(*store.Save(Files("第三周")), 1);
}

TEST(FamilyStore, KeepsItsFoldersAndFilesPrivate) {
  TempDir home;
  FamilyStore store(home / "pelutiko" / "units");
  ASSERT_TRUE(store.Save(Files("第一周")));
  EXPECT_EQ(Mode(home / "pelutiko"), 0700);
  EXPECT_EQ(Mode(store.Folder()), 0700);
  EXPECT_EQ(Mode(store.UnitFolder(1)), 0700);
  EXPECT_EQ(Mode(store.UnitFolder(1) / "sounds"), 0700);
  EXPECT_EQ(Mode(store.UnitFolder(1) / "unit.json"), 0600);

  // A folder that already holds the store keeps its mode: a store in /tmp/units must not make
  // /tmp private to one user.
  TempDir shared;
  ::chmod(shared.path().c_str(), 01777);
  ASSERT_TRUE(FamilyStore(shared / "units").Save(Files("第一周")));
  EXPECT_EQ(Mode(shared / "units"), 0700);
  struct stat info {};
  ::stat(shared.path().c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 01777u);
}

TEST(FamilyStore, AFullDiskLosesNothing) {
  TempDir home;
  const fs::path folder = home / "pelutiko" / "units";
  ASSERT_TRUE(FamilyStore(folder).Save(Files("第一周")));
  // Room for part of the unit only, both for a new unit and for replacing the saved one.
  for (const int32_t replace : {0, 1}) {
    FillingWriter fullDisk(1200);
    FamilyStore store(folder, fullDisk);
    const auto saved = store.Save(Files("第二周", 'b'), replace);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.problem().message.find("磁盘满了"), std::string::npos) << saved.problem().message;
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"1"}));
    const auto units = store.List();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].unit.name, "第一周");
    EXPECT_EQ(fs::file_size(store.UnitFolder(1) / "unit.dll"), 1000u);
  }
}

TEST(FamilyStore, PassesOverFoldersThatAreNotUnits) {
  TempDir home;
  FamilyStore store(home.path());
  ASSERT_TRUE(store.Save(Files("第一周")));
  fs::create_directories(home / "7");         // no unit.json
  fs::create_directories(home / "x");         // not a number
  fs::create_directories(home / ".new-123");  // a save that was cut short
  fs::create_directories(home / "8");
  std::ofstream(home / "8" / "unit.json") << "{broken";
  const auto units = store.List();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].id, 1);
  EXPECT_FALSE(store.Find(7));
  EXPECT_FALSE(store.Find(0));
}

TEST(DefaultFamilyUnitsFolder, FollowsXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string before = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/tmp/family-data", 1);
  EXPECT_EQ(DefaultFamilyUnitsFolder(), fs::path("/tmp/family-data/pelutiko/units"));
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  setenv("HOME", "/home/parent", 1);
  EXPECT_EQ(DefaultFamilyUnitsFolder(), fs::path("/home/parent/.local/share/pelutiko/units"));
  if (saved)
    setenv("XDG_DATA_HOME", before.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace pelutiko
