/*
 * Builds the concrete objects behind four interfaces from the program's parts. Two factories
 * forward to functions defined elsewhere; the other two gather paths and callbacks here. Those
 * callbacks run later, when the history wants a phrase's text or the family page wants a file to
 * import. The history's callback holds a reference to the engine, so the engine must outlive the
 * history.
 */
#include "shell/subsystems.h"

#include "account/account_wiring.h"
#include "audio/program_answer_cycle.h"
#include "common/course_settings.h"
#include "common/gbk.h"
#include "common/serial_worker.h"
#include "family/page/family_page.h"
#include "family/unit_exchange.h"
#include "history/local_practice_history.h"
#include "movie/account_commands.h"
#include "movie/answer_cycle.h"
#include "speech/engine/speech_engine.h"

#include <QFileDialog>

namespace pelutiko {

std::unique_ptr<AccountCommands> MakeAccountCommands(ProgramParts parts) {
  return pelutiko::MakeCourseAccountCommands(parts);
}

std::unique_ptr<AnswerCycle> MakeAnswerCycle(ProgramParts parts, SpeechEngine& engine) {
  return MakeProgramAnswerCycle(parts, engine);
}

std::unique_ptr<PracticeHistory> MakePracticeHistory(const ProgramParts&, const SpeechEngine& engine) {
  return std::make_unique<LocalPracticeHistory>(
      LocalHistoryParts{DefaultHistoryFile(), DefaultExportFolder(),
                        [&engine](int32_t index) {
                          // The loaded unit's phrase, whose display text the phrase file holds in
                          // GBK; read on the engine worker, which alone changes the engine.
                          const std::string gbk = EngineWorker()
                                                      .Run([&engine, index] {
                                                        const PhraseList& phrases = engine.Phrases();
                                                        // The index may not fit the unit loaded now: with 10
                                                        // phrases, 9 is found, while 10 or -1 gives an empty
                                                        // text.
                                                        if (index < 0 || static_cast<size_t>(index) >= phrases.size())
                                                          return std::string();
                                                        // Returned by value, so no reference into the phrase
                                                        // list leaves the worker; a later LoadPhrases clears
                                                        // that list.
                                                        return phrases[static_cast<size_t>(index)].text;
                                                      })
                                                      .get();
                          const auto text = GbkToUtf8(gbk);
                          // A text that cannot be converted gives an empty QString, so one bad
                          // phrase does not stop the caller.
                          return text ? QString::fromStdString(*text) : QString();
                        },
                        SystemNowMs});
}

std::unique_ptr<FamilyCommands> MakeFamilyCommands(const ProgramParts& parts, CourseNavigation& navigation) {
  return std::make_unique<FamilyPage>(
      FamilyPageParts{parts.movie, parts.boxes, navigation, parts.programFolder,
                      DefaultFamilyResourcePaths(parts.programFolder), parts.course.KeySeed(),
                      DefaultFamilyUnitsFolder(), DefaultExportFolder(), [] {
                        // Blocks until the user has chosen; a cancelled dialog returns a null
                        // QString.
                        return QFileDialog::getOpenFileName(
                            nullptr, QStringLiteral("导入单元"), DefaultExportFolder(),
                            QStringLiteral("单元文件 (*%1)").arg(QLatin1StringView(kUnitFileExtension)));
                      }});
}

}  // namespace pelutiko
