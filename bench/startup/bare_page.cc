// The floor for the program's start-up time and memory: a plain web view that shows the course's
// start movie and then a lesson movie from the same Resource/ folder, with nothing of the program
// around it (no speech engine, no sound, no account, no settings, no log). It has only what any
// program needs to show these movies: the course: scheme, the movie runtime and its channel, a
// private profile, a frameless maximised window.
//
//   bare_page <course folder> [lesson]
//
// Prints "painted" when the start movie's first frame is on screen; with a lesson number it then
// opens unit<lesson>.html and prints "painted" again when that movie's first frame is on screen.
// It runs until it is ended. startup_bench starts it beside the program.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "shell/startup_trace.h"

namespace {

// Files under the course folder's Resource/, nothing outside it.
class ResourceScheme : public QWebEngineUrlSchemeHandler {
 public:
  ResourceScheme(const QString& root, QObject* parent) : QWebEngineUrlSchemeHandler(parent), root_(root) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString path = QFileInfo(root_ + QLatin1Char('/') + job->requestUrl().path()).canonicalFilePath();
    auto* file = new QFile(path, job);
    if (path.isEmpty() || !path.startsWith(root_ + QLatin1Char('/')) || !file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    job->reply(QMimeDatabase().mimeTypeForFile(path).name().toUtf8(), file);
  }

 private:
  QString root_;
};

// The runtime's end of the channel: only the painted report matters here.
class Bridge : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void post(int, const QString& kind, const QString&, const QString&) {
    if (kind == u"ready") pelutiko::StartupStamp("movie ready");
    if (kind == u"painted") {
      pelutiko::StartupStamp("movie painted");
      emit painted();
    }
  }
 signals:
  void painted();
};

QString ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

int main(int argc, char** argv) {
  using pelutiko::StartupStamp;
  StartupStamp("main");
  QWebEngineUrlScheme scheme("course");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
  QApplication application(argc, argv);
  StartupStamp("application");
  const QStringList arguments = application.arguments();
  if (arguments.size() < 2) {
    fputs("usage: bare_page <course folder> [lesson]\n", stderr);
    return 2;
  }
  const QString resources = QFileInfo(arguments[1] + QStringLiteral("/Resource")).canonicalFilePath();
  const QString lesson = arguments.size() > 2 ? arguments[2] : QString();
  const QString runtime = ReadFile(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') +
                          ReadFile(QStringLiteral(PELUTIKO_MOVIE_RUNTIME));
  if (resources.isEmpty() || runtime.size() < 100) {
    fputs("bare_page: no course or no movie runtime\n", stderr);
    return 2;
  }

  QWebEngineView view;
  view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  auto* profile = new QWebEngineProfile(&view);  // off the record, as the program's
  profile->installUrlSchemeHandler("course", new ResourceScheme(resources, profile));
  auto* page = new QWebEnginePage(profile, &view);
  StartupStamp("view");
  // The settings the movies are shown with: a lesson says its first phrase without a tap.
  page->setBackgroundColor(QColor(0x11, 0x11, 0x11));
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  view.setPage(page);
  auto* bridge = new Bridge(&view);
  auto* channel = new QWebChannel(&view);
  channel->registerObject(QStringLiteral("host"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  QObject::connect(page, &QWebEnginePage::loadStarted, [] { StartupStamp("movie load started"); });
  QObject::connect(page, &QWebEnginePage::loadFinished, [] { StartupStamp("movie loaded"); });

  int generation = 0;
  auto show = [&](const QString& movie) {
    ++generation;
    QWebEngineScript script;
    script.setName(QStringLiteral("runtime"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    QString source = runtime;
    script.setSourceCode(source.replace(QStringLiteral("__PELUTIKO_GENERATION__"), QString::number(generation)));
    for (const QWebEngineScript& old : page->scripts().find(QStringLiteral("runtime"))) page->scripts().remove(old);
    page->scripts().insert(script);
    page->load(QUrl::fromLocalFile(resources + QLatin1Char('/') + movie));
  };
  QObject::connect(bridge, &Bridge::painted, [&] {
    fputs("painted\n", stdout);
    fflush(stdout);
    if (generation == 1 && !lesson.isEmpty()) show(QStringLiteral("unit") + lesson + QStringLiteral(".html"));
  });

  if (QScreen* screen = QGuiApplication::primaryScreen()) view.setGeometry(screen->availableGeometry());
  view.showMaximized();
  StartupStamp("shown");
  show(QStringLiteral("main.html"));
  StartupStamp("started");
  return application.exec();
}

#include "bare_page.moc"
