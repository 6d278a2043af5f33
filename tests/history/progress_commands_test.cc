// The progress page's commands as navigation carries them out, and the practice sessions it
// reports, against fakes of the movie host, the message boxes and the history.
#include <gtest/gtest.h>

#include "movie/dispatcher.h"
#include "movie/navigation.h"
#include "movie/practice_history.h"
#include "tests/movie/fakes.h"
#include "tests/qt_printers.h"

namespace pelutiko {

namespace {

// Writes each call down as a short text, so one list comparison checks the order, the arguments
// and that nothing else was called. ProgressData puts the user into its JSON, which lets a test
// see whose data reached the page.
struct FakeHistory : PracticeHistory {
  QStringList calls;
  QString exportFile = QStringLiteral("/home/tom/Documents/pelutiko-history-1.csv");
  bool eraseWorks = true;
  void PracticeOpened(const QString& user, const QString& unit) override {
    calls << "opened " + user + " " + unit;
  }
  void PracticeClosed() override { calls << QStringLiteral("closed"); }
  QString ProgressData(const QString& user) override {
    calls << "data " + user;
    return "{\"user\":\"" + user + "\"}";
  }
  QString ExportCsv() override {
    calls << QStringLiteral("export");
    return exportFile;
  }
  bool EraseAll() override {
    calls << QStringLiteral("erase");
    return eraseWorks;
  }
};

// The real navigation and dispatcher on top of the fakes. The member order matters: log must exist
// before the fakes built from it, and the dispatcher, built from the navigation, is destroyed
// before it.
struct Program {
  FakeMovieHost host;
  FakeSettings settings;
  FakeBoxes boxes;
  FakeEngine engine;
  SideLog log;
  FakeAccount account{log};
  FakeAnswer answer{log};
  FakeWindow window{log};
  FakeHistory history;
  std::unique_ptr<CourseNavigation> navigation;
  std::unique_ptr<MovieDispatcher> dispatcher;

  explicit Program(bool withHistory = true) {
    // Stored before the navigation is built; the tests expect this user's data whenever no other
    // child has been chosen.
    settings.values[QStringLiteral("userId")] = QStringLiteral("tom");
    navigation = std::make_unique<CourseNavigation>(NavigationParts{QStringLiteral("/course"), host, settings,
                                                                    boxes, engine, answer, account, window,
                                                                    1234, withHistory ? &history : nullptr});
    dispatcher = std::make_unique<MovieDispatcher>(*navigation, account, answer);
  }
  void Send(const QString& command) { dispatcher->OnMovieCommand(command, QString()); }
};

TEST(ProgressCommands, ProgressOpensThePageAndCloseAllReturnsToTheFrame) {
  Program p;
  p.host.frame = 7;
  p.Send(QStringLiteral("progress"));
  // The frame number is asked for before SetMovie replaces the movie, because closeAll needs it to
  // go back: 7 here gives GotoFrame 7 below. knownUsers is empty as no such setting is stored.
  EXPECT_EQ(p.host.calls, (QStringList{"FrameNum", "SetMovie /course/Resource/progress.html", "TakeFocus",
                                       "SetVariable knownUsers=", "SetVariable progressData={\"user\":\"tom\"}"}));
  EXPECT_EQ(p.history.calls, (QStringList{"data tom"}));
  p.host.calls.clear();
  p.Send(QStringLiteral("closeAll"));
  // The main page is loaded anew, so its variables are set again; signedIn is empty because nobody
  // signed in.
  EXPECT_EQ(p.host.calls,
            (QStringList{"SetMovie /course/Resource/main.html", "GotoFrame 7", "SetVariable signedIn=",
                         "SetVariable signedInNickname=", "SetVariable knownUsers=",
                         "SetVariable storedPause=", "SetVariable storedLevel=", "TakeFocus"}));
}

TEST(ProgressCommands, EraseOnlyAfterOk) {
  for (const bool ok : {false, true}) {
    Program p;
    p.boxes.answer = ok;
    p.Send(QStringLiteral("progressErase"));
    EXPECT_EQ(p.boxes.shown, (QStringList{QString::fromUtf8("确定要删除全部练习记录吗？")}));
    if (ok) {
      // After the erase the data is read again and sent as a variable, without loading the page
      // anew, so the page stops showing the erased records.
      EXPECT_EQ(p.history.calls, (QStringList{"erase", "data tom"}));
      EXPECT_EQ(p.host.calls, (QStringList{"SetVariable progressData={\"user\":\"tom\"}"}));
    } else {
      EXPECT_TRUE(p.history.calls.isEmpty());
      EXPECT_TRUE(p.host.calls.isEmpty());
    }
  }
}

// Several children on one computer: the page switches to another child who signed in here, and
// stays with that child after an erase; a name that never signed in here is ignored.
TEST(ProgressCommands, SwitcherShowsOnlyChildrenWhoSignedInHere) {
  Program p;
  // Entries are separated by | and hold the user before the colon; amy's text after it is empty,
  // and she can still be chosen.
  p.settings.values[QStringLiteral("knownUsers")] = QStringLiteral("tom:汤姆|amy:");
  p.Send(QStringLiteral("progress"));
  EXPECT_TRUE(p.host.calls.contains(QStringLiteral("SetVariable knownUsers=tom:汤姆|amy:")));
  p.history.calls.clear();
  p.host.calls.clear();
  // Only amy is the user of an entry. The empty text and "amy:" both occur inside the stored
  // string, so a plain text search would wrongly let them through.
  for (const char* user : {"amy", "eve", "", "amy:"}) p.dispatcher->OnMovieCommand("progressUser", user);
  EXPECT_EQ(p.history.calls, (QStringList{"data amy"}));
  EXPECT_EQ(p.host.calls, (QStringList{"SetVariable progressData={\"user\":\"amy\"}"}));
  p.boxes.answer = true;
  p.Send(QStringLiteral("progressErase"));
  EXPECT_EQ(p.history.calls.last(), QStringLiteral("data amy"));
  // Opening the page again starts with the child stored at the last sign-in.
  p.Send(QStringLiteral("progress"));
  EXPECT_EQ(p.history.calls.last(), QStringLiteral("data tom"));
}

TEST(ProgressCommands, ExportReportsTheFileOrTheFailure) {
  Program p;
  p.Send(QStringLiteral("progressExport"));
  // An empty file name from the history means failure. The count rises with failures too: without
  // it the second and third values would be equal, and the page could not tell a new attempt from
  // the old one.
  p.history.exportFile.clear();
  p.Send(QStringLiteral("progressExport"));
  p.Send(QStringLiteral("progressExport"));
  EXPECT_EQ(p.host.calls,
            (QStringList{"SetVariable progressExport={\"count\":1,\"file\":\"/home/tom/Documents/"
                         "pelutiko-history-1.csv\",\"ok\":true}",
                         "SetVariable progressExport={\"count\":2,\"file\":\"\",\"ok\":false}",
                         "SetVariable progressExport={\"count\":3,\"file\":\"\",\"ok\":false}"}));
}

TEST(ProgressCommands, PracticeSessionsOpenAndClose) {
  Program p;
  p.account.signedIn = true;
  p.dispatcher->OnMovieCommand(QStringLiteral("Practice"), QStringLiteral("03"));
  p.Send(QStringLiteral("closeAll"));
  p.dispatcher->OnMovieCommand(QStringLiteral("Practice"), QStringLiteral("4"));
  p.Send(QStringLiteral("window_close"));
  // The unit arrives as the text that was sent, so "03" keeps its zero. Both closeAll and
  // window_close end a session.
  EXPECT_EQ(p.history.calls, (QStringList{"opened tom 03", "closed", "opened tom 4", "closed"}));

  // A practice that failed to load opens no session.
  Program failed;
  failed.account.signedIn = true;
  failed.engine.phrases = 0;
  failed.dispatcher->OnMovieCommand(QStringLiteral("Practice"), QStringLiteral("1"));
  EXPECT_EQ(failed.history.calls, QStringList{});
}

TEST(ProgressCommands, OnlyTheExactNamesAndOnlyWithAHistory) {
  // Each name differs from a real command in case or by a trailing space, so matching must neither
  // fold case nor trim.
  for (const char* command : {"Progress", "progress ", "progressexport", "PROGRESSERASE"}) {
    Program p;
    p.Send(QString::fromLatin1(command));
    EXPECT_TRUE(p.host.calls.isEmpty()) << command;
    EXPECT_TRUE(p.history.calls.isEmpty()) << command;
  }
  for (const char* command : {"progress", "progressExport", "progressErase"}) {
    // Without a history the commands end before touching the page, and progressErase must not even
    // ask its question.
    Program p(false);
    p.Send(QString::fromLatin1(command));
    EXPECT_TRUE(p.host.calls.isEmpty()) << command;
    EXPECT_TRUE(p.boxes.shown.isEmpty()) << command;
  }
}

}  // namespace

}  // namespace pelutiko
