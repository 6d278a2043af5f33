// Recording fakes for the program's movie host, message boxes and window.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <ostream>

#include "movie/dialog_window.h"
#include "movie/loaded_unit.h"
#include "movie/message_boxes.h"
#include "movie/movie_host.h"

// Readable test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace pelutiko {

// Stands in for the movie with variables and a log of calls. Playback does nothing and the frame
// is always 0, so code that waits for a frame to advance would not get on with it.
struct RecordingMovieHost : MovieHost {
  std::map<QString, QString> variables;
  QStringList calls;  // the request texts sent with CallFunction

  void SetMovie(const QString&) override {}
  int32_t FrameNum() override { return 0; }
  void Play() override {}
  void GotoFrame(int32_t) override {}
  void SetVariable(const QString& name, const QString& value) override { variables[name] = value; }
  // A name that was never set reads as an empty string, and the lookup adds it to the map.
  QString GetVariable(const QString& name) override { return variables[name]; }
  QString CallFunction(const QString& request) override {
    calls << request;
    return {};
  }
  void TakeFocus() override {}
};

struct RecordingBoxes : MessageBoxes {
  QStringList shown;
  std::deque<bool> answers;

  void Inform(const QString& text) override { shown << text; }
  // Questions go into the same list as notices, in the order shown. Answers are used up from the
  // front, and an empty queue means no: with {true} queued, the first question gets yes and the
  // second no.
  bool Confirm(const QString& text) override {
    shown << text;
    const bool answer = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
};

struct IdleWindow : DialogWindow {
  void Minimize() override {}
  void EndProgram() override {}
  // Reports that no browser could be opened, so callers take their failure branch.
  bool OpenBrowser(const QString&) override { return false; }
};

struct NoUnitLoaded : LoadedUnit {
  bool EngineLoaded() const override { return false; }
};

}  // namespace pelutiko
