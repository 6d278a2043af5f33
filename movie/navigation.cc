/*
 * Carries out the course commands by switching the movie, loading or resetting the speech engine
 * and reading or writing settings. Branches that leave the main movie first store its frame in
 * position_.savedFrame, and CloseAll returns to it. Variables and frame are set only after
 * SetMovie, which starts the host's copy afresh. Practice and FamilyPractice differ only in file
 * paths and history name and share LoadPractice. Without a history, practices go unrecorded and
 * the progress commands return at once.
 */
#include "movie/navigation.h"

#include <algorithm>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "common/known_users.h"
#include "movie/account_commands.h"
#include "movie/answer_cycle.h"
#include "movie/course_state_variables.h"
#include "movie/dialog_window.h"
#include "movie/message_boxes.h"
#include "movie/movie_call.h"
#include "movie/movie_host.h"
#include "movie/movie_log.h"
#include "movie/practice_history.h"
#include "movie/settings_store.h"
#include "movie/speech_unit_loader.h"
#include "movie/split_text.h"

namespace pelutiko {

QString ResourcePath(const QString& programFolder, const QString& fileName) {
  return programFolder + QStringLiteral("/Resource/") + fileName;
}

QString CourseNavigation::ResourcePath(const QString& fileName) const {
  return pelutiko::ResourcePath(p_.programFolder, fileName);
}

// The practice is closed in the history and the user signed out while the program still runs;
// EndProgram comes last because it ends the dialog.
void CourseNavigation::WindowClose() {
  if (p_.history) p_.history->PracticeClosed();
  p_.account.SignOutIfSignedIn();
  StopSound();
  p_.answer.ReleaseRecording();
  p_.window.EndProgram();
}

void CourseNavigation::GetURL(const QString& url) {
  // Only web pages leave the program; a file:, javascript: or other URL is refused quietly, as a
  // browser that failed to start would be.
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  // The host test also refuses text with a web scheme but no server, such as "http:page".
  if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty()) {
    return;
  }
  p_.window.OpenBrowser(url);
}

// With "2|1", "2" is stored as pause and "1" as level. position_.currentLevel stays as it is until
// the next practice reads the stored level.
void CourseNavigation::SystemSetup(const QString& argument) {
  // The movie is meant to send "pause|level". With fewer fields, store what is there and leave
  // the other setting as it was.
  const QStringList fields = SplitText(argument, u'|');
  if (fields.size() >= 1) p_.settings.WriteSetting(QStringLiteral("pause"), fields[0]);
  if (fields.size() >= 2) p_.settings.WriteSetting(QStringLiteral("level"), fields[1]);
}

void CourseNavigation::Practice(const QString& unit) {
  LoadPractice(unit, unit, ResourcePath(QStringLiteral("unit") + unit + QStringLiteral(".dll")),
               ResourcePath(QStringLiteral("unit") + unit + QStringLiteral(".dat")),
               ResourcePath(QStringLiteral("practice") + unit + QStringLiteral(".html")));
}

void CourseNavigation::FamilyPractice(const QString& folder, const QString& historyUnit) {
  // The log names the folder, never the parent's text.
  LoadPractice(folder, historyUnit, folder + QStringLiteral("/unit.dll"),
               folder + QStringLiteral("/unit.dat"), folder + QStringLiteral("/practice.html"));
}

void CourseNavigation::FamilyLesson(const QString& folder) {
  OpenMovie(folder + QStringLiteral("/lesson.html"));
}

void CourseNavigation::OpenMovie(const QString& path) {
  position_.savedFrame = p_.movie.FrameNum();
  p_.movie.SetMovie(path);
  p_.movie.TakeFocus();
}

// Checks run from sign-in to key seed, model and phrases, and each failure returns before
// SetMovie, so the current movie stays on screen.
void CourseNavigation::LoadPractice(const QString& unit, const QString& historyUnit, const QString& modelPath,
                                    const QString& phrasePath, const QString& moviePath) {
  if (!p_.account.SignedIn()) {
    SendMovieCall(p_.movie, MovieCall::login);
    return;
  }
  // Must be read before SetMovie, after which FrameNum would report the new movie's frame.
  position_.savedFrame = p_.movie.FrameNum();

  // keySeed is optional and is dereferenced in the Init call below, so its absence has to be ruled
  // out first.
  if (!p_.keySeed) {
    qCWarning(lcMovie).noquote() << "unit" << unit << "not loaded: the course settings have no valid keySeed";
    p_.boxes.Inform(QString::fromUtf8(kMessageDllError));
    return;
  }
  // Init reports success as 0, whereas LoadPhrases below reports failure as 0.
  if (const int result = p_.engine.Init(modelPath.toStdString(), std::string(), *p_.keySeed); result != 0) {
    qCWarning(lcMovie).noquote() << "unit" << unit << "not loaded: model file" << modelPath
                                 << QStringLiteral("refused (SpeechInit returned %1)").arg(result);
    p_.boxes.Inform(QString::fromUtf8(kMessageDllError));
    return;
  }
  // Set as soon as the model is in, so CloseAll resets the engine even when the phrase file is
  // then refused.
  position_.engineLoaded = true;
  p_.engine.SetThresholds(kPhoneThreshold, kWordThreshold);

  if (p_.engine.LoadPhrases(phrasePath.toStdString()) == 0) {
    qCWarning(lcMovie).noquote() << "unit" << unit << "not loaded: phrase file" << phrasePath << "refused";
    p_.boxes.Inform(QString::fromUtf8(kMessageDataError));
    return;
  }
  qCInfo(lcMovie).noquote() << "unit" << unit << "loaded from" << modelPath;

  p_.movie.SetMovie(moviePath);
  p_.movie.TakeFocus();
  position_.currentLevel = p_.settings.ReadSetting(QStringLiteral("level"));
  // A level that was never stored counts as "0"; this default goes to the movie but is not written
  // back to the settings.
  if (position_.currentLevel.isEmpty()) position_.currentLevel = QStringLiteral("0");
  p_.movie.SetVariable(QStringLiteral("levels"), position_.currentLevel);
  // Reached only when everything loaded, so a refused unit leaves no practice in the history.
  if (p_.history) p_.history->PracticeOpened(HistoryUser(), historyUnit);
}

// Stored as well as remembered, because LoadPractice takes the level from the settings.
void CourseNavigation::ChangeLevel(const QString& level) {
  position_.currentLevel = level;
  p_.settings.WriteSetting(QStringLiteral("level"), level);
}

void CourseNavigation::Unit(const QString& unit) {
  position_.savedFrame = p_.movie.FrameNum();
  p_.movie.SetMovie(ResourcePath(QStringLiteral("unit") + unit + QStringLiteral(".html")));
  p_.movie.TakeFocus();
}

// The unit stays loaded and the movie is not changed, so the practice can go on. AbandonAnswer has
// to run between the two stops.
void CourseNavigation::ReStart() {
  StopSound();
  p_.answer.PlaybackStop();
  p_.answer.AbandonAnswer();
  p_.answer.CaptureStop();
}

void CourseNavigation::CloseAll() {
  if (p_.history) p_.history->PracticeClosed();
  // Without a loaded unit there is nothing to reset, and the playback and capture stops are
  // skipped too.
  if (position_.engineLoaded) {
    p_.engine.Reset();
    StopSound();
    p_.answer.PlaybackStop();
    p_.answer.CaptureStop();
    position_.engineLoaded = false;
  }
  // The course's main movie itself, not the start copy in the private folder.
  p_.movie.SetMovie(ResourcePath(QStringLiteral("main.html")));
  // savedFrame is 0 until a branch has stored a frame.
  p_.movie.GotoFrame(position_.savedFrame);
  HandOverCourseState(p_.movie, p_.account, p_.settings);
  p_.movie.TakeFocus();
}

void CourseNavigation::WindowMin() {
  StopSound();
  p_.window.Minimize();
}

// The account name stored at the last successful sign-in: the signed-in child while someone is
// signed in, otherwise the child who signed in last.
QString CourseNavigation::HistoryUser() const { return p_.settings.ReadSetting(QStringLiteral("userId")); }

// Like "Unit": remember the main movie's frame, so that "closeAll" comes back to it.
void CourseNavigation::Progress() {
  if (!p_.history) return;
  position_.savedFrame = p_.movie.FrameNum();
  p_.movie.SetMovie(ResourcePath(QStringLiteral("progress.html")));
  p_.movie.TakeFocus();
  // Remembered so that ProgressErase can refresh the page for the same child.
  progressUser_ = HistoryUser();
  p_.movie.SetVariable(QStringLiteral("knownUsers"),
                       p_.settings.ReadSetting(QString::fromLatin1(kKnownUsersSetting)));
  p_.movie.SetVariable(QStringLiteral("progressData"), p_.history->ProgressData(progressUser_));
}

void CourseNavigation::ProgressUser(const QString& user) {
  if (!p_.history) return;
  const auto known =
      ParseKnownUsers(p_.settings.ReadSetting(QString::fromLatin1(kKnownUsersSetting)).toStdString());
  const std::string id = user.toStdString();
  // Ids are compared exactly. For an unknown name progressUser_ and the page keep the child shown
  // before.
  if (std::none_of(known.begin(), known.end(), [&](const KnownUser& k) { return k.id == id; })) {
    qCInfo(lcMovie) << "progress page: not a child who signed in here; ignored";
    return;
  }
  progressUser_ = user;
  p_.movie.SetVariable(QStringLiteral("progressData"), p_.history->ProgressData(progressUser_));
}

void CourseNavigation::ProgressExport() {
  if (!p_.history) return;
  const QString file = p_.history->ExportCsv();
  // Counted for failed exports too: a first export that returns an empty file name is reported as
  // {"count":1,"file":"","ok":false}, and a second failure carries count 2.
  ++exports_;
  const QJsonObject outcome{{QStringLiteral("ok"), !file.isEmpty()},
                            {QStringLiteral("file"), file},
                            {QStringLiteral("count"), exports_}};
  p_.movie.SetVariable(QStringLiteral("progressExport"),
                       QString::fromUtf8(QJsonDocument(outcome).toJson(QJsonDocument::Compact)));
}

void CourseNavigation::ProgressErase() {
  if (!p_.history) return;
  // Cancel leaves both the history and the page untouched.
  if (!p_.boxes.Confirm(QString::fromUtf8(kMessageEraseHistory))) return;
  if (!p_.history->EraseAll()) qCWarning(lcMovie) << "the practice history could not be erased";
  // The page is refreshed even after a failed erase, so it shows what the history then holds.
  // progressUser_ is empty until a progress page was opened or a child chosen; the stored account
  // name is used then.
  p_.movie.SetVariable(QStringLiteral("progressData"),
                       p_.history->ProgressData(progressUser_.isEmpty() ? HistoryUser() : progressUser_));
}

}  // namespace pelutiko
