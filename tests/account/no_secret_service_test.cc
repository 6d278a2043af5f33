// When no secret service answers, a successful sign-in still signs the user
// in and keeps "userId", but the password digest is stored nowhere.
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "account/account_wiring.h"
#include "account/md5.h"
#include "common/course_settings.h"
#include "movie/account_commands.h"
#include "movie/program_parts.h"
#include "qt_fakes.h"
#include "shell/settings_store.h"
#include "test_server.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;

// Searches the files below the folder for the exact bytes of `needle`. Each file is read whole, so
// a match can't be missed by being split between two reads.
bool AnyFileHolds(const fs::path& folder, const std::string& needle) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(NoSecretServiceTest, DigestIsNotStoredAnywhere) {
  // main has already pointed HOME at a new temporary folder, so the files written here stay out of
  // the real home.
  const fs::path home = std::getenv("HOME");
  // Every request gets the same successful reply, so the test depends on what happens after
  // sign-in and not on the credentials. The length 21 is the exact size of the JSON body and must
  // change with it.
  TestServer login([](int connection) {
    TestServer::Answer(connection,
                       "HTTP/1.1 200 OK\r\nContent-Length: 21\r\n"
                       "Connection: close\r\n\r\n{\"code\":0,\"msg\":\"ok\"}");
  });
  fs::create_directories(home / "course" / "Resource");
  // Written after the server has started, because the port is known only then, and closed at the
  // end of the statement, before the settings are loaded from it.
  std::ofstream(home / "course" / "Resource" / "course.ini")
      << "loginServer = " << login.address() << "\nsignSalt = ABCDEFGHIJKLMNOPQ\n";

  RecordingMovieHost movie;
  RecordingBoxes boxes;
  QtSettingsStore settings;
  IdleWindow window;
  NoUnitLoaded unit;
  const CourseSettings course = CourseSettings::LoadFromProgramFolder((home / "course").string());
  // Made after the movie, settings, boxes and window it is given, so it is destroyed before them.
  auto account = MakeCourseAccountCommands(ProgramParts{QString::fromStdString((home / "course").string()),
                                                        movie, settings, boxes, course, window, unit});
  movie.variables[QStringLiteral("userId")] = QStringLiteral("tiko");
  movie.variables[QStringLiteral("passWord")] = QStringLiteral("a-secret");
  account->Login();
  EXPECT_TRUE(account->SignedIn());
  // The digest that could not be stored must not show up as a message to the user.
  EXPECT_TRUE(boxes.shown.isEmpty());

  // Jobs run one after another: when this read has finished, so has the write.
  QKeychain::ReadPasswordJob read(QString::fromLatin1(kKeychainService));
  // The job is a local variable. By default a keychain job deletes itself when it has finished,
  // which must not happen to an object on the stack.
  read.setAutoDelete(false);
  read.setKey(QString::fromLatin1(kPasswordSetting));
  QEventLoop loop;
  // Connected before start(), so that the end of the job can't be missed and leave the loop
  // waiting.
  QObject::connect(&read, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  read.start();
  loop.exec();
  // Success here would mean that a keychain was reached and held the password entry, and the file
  // search below would prove little.
  EXPECT_NE(read.error(), QKeychain::NoError);

  EXPECT_EQ(settings.ReadSetting(QStringLiteral("userId")), QStringLiteral("tiko"));
  const std::string digest = Md5Hex("a-secret");
  EXPECT_FALSE(AnyFileHolds(home, digest));
  EXPECT_FALSE(AnyFileHolds(home, "a-secret"));
  const QString settingsFile = QSettings(QStringLiteral("Qor Software"), QStringLiteral("Tiko")).fileName();
  // Ties the search to the right place: if the settings were kept outside this home, finding no
  // digest in it would say nothing about them.
  EXPECT_TRUE(settingsFile.startsWith(QString::fromStdString(home.string())));
}

}  // namespace
}  // namespace pelutiko

// The environment is set before the application object exists, so Qt and the keychain library
// start out with the private folders and the dead bus address.
int main(int argc, char** argv) {
  // A private home, and a session bus address where nothing listens.
  char folder[] = "/tmp/no-secret-service-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why `folder` is a writable array. Nothing
  // has been created if it fails.
  if (::mkdtemp(folder) == nullptr) return 1;
  ::setenv("HOME", folder, 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (std::string(folder) + "/.local/share").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + folder + "/no-bus").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  // Declared outside the block so that it outlives the application object, which is destroyed at
  // the closing brace, before the folder is removed.
  int result;
  {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::filesystem::remove_all(folder);
  return result;
}
