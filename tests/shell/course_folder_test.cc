// Started outside a course, the program works in the course installed beside it.
#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>
#include <fstream>

#include "shell/course_folder.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void MakeCourse(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "Resource");
  std::ofstream(folder / "Resource" / "main.html") << "<html></html>";
}

TEST(CourseFolderTest, StaysInACourseElseMovesToTheInstalledOne) {
  TempDir dir;
  const auto bin = dir / "usr" / "bin";
  std::filesystem::create_directories(bin);
  const auto elsewhere = dir / "home";
  std::filesystem::create_directories(elsewhere);
  const auto ownCourse = dir / "my-course";
  MakeCourse(ownCourse);
  const QString before = QDir::currentPath();

  EXPECT_EQ(InstalledCourseFolder(Q(bin)), Q(dir / "usr" / "share" / "pelutiko"));
  // Nothing installed: the program stays where it was started (and says later that no course is there).
  ASSERT_TRUE(QDir::setCurrent(Q(elsewhere)));
  EXPECT_EQ(EnterCourseFolder(Q(bin)), Q(elsewhere));

  MakeCourse(dir / "usr" / "share" / "pelutiko");
  struct Case {
    std::filesystem::path startedIn;
    std::filesystem::path worksIn;
  };
  for (const Case& c : {Case{elsewhere, dir / "usr" / "share" / "pelutiko"}, Case{ownCourse, ownCourse}}) {
    SCOPED_TRACE(c.startedIn.string());
    ASSERT_TRUE(QDir::setCurrent(Q(c.startedIn)));
    EXPECT_EQ(EnterCourseFolder(Q(bin)), Q(c.worksIn));
    EXPECT_EQ(QDir::currentPath(), Q(c.worksIn));
  }
  QDir::setCurrent(before);
}

// The course's own settings win; without them the system's are read (the package's course links
// its Resource/course.ini there, so either way a family's edit in /etc counts).
TEST(CourseFolderTest, SettingsOfTheCourseElseTheSystems) {
  TempDir dir;
  MakeCourse(dir / "course");
  std::ofstream(dir / "system.ini") << "keySeed = 7\n";
  const QString system = Q(dir / "system.ini");
  bool fallback = true;
  EXPECT_EQ(LoadCourseSettings(Q(dir / "course"), system, &fallback).KeySeed(), 7);
  EXPECT_TRUE(fallback);
  std::ofstream(dir / "course" / "Resource" / "course.ini") << "keySeed = 3\n";
  EXPECT_EQ(LoadCourseSettings(Q(dir / "course"), system, &fallback).KeySeed(), 3);
  EXPECT_FALSE(fallback);
  std::filesystem::remove(dir / "course" / "Resource" / "course.ini");
  EXPECT_EQ(LoadCourseSettings(Q(dir / "course"), Q(dir / "missing.ini"), &fallback).KeySeed(), std::nullopt);
  EXPECT_FALSE(fallback);
}

}  // namespace
}  // namespace pelutiko
