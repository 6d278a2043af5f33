// The settings file under hostile or unlucky conditions: a link, a FIFO, a device, a folder in
// its place, a file or a value far too large. Each is refused before it is opened, read as no
// settings, logged, and never written over. And the file stays readable by QSettings, both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "shell/settings_store.h"
#include "tests/read_all.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

// Messages logged under "pelutiko.settings" since the last look.
std::mutex logMutex;
QStringList logged;
void CaptureLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (context.category && QLatin1String(context.category) == QLatin1String("pelutiko.settings")) {
    std::lock_guard lock(logMutex);
    logged << message;
  }
}
QStringList TakeLogged() {
  std::lock_guard lock(logMutex);
  return std::exchange(logged, {});
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString()) /
        "Qor Software";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "Tiko.conf";
    ASSERT_EQ(QtSettingsStore::FilePath().toStdString(), file_.string());
    TakeLogged();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs `operation` on another thread; if it has not returned within 10 s, something opened the
  // FIFO and waits for a writer: open its other end so that the thread can finish, and say so.
  template <typename Operation>
  auto Guarded(Operation operation) {
    auto result = std::async(std::launch::async, operation);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the settings store hung on " << file_;
      const int fd = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    return result.get();
  }

  fs::path folder_;
  fs::path file_;
  QtSettingsStore store_;
};

// Guards against writing through a link (a link to a device node once turned it into a plain file)
// and against hanging on a FIFO at start-up.
TEST_F(SettingsFileTest, NotAPlainFileIsRefusedAndLeftAlone) {
  const fs::path victim = folder_ / "victim.txt";
  const struct {
    const char* name;
    std::function<bool()> make;       // false: cannot be made here
    std::function<bool()> unchanged;  // the thing is still what it was
  } cases[] = {
      {"link to a settings file",
       [&] {
         std::ofstream(victim) << "[General]\nuserId=linked\n";
         fs::create_symlink(victim, file_);
         return true;
       },
       [&] { return fs::is_symlink(file_) && ReadAll(victim) == "[General]\nuserId=linked\n"; }},
      {"dangling link",
       [&] {
         fs::create_symlink(folder_ / "nowhere", file_);
         return true;
       },
       [&] { return fs::is_symlink(file_) && !fs::exists(folder_ / "nowhere"); }},
      {"FIFO", [&] { return ::mkfifo(file_.c_str(), 0600) == 0; },
       [&] { return fs::is_fifo(fs::symlink_status(file_)); }},
      {"folder",
       [&] {
         fs::create_directory(file_);
         return true;
       },
       [&] { return fs::is_directory(fs::symlink_status(file_)) && fs::is_empty(file_); }},
      {"device node",
       [&] { return ::geteuid() == 0 && ::mknod(file_.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       [&] { return fs::is_character_file(fs::symlink_status(file_)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (!c.make()) {
      std::printf("not tried here: %s\n", c.name);
      continue;
    }
    EXPECT_EQ(Guarded([&] { return store_.ReadSetting("userId"); }), QString());
    EXPECT_FALSE(Guarded([&] { return store_.WriteSetting("userId", "tiko"); }));
    EXPECT_FALSE(Guarded([&] { return store_.WriteSetting("level", "2"); }));
    EXPECT_TRUE(c.unchanged());
    EXPECT_FALSE(TakeLogged().isEmpty());
  }
}

// Guards against reading a huge file whole: a 50 MB value once took 50 s and 1.6 GB to start.
TEST_F(SettingsFileTest, OversizedFileIsRefusedAndNotOverwritten) {
  const std::string text = "[General]\nuserId=tiko\n;" + std::string(kMaxSettingsFileBytes, 'x') + "\n";
  std::ofstream(file_, std::ios::binary) << text;
  EXPECT_EQ(store_.ReadSetting("userId"), QString());
  EXPECT_FALSE(store_.WriteSetting("level", "3"));
  EXPECT_EQ(ReadAll(file_), text);
  EXPECT_FALSE(TakeLogged().isEmpty());

  // At the bound it is still read.
  std::ofstream(file_, std::ios::binary | std::ios::trunc)
      << "[General]\nuserId=tiko\n;" + std::string(kMaxSettingsFileBytes - 24, 'x') + "\n";
  ASSERT_EQ(fs::file_size(file_), size_t(kMaxSettingsFileBytes));
  EXPECT_EQ(store_.ReadSetting("userId"), "tiko");
}

// Guards against handing a huge value to the movie.
TEST_F(SettingsFileTest, OversizedValueReadsAsAbsent) {
  const std::string huge(kMaxSettingValueBytes + 1, 'a');
  const std::string text = "[General]\nuserId=" + huge + "\nlevel=3\n";
  std::ofstream(file_, std::ios::binary) << text;
  EXPECT_EQ(store_.ReadSetting("userId"), QString());
  EXPECT_EQ(store_.ReadSetting("level"), "3");
  EXPECT_FALSE(TakeLogged().isEmpty());

  EXPECT_FALSE(store_.WriteSetting("pause", QString::fromStdString(huge)));
  EXPECT_EQ(ReadAll(file_), text);
  const QString atTheBound = QString(kMaxSettingValueBytes / 3, QChar(0x5C0F));  // 3 bytes each in UTF-8
  EXPECT_TRUE(store_.WriteSetting("userId", atTheBound));
  EXPECT_EQ(store_.ReadSetting("userId"), atTheBound);
}

TEST_F(SettingsFileTest, WritesReplaceThePrivateFileWhole) {
  fs::remove_all(folder_);
  ::umask(022);
  ASSERT_TRUE(store_.WriteSetting("userId", "tiko"));
  ASSERT_TRUE(store_.WriteSetting("level", "2"));
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
      << "temporary files left";
  // A file the store replaced is a new file: a hard link to the old one keeps the old bytes.
  fs::create_hard_link(file_, folder_ / "old");
  ASSERT_TRUE(store_.WriteSetting("level", "3"));
  EXPECT_NE(ReadAll(folder_ / "old").find("level=2"), std::string::npos);
  EXPECT_EQ(store_.ReadSetting("level"), "3");
  EXPECT_TRUE(TakeLogged().isEmpty());
}

// The file stays in QSettings' INI form: what one writes, the other reads.
TEST_F(SettingsFileTest, QSettingsReadsWhatTheStoreWritesAndTheOtherWayRound) {
  const QString values[] = {
      "tiko",
      QString::fromUtf8("小明 2024"),
      "",
      " leading and trailing ",
      "a=b;c,d",
      "say \"hi\" \\ back",
      "tab\tline\nreturn\r",
      QString("nul") + QChar(0) + "1",
      QString("ctl") + QChar(1) + "b",
      "@String(x)",
      "@@",
      "#not a comment",
      QString::fromUtf8("😀é"),
  };
  const QString names[] = {"userId", "level", "odd name|x", QString::fromUtf8("小")};
  // QSettings keeps the files it has read in a process-wide cache that it checks by size and time
  // only: two cases writing files of the same size within one clock tick made it answer from the
  // older file. So QSettings reads and writes a copy under a name of its own for every case.
  int round = 0;
  for (const QString& name : names) {
    for (const QString& value : values) {
      SCOPED_TRACE((name + " = " + value).toStdString());
      ASSERT_TRUE(store_.WriteSetting(name, value));
      const fs::path copy = folder_.parent_path() / ("qsettings-" + std::to_string(round++) + ".ini");
      fs::copy_file(file_, copy);
      {
        QSettings settings(QString::fromStdString(copy.string()), QSettings::IniFormat);
        EXPECT_EQ(settings.value(name).toString(), value);
        settings.setValue(name, value + "!");
        settings.setValue("other", value);
      }
      fs::rename(copy, file_);
      EXPECT_EQ(store_.ReadSetting(name), value + "!");
      EXPECT_EQ(store_.ReadSetting("other"), value);
      fs::remove(file_);
    }
  }
}

}  // namespace
}  // namespace pelutiko

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  QCoreApplication application(argc, argv);
  qInstallMessageHandler(pelutiko::CaptureLog);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
