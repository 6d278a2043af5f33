#include "movie/navigation.h"

#include <QUrl>

#include "movie/account_commands.h"
#include "movie/answer_cycle.h"
#include "movie/dialog_window.h"
#include "movie/movie_call.h"
#include "movie/movie_host.h"
#include "movie/speech_unit_loader.h"
#include "movie/split_text.h"
#include "shell/message_box.h"
#include "shell/settings_store.h"

namespace pelutiko {

QString ResourcePath(const DialogState& state, const QString& fileName) {
  return state.programFolder + QStringLiteral("/Resource/") + fileName;
}

void CourseNavigation::WindowClose() {
  p_.account.SignOutIfSignedIn();
  StopSound();
  p_.answer.ReleaseRecording();
  p_.window.EndDialog();
}

void CourseNavigation::GetURL(const QString& url) {
  // Only web pages leave the program; a file:, javascript: or other URL is refused quietly, as a
  // browser that failed to start would be.
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty()) {
    return;
  }
  p_.window.OpenBrowser(url);
}

void CourseNavigation::SystemSetup(const QString& argument) {
  // The movie is meant to send "pause|level". With fewer fields, store what is there and leave
  // the other setting as it was.
  const QStringList fields = SplitText(argument, u'|');
  if (fields.size() >= 1) p_.settings.WriteSetting(QStringLiteral("pause"), fields[0]);
  if (fields.size() >= 2) p_.settings.WriteSetting(QStringLiteral("level"), fields[1]);
}

void CourseNavigation::Practice(const QString& unit) {
  DialogState& s = p_.state;
  if (!s.loggedIn) {
    SendMovieCall(*s.movieView, MovieCall::login);
    return;
  }
  s.savedFrame = s.movieView->FrameNum();

  const QString modelPath = ResourcePath(s, QStringLiteral("unit") + unit + QStringLiteral(".dll"));
  if (!p_.keySeed || p_.engine.Init(modelPath.toStdString(), std::string(), *p_.keySeed) != 0) {
    p_.boxes.Inform(QString::fromUtf8(kMessageDllError));
    return;
  }
  s.engineLoaded = true;
  p_.engine.SetThresholds(kPhoneThreshold, kWordThreshold);

  const QString phrasePath = ResourcePath(s, QStringLiteral("unit") + unit + QStringLiteral(".dat"));
  if (p_.engine.LoadPhrases(phrasePath.toStdString()) == 0) {
    p_.boxes.Inform(QString::fromUtf8(kMessageDataError));
    return;
  }

  s.movieView->SetMovie(ResourcePath(s, QStringLiteral("practice") + unit + QStringLiteral(".html")));
  s.movieView->TakeFocus();
  s.currentLevel = p_.settings.ReadSetting(QStringLiteral("level"));
  if (s.currentLevel.isEmpty()) s.currentLevel = QStringLiteral("0");
  s.movieView->SetVariable(QStringLiteral("levels"), s.currentLevel);
}

void CourseNavigation::ChangeLevel(const QString& level) {
  p_.state.currentLevel = level;
  p_.settings.WriteSetting(QStringLiteral("level"), level);
}

void CourseNavigation::Unit(const QString& unit) {
  DialogState& s = p_.state;
  s.savedFrame = s.movieView->FrameNum();
  s.movieView->SetMovie(ResourcePath(s, QStringLiteral("unit") + unit + QStringLiteral(".html")));
  s.movieView->TakeFocus();
}

void CourseNavigation::ReStart() {
  DialogState& s = p_.state;
  StopSound();
  p_.answer.PlaybackStop();
  s.voiceStarted = false;
  s.recording = false;
  p_.answer.CaptureStop();
  // The utterance recorded so far now has length 0.
  s.sampleCount = s.voiceStart;
}

void CourseNavigation::CloseAll() {
  DialogState& s = p_.state;
  if (s.engineLoaded) {
    p_.engine.Reset();
    StopSound();
    p_.answer.PlaybackStop();
    p_.answer.CaptureStop();
    s.engineLoaded = false;
  }
  // The course's main movie itself, not the start copy in the private folder.
  s.movieView->SetMovie(ResourcePath(s, QStringLiteral("main.html")));
  s.movieView->GotoFrame(s.savedFrame);
  s.movieView->TakeFocus();
}

void CourseNavigation::WindowMin() {
  StopSound();
  p_.window.Minimize();
}

}  // namespace pelutiko
