#pragma once
// The movie host: a web view that plays HTML5 movies with the movie runtime injected, carries out
// the seven operations and delivers the movie's commands as FSCommand signals, one at a time.
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QWebEngineView>

#include "movie/movie_host.h"

class QWebEngineProfile;
class QWebChannel;

namespace pelutiko {

// The object the runtime talks to over the web channel (named "host" there).
class MovieBridge : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void post(int generation, const QString& kind, const QString& first, const QString& second);
 signals:
  void posted(int generation, const QString& kind, const QString& first, const QString& second);
};

class MovieView : public QWebEngineView, public MovieHost {
  Q_OBJECT
 public:
  // `resourceFolder` is what the course: URL scheme serves (the course's Resource/ folder).
  explicit MovieView(const QString& resourceFolder, QWidget* parent = nullptr);
  ~MovieView() override;

  void SetMovie(const QString& path) override;
  int32_t FrameNum() override;
  void Play() override;
  void GotoFrame(int32_t frame) override;
  void SetVariable(const QString& name, const QString& value) override;
  QString GetVariable(const QString& name) override;
  QString CallFunction(const QString& request) override;
  void TakeFocus() override;

  // True once the current movie's runtime is connected and its calls are being delivered.
  bool MovieIsReady() const { return ready_; }

 signals:
  // One movie command. The next one is not emitted before every slot connected here has
  // returned, even if a slot runs a nested event loop (a message box).
  void FSCommand(const QString& command, const QString& argument);
  void MovieReady();
  // The current movie's first frame has been painted.
  void MoviePainted();
  // A key the movie host keeps for the dialog (Escape: the close request).
  void EscapePressed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  struct Message {
    int generation;
    QString kind, first, second;
  };
  void OnPosted(int generation, const QString& kind, const QString& first, const QString& second);
  void ProcessInbox();
  void Deliver(const QJsonArray& call);
  void InstallRuntime();
  void WatchInputWidget(QObject* widget);

  QWebEngineProfile* profile_ = nullptr;
  QWebChannel* channel_ = nullptr;
  MovieBridge* bridge_ = nullptr;
  QString runtimeSource_;
  int generation_ = 0;
  bool ready_ = false;
  QList<QJsonArray> pending_;  // host calls waiting for the movie to load
  QList<Message> inbox_;       // movie messages waiting for the current command to finish
  bool processing_ = false;
  QHash<QString, QString> variables_;  // the host's copy of the movie's variables
  int32_t frame_ = 0;
};

}  // namespace pelutiko
