/*
 * Gives the navigation and dispatcher tests collaborators that record calls as strings and answer
 * from plain fields a test sets beforehand. Some keep a little state so that sequences of commands
 * work: the engine refuses a second Init until Reset, and a written setting can be read back.
 * Reading a setting or the sign-in state leaves no entry. Account, answer cycle and window hold a
 * reference to a common SideLog, which must outlive them.
 */
#pragma once
// Recording fakes for the movie host, the engine, the settings, the message boxes and the window.
#include <map>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "movie/account_commands.h"
#include "movie/answer_cycle.h"
#include "movie/dialog_window.h"
#include "movie/message_boxes.h"
#include "movie/movie_host.h"
#include "movie/settings_store.h"
#include "movie/speech_unit_loader.h"

namespace pelutiko {

// Every call is one line in `calls`, in order: "SetMovie <path>", "FrameNum", "GotoFrame 3" ...
struct FakeMovieHost : MovieHost {
  QStringList calls;
  // Returned by FrameNum. GotoFrame records its target and leaves this value alone.
  int32_t frame = 0;
  // Answers for GetVariable, filled by the test; SetVariable only adds to calls.
  std::map<QString, QString> variables;
  void SetMovie(const QString& path) override { calls << "SetMovie " + path; }
  int32_t FrameNum() override {
    calls << "FrameNum";
    return frame;
  }
  void Play() override { calls << "Play"; }
  void GotoFrame(int32_t f) override { calls << "GotoFrame " + QString::number(f); }
  void SetVariable(const QString& n, const QString& v) override { calls << "SetVariable " + n + "=" + v; }
  QString GetVariable(const QString& n) override {
    calls << "GetVariable " + n;
    return variables[n];
  }
  QString CallFunction(const QString& r) override {
    calls << "CallFunction " + r;
    return {};
  }
  void TakeFocus() override { calls << "TakeFocus"; }
};

struct FakeEngine : SpeechUnitLoader {
  QStringList calls;
  // 0 is success; another value makes Init fail and leaves the engine unloaded.
  int initResult = 0;
  // Result of LoadPhrases. With 0 the unit has no phrases, yet the engine stays loaded.
  int phrases = 5;
  bool loaded = false;
  int Init(const std::string& model, const std::string& dir, int32_t seed) override {
    calls << QString::fromStdString("Init " + model + " [" + dir + "] " + std::to_string(seed));
    // The call is recorded before this check, so a refused Init still appears in calls. The 1
    // takes precedence over initResult.
    if (loaded) return 1;
    if (initResult == 0) loaded = true;
    return initResult;
  }
  // The default number format has six significant digits, so the float nearest to 0.6 is written
  // as 0.6.
  void SetThresholds(float p, float w) override { calls << QString("SetThresholds %1 %2").arg(p).arg(w); }
  int LoadPhrases(const std::string& path) override {
    calls << QString::fromStdString("LoadPhrases " + path);
    return phrases;
  }
  void Reset() override {
    calls << "Reset";
    loaded = false;
  }
};

struct FakeSettings : SettingsStore {
  std::map<QString, QString> values;
  QStringList writes;
  // An unknown name gives a null QString, and looking it up does not add it to the map.
  QString ReadSetting(const QString& name) override {
    auto it = values.find(name);
    return it == values.end() ? QString() : it->second;
  }
  bool WriteSetting(const QString& name, const QString& value) override {
    writes << name + "=" + value;
    values[name] = value;
    return true;
  }
};

// Inform and Confirm share one list, so a test sees the text but not which of the two showed it.
struct FakeBoxes : MessageBoxes {
  QStringList shown;
  bool answer = true;
  void Inform(const QString& text) override { shown << text; }
  bool Confirm(const QString& text) override {
    shown << text;
    return answer;
  }
};

// The account, answer-cycle and window sides share one log so their order is visible.
struct SideLog {
  QStringList calls;
};

struct FakeAccount : AccountCommands {
  SideLog& log;
  bool signedIn = false;
  QString user;
  explicit FakeAccount(SideLog& l) : log(l) {}
  bool SignedIn() const override { return signedIn; }
  // The name is withheld while signed out, even if user is set.
  QString SignedInUser() const override { return signedIn ? user : QString(); }
  void Account() override { log.calls << "account.Account"; }
  void Login() override { log.calls << "account.Login"; }
  void Register() override { log.calls << "account.Register"; }
  void SignOutIfSignedIn() override { log.calls << "account.SignOutIfSignedIn"; }
};

struct FakeAnswer : AnswerCycle {
  SideLog& log;
  explicit FakeAnswer(SideLog& l) : log(l) {}
  void ReleaseRecording() override { log.calls << "answer.ReleaseRecording"; }
  void CaptureStop() override { log.calls << "answer.CaptureStop"; }
  void PlaybackStop() override { log.calls << "answer.PlaybackStop"; }
  void AbandonAnswer() override { log.calls << "answer.AbandonAnswer"; }
  void RecordStart(int32_t index) override { log.calls << "answer.RecordStart " + QString::number(index); }
  void RecordEnd() override { log.calls << "answer.RecordEnd"; }
};

struct FakeWindow : DialogWindow {
  SideLog& log;
  explicit FakeWindow(SideLog& l) : log(l) {}
  void Minimize() override { log.calls << "window.Minimize"; }
  void EndProgram() override { log.calls << "window.EndProgram"; }
  bool OpenBrowser(const QString& url) override {
    log.calls << "window.OpenBrowser " + url;
    return true;
  }
};

}  // namespace pelutiko
