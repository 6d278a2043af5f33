// The family page's commands through the program's dispatcher: what the page is told after each
// command, practising a saved unit through the course's own loading, and nothing opened for a
// number the page should not send.
#include "family/page/family_page.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QFile>

#include "common/course_settings.h"
#include "movie/dispatcher.h"
#include "movie/navigation.h"
#include "movie/practice_history.h"
#include "tests/movie/fakes.h"
#include "tests/qt_printers.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

// Keeps each opened practice as one text, the user and the unit with a space between.
struct FakeHistory : PracticeHistory {
  QStringList opened;
  void PracticeOpened(const QString& user, const QString& unit) override { opened << user + " " + unit; }
};

// The program's places, with a small icon set of the library's names.
FamilyResourcePaths Paths(const QString& root) {
  // Everything else stays at the program's own places, so the tests run on the course's real
  // dictionary and models.
  FamilyResourcePaths paths = DefaultFamilyResourcePaths(root);
  paths.iconSet = PELUTIKO_TEST_ICON_SET;
  return paths;
}

// The program's parts wired together around fakes. The order of the members matters: the log comes
// before the fakes that take it, and the page, dispatcher and navigation come last so that they
// are destroyed before the objects they refer to.
struct Program {
  TempDir home;
  FakeMovieHost host;
  FakeSettings settings;
  FakeBoxes boxes;
  FakeEngine engine;
  FakeHistory history;
  SideLog log;
  FakeAccount account{log};
  FakeAnswer answer{log};
  FakeWindow window{log};
  // What the file chooser answers. The page gets a function that reads this when called, so a test
  // may set it after the program is built.
  QString chosenFile;
  std::unique_ptr<CourseNavigation> navigation;
  std::unique_ptr<MovieDispatcher> dispatcher;
  std::unique_ptr<FamilyPage> page;

  // Without an argument the units go to this program's own temporary home; a test that plays
  // another user passes a folder.
  explicit Program(std::filesystem::path units = {}) {
    // The navigation and the page are given the same seed, since the navigation loads the files
    // that the page makes.
    const int32_t seed = CourseSettings::LoadFromProgramFolder(PELUTIKO_SOURCE_DIR).KeySeed().value_or(0);
    navigation = std::make_unique<CourseNavigation>(
        NavigationParts{"/course", host, settings, boxes, engine, answer, account, window, seed, &history});
    dispatcher = std::make_unique<MovieDispatcher>(*navigation, account, answer);
    const QString root = PELUTIKO_SOURCE_DIR;
    page = std::make_unique<FamilyPage>(FamilyPageParts{
        host, boxes, *navigation, root, Paths(root), seed,
        units.empty() ? home / "units" : units, QString::fromStdString((home / "Documents").string()),
        [this] { return chosenFile; }});
    dispatcher->SetFamilyCommands(page.get());
  }
  // Goes through the dispatcher as a movie's command does, so the routing of the family commands
  // is tested too.
  void Send(const QString& command, const QString& argument = {}) {
    dispatcher->OnMovieCommand(command, argument);
  }
  // The last value the host gave `name`.
  QJsonDocument Variable(const QString& name) const {
    // Runs backwards to find the newest value; the index is tested before it is lowered, so it
    // ends at 0. The "=" in the prefix keeps a longer name from matching. A value that was never
    // set comes back as an empty document, whose fields read as false, 0 or empty text.
    for (qsizetype i = host.calls.size(); i-- > 0;) {
      const QString prefix = "SetVariable " + name + "=";
      if (host.calls[i].startsWith(prefix))
        return QJsonDocument::fromJson(host.calls[i].mid(prefix.size()).toUtf8());
    }
    return {};
  }
};

// The first entry's English of the first unit listed.
QString FirstText(const QJsonDocument& units) {
  // Missing levels read as empty JSON values, so an empty list gives an empty text instead of a
  // crash.
  return units.array().at(0).toObject()["phrases"].toArray().at(0).toObject()["text"].toString();
}

// The unit as the page sends it, with one picture of each kind: a drawn one for the first entry
// and a library icon for the second.
QString Unit(const QString& name, const QString& first = "Pikachu") {
  return QString::fromUtf8(
      QJsonDocument(
          QJsonObject{
              {"name", name},
              {"phrases",
               QJsonArray{QJsonObject{{"text", first}, {"meaning", "皮卡丘"}, {"picture", "yellow"}},
                          QJsonObject{{"text", "dinosaur"}, {"meaning", "恐龙"}, {"picture", "fluent-emoji-flat:elephant"}}}}})
          .toJson());
}

TEST(FamilyPage, SavesAUnitAndPractisesItThroughTheCoursesLoading) {
  Program p;
  p.settings.values["userId"] = "tom";
  p.account.signedIn = true;
  p.Send("familySave", Unit("第三周"));
  const QJsonObject saved = p.Variable("familySaved").object();
  ASSERT_TRUE(saved["ok"].toBool()) << saved["message"].toString().toStdString();
  EXPECT_EQ(saved["id"].toInt(), 1);
  const QJsonArray units = p.Variable("familyUnits").array();
  ASSERT_EQ(units.size(), 1);
  EXPECT_EQ(units.at(0).toObject()["name"].toString(), "第三周");
  // The list shows the unit's own copy of the library's picture, and the course's drawn one.
  const QJsonArray phrases = units.at(0).toObject()["phrases"].toArray();
  // Copies are numbered by entry from 0, so the second entry's icon is 1.svg. The first entry uses
  // a drawn picture and has no copy.
  const std::filesystem::path copy = p.home / "units" / "1" / "pictures" / "1.svg";
  EXPECT_TRUE(std::filesystem::exists(copy));
  const QString image = phrases.at(1).toObject()["image"].toString();
  ASSERT_TRUE(image.startsWith("data:image/svg+xml;base64,")) << image.toStdString();
  QFile copied(QString::fromStdString(copy.string()));
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  // The text "data:image/svg+xml;base64," is 26 characters long; what follows must decode to the
  // very bytes of the unit's copy.
  EXPECT_EQ(QByteArray::fromBase64(image.mid(26).toLatin1()), copied.readAll());
  EXPECT_EQ(phrases.at(0).toObject()["image"].toString(), "course:pictures/yellow.svg");

  // Drops the calls made by the save, so the checks below see the practice alone.
  p.host.calls.clear();
  p.Send("familyPractice", "1");
  const QString folder = QString::fromStdString((p.home / "units" / "1").string());
  // Only the first two words of the call are compared. value() gives an empty text when there is
  // no such call, so a missing one fails the check and does not crash.
  EXPECT_EQ(p.engine.calls.value(0).section(' ', 0, 1), "Init " + folder + "/unit.dll");
  EXPECT_EQ(p.engine.calls.value(2), "LoadPhrases " + folder + "/unit.dat");
  EXPECT_TRUE(p.host.calls.contains("SetMovie " + folder + "/practice.html"));
  EXPECT_EQ(p.history.opened, QStringList{"tom 自己的单元·第三周"});
  EXPECT_TRUE(p.navigation->position().engineLoaded);  // closeAll unloads it as after any practice

  p.Send("closeAll");
  p.host.calls.clear();
  p.Send("familyUnit", "1");
  // The lesson is told its unit's number, which its way on to the practice names.
  const qsizetype opened = p.host.calls.indexOf("SetMovie " + folder + "/lesson.html");
  // indexOf gives -1 when the lesson was not opened, and every position would then count as later.
  ASSERT_GE(opened, 0);
  // The number has to come after the movie is set, so that the lesson receives it. If it is
  // missing, -1 fails the check as well.
  EXPECT_GT(p.host.calls.indexOf("SetVariable familyUnitId=1"), opened);
}

// The bad letter sits in the first entry, so the page is told entry 0 and can point to it.
TEST(FamilyPage, BadInputIsAnsweredWithTheEntryAndNothingIsSaved) {
  Program p;
  p.Send("familySave", Unit("第三周", "Pikachu狗"));
  const QJsonObject saved = p.Variable("familySaved").object();
  EXPECT_FALSE(saved["ok"].toBool());
  EXPECT_EQ(saved["entry"].toInt(), 0);
  EXPECT_TRUE(saved["message"].toString().contains("只能写英文字母"));
  EXPECT_FALSE(std::filesystem::exists(p.home / "units" / "1"));
}

TEST(FamilyPage, ASecondUnitOfTheSameNameReplacesOnlyWhenTheParentAgrees) {
  Program p;
  p.Send("familySave", Unit("第三周"));
  p.boxes.answer = false;
  p.Send("familySave", Unit("第三周", "rabbit"));
  EXPECT_FALSE(p.Variable("familySaved").object()["ok"].toBool());
  // One question after two saves: the first save found no unit of that name and asked nothing.
  EXPECT_EQ(p.boxes.shown.size(), 1);
  EXPECT_EQ(FirstText(p.Variable("familyUnits")), "Pikachu");
  p.boxes.answer = true;
  p.Send("familySave", Unit("第三周", "rabbit"));
  // Replacing keeps the number 1, so the list still holds one unit.
  EXPECT_EQ(p.Variable("familySaved").object()["id"].toInt(), 1);
  EXPECT_EQ(p.Variable("familyUnits").array().size(), 1);
  EXPECT_EQ(FirstText(p.Variable("familyUnits")), "rabbit");
}

TEST(FamilyPage, OpensNothingForNumbersItDidNotList) {
  Program p;
  // Signed in, so a missing sign-in can't be what stops the commands below.
  p.account.signedIn = true;
  p.Send("familySave", Unit("第三周"));
  // Only "1" was listed. Several of these would turn into 1 if read loosely, such as "01", "+1"
  // and "1 ", so the number must match as text and not just in value.
  for (const char* id : {"", "0", "2", "01", "+1", "1 ", "../1", "1000", "abc"}) {
    p.host.calls.clear();
    p.Send("familyPractice", id);
    p.Send("familyUnit", id);
    p.Send("familyExport", id);
    // The engine's calls are not cleared between rounds, so this also shows that saving the unit
    // never loaded the engine.
    EXPECT_TRUE(p.engine.calls.isEmpty()) << id;
    EXPECT_FALSE(p.host.calls.join('\n').contains("SetMovie")) << id;
    EXPECT_FALSE(p.host.calls.join('\n').contains("familyUnitId")) << id;
    EXPECT_FALSE(p.Variable("familyExported").object()["ok"].toBool()) << id;
  }
}

TEST(FamilyPage, ExportsAndAnotherUserImports) {
  Program teacher;
  teacher.Send("familySave", Unit("第三周"));
  teacher.Send("familyExport", "1");
  const QJsonObject exported = teacher.Variable("familyExported").object();
  ASSERT_TRUE(exported["ok"].toBool()) << exported["message"].toString().toStdString();
  EXPECT_TRUE(exported["file"].toString().endsWith("/Documents/第三周.pelutiko-unit"));

  // Declared before the program that uses its folder, so it outlives that program. The two
  // programs share nothing but the exported file.
  TempDir otherUser;
  Program child(otherUser / "units");
  child.chosenFile = exported["file"].toString();
  child.Send("familyImport");
  ASSERT_TRUE(child.Variable("familyImported").object()["ok"].toBool())
      << child.Variable("familyImported").object()["message"].toString().toStdString();
  EXPECT_EQ(child.Variable("familyUnits").array().at(0).toObject()["name"].toString(), "第三周");
  // Importing it again asks first; the answer "no" leaves the unit as it was.
  child.boxes.answer = false;
  child.Send("familyImport");
  EXPECT_FALSE(child.Variable("familyImported").object()["ok"].toBool());
  // The first import asked nothing, so the one question belongs to the second.
  EXPECT_EQ(child.boxes.shown.size(), 1);
  EXPECT_EQ(child.Variable("familyUnits").array().size(), 1);
}

// The slow work runs off the GUI thread: the window's events go on being handled during the first
// load and during a save (a timer ticks), the page is told it is busy and then that it is not, and
// a window closed during the save finds the unit saved whole once the page goes.
TEST(FamilyPage, TheWindowGoesOnWhileUnitsAreBuilt) {
  // Qt needs an application object for its timers and events. It keeps references to argc and
  // argv, so these must live as long as it does.
  int argc = 1;
  char name[] = "family_page_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  Program p;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(1);
  // The timer can tick only while events are being handled. Send() returns when the work is done,
  // so a tick counted by then happened during the work.
  timer.callOnTimeout([&] { ++ticks; });
  timer.start();
  p.Send("familyPictures", "兔");
  EXPECT_GT(ticks, 0) << "the dictionary, models and pictures load while the window goes on";
  EXPECT_EQ(p.Variable("familyPictures").object()["names"].toArray().size(), 2);

  const int before = ticks;
  const std::filesystem::path unit = p.home / "units" / "1";
  bool closedDuringSave = false;
  // Runs at the first turn of the event loop, which comes inside the save below. No unit folder at
  // that moment means the save was not finished. It has to be set up before Send().
  QTimer::singleShot(0, [&] { closedDuringSave = !std::filesystem::exists(unit); });
  p.host.calls.clear();
  p.Send("familySave", Unit("第三周"));
  EXPECT_GT(ticks, before) << "the unit is built and saved while the window goes on";
  EXPECT_TRUE(closedDuringSave) << "the close came while the save was at work";
  QStringList told;
  // "SetVariable " is 12 characters long, and the next 12 hold just what is compared:
  // "familyBusy=1", or "familySaved=" without its value.
  for (const QString& call : p.host.calls)
    if (call.startsWith("SetVariable familyBusy=") || call.startsWith("SetVariable familySaved=")) told << call.mid(12, 12);
  // The page is marked busy and free twice during one save, and the answer comes only after the
  // last 0, when the page is free again.
  EXPECT_EQ(told, (QStringList{"familyBusy=1", "familyBusy=0", "familyBusy=1", "familyBusy=0", "familySaved="}));
  EXPECT_TRUE(p.Variable("familySaved").object()["ok"].toBool());

  // The page goes before the folder is read, so the list below is what remains on disk after a
  // closed window.
  p.page.reset();  // the window goes
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(p.home / "units"))
    files.push_back(std::filesystem::relative(entry.path(), p.home / "units").string());
  // The directory iterator gives no fixed order, so the names are sorted before comparing.
  std::sort(files.begin(), files.end());
  // The full list, folders included, so an unfinished or temporary file would show up as well as a
  // missing one.
  EXPECT_EQ(files, (std::vector<std::string>{"1", "1/lesson.html", "1/pictures", "1/pictures/1.svg", "1/practice.html",
                                             "1/sounds", "1/sounds/0.wav", "1/sounds/1.wav", "1/unit.dat",
                                             "1/unit.dll", "1/unit.json"}));
}

TEST(FamilyPage, FindsPictures) {
  Program p;
  p.Send("familyPictures", "兔");
  const QJsonObject found = p.Variable("familyPictures").object();
  // Both icons match equally well, so the shorter name comes first.
  EXPECT_EQ(found["names"].toArray(), (QJsonArray{"fluent-emoji-flat:rabbit", "fluent-emoji-flat:rabbit-face"}));
  // The page shows each as the unit will: the framed icon, which no course address reaches.
  ASSERT_EQ(found["images"].toArray().size(), 2);
  const QString image = found["images"].toArray()[0].toString();
  ASSERT_TRUE(image.startsWith("data:image/svg+xml;base64,")) << image.toStdString();
  // The grey belongs to the frame, which shows that the page gets the framed picture and not the
  // bare icon.
  EXPECT_TRUE(QByteArray::fromBase64(image.mid(26).toLatin1()).contains("fill=\"#eeeeee\""));
}

}  // namespace
}  // namespace pelutiko
