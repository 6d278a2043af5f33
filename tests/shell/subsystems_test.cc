// The program's parts share the dialog's one speech engine: what one part loads into it, the
// others see.
#include "shell/subsystems.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/course_settings.h"
#include "movie/loaded_unit.h"
#include "movie/practice_history.h"
#include "speech/engine/speech_engine.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/models/phrase_writer.h"
#include "tests/models/model_fixtures.h"
#include "tests/movie/fakes.h"
#include "tests/temp_dir.h"

namespace pelutiko {

namespace {

constexpr int32_t kSeed = 2468;

struct UnitLoaded : LoadedUnit {
  bool EngineLoaded() const override { return true; }
};

// Guards against the history naming its answers from another engine than the one the units are
// loaded into (the process's default one, say): every answer would then be kept without its text.
TEST(Subsystems, TheHistoryNamesThePhraseOfTheEngineItIsGiven) {
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());

  TempDir unit;
  WriteFileBytes(unit / "unit1.dll", *WriteAcousticModelFile(MakeModelFile(10, 12, 2, true)));
  WriteFileBytes(unit / "unit1.dat",
                 *WriteLinePhraseFile(MakeLinePhrases(4, 10), DeriveDescrambleKey(kSeed)));
  SpeechEngine engine;
  ASSERT_EQ(engine.Init((unit / "unit1.dll").c_str(), "", kSeed), kSpeechInitLoaded);
  ASSERT_EQ(engine.LoadPhrases((unit / "unit1.dat").c_str()), 4);
  const std::string expected = engine.Phrases()[2].text;  // plain ASCII words: the same in GBK
  ASSERT_FALSE(expected.empty());

  FakeMovieHost movie;
  FakeSettings settings;
  FakeBoxes boxes;
  SideLog sides;
  FakeWindow window(sides);
  UnitLoaded loaded;
  const CourseSettings course;
  const ProgramParts parts{home.path(), movie, settings, boxes, course, window, loaded};
  std::unique_ptr<PracticeHistory> history = MakePracticeHistory(parts, engine);
  history->PracticeOpened(QStringLiteral("amy"), QStringLiteral("1"));
  history->AnswerScored(2, 80, QString());
  history->PracticeClosed();

  const QString csvPath = history->ExportCsv();
  ASSERT_FALSE(csvPath.isEmpty());
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const std::string text = csv.readAll().toStdString();
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace

}  // namespace pelutiko
