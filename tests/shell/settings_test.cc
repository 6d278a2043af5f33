// The settings store on QSettings with a private XDG config folder.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "shell/settings_store.h"
#include "tests/qt_printers.h"

namespace pelutiko {

namespace {

// Both processes of a test point QSettings at the same temporary folder before any use.
const char kChildMode[] = "PELUTIKO_SETTINGS_CHILD";

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "settings_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

QString RunChild(const QString& configHome, const QString& mode) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", configHome);
  env.insert(kChildMode, mode);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SettingsChild.*"});
  EXPECT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0);
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  const qsizetype at = out.indexOf("VALUE[");
  if (at < 0) return "<none>";
  return out.mid(at + 6, out.indexOf("]END", at) - at - 6);
}

// The child half: writes or reads one setting, as one run of the program would.
TEST(SettingsChild, Run) {
  const QString mode = qEnvironmentVariable(kChildMode);
  if (mode.isEmpty()) GTEST_SKIP() << "only run as a child process";
  App();
  QtSettingsStore store;
  if (mode.startsWith("write:")) {
    const QString rest = mode.mid(6);
    const qsizetype eq = rest.indexOf('=');
    ASSERT_TRUE(store.WriteSetting(rest.left(eq), rest.mid(eq + 1)));
    // The secret store works on the event loop: give it time to succeed or fail.
    QEventLoop loop;
    QTimer::singleShot(rest.startsWith(kPasswordSetting) ? 3000 : 0, &loop, &QEventLoop::quit);
    loop.exec();
  } else if (mode.startsWith("read:")) {
    printf("VALUE[%s]END\n", store.ReadSetting(mode.mid(5)).toUtf8().constData());
  }
}

TEST(SettingsStore, AbsentReadsEmptyAndValuesOutliveTheProcess) {
  App();
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  for (const char* name : {"userId", "level", "pause", "password"}) {
    EXPECT_EQ(RunChild(config.path(), QString("read:") + name), "") << name;
  }
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"userId", "小明2024"},  {"level", "3"},
      {"pause", "5"},          {"level", ""},  // the empty text is stored too, and reads as empty
      {"odd name|x", "a=b;c"},
  };
  for (const auto& c : cases) {
    RunChild(config.path(), QString("write:") + c.name + "=" + c.value);
    EXPECT_EQ(RunChild(config.path(), QString("read:") + c.name), QString::fromUtf8(c.value)) << c.name;
  }
  EXPECT_EQ(RunChild(config.path(), "read:userId"), "小明2024");
}

// Guards against the password digest ending up in a plain file when no secret store answers.
TEST(SettingsStore, PasswordIsNeverStoredInTheClear) {
  App();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString digest = "5f4dcc3b5aa765d61d8327deb882cf99";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  env.insert("XDG_CACHE_HOME", home.path() + "/cache");
  env.insert("HOME", home.path());
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
  env.insert(kChildMode, "write:password=" + digest);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SettingsChild.*"});
  ASSERT_TRUE(child.waitForFinished(60000));
  QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(digest.toLatin1())) << file.fileName().toStdString();
  }
  QtSettingsStore store;
  EXPECT_EQ(store.ReadSetting("password"), "");
}

}  // namespace

}  // namespace pelutiko
