#include "shell/movie_view.h"

#include <QChildEvent>
#include <QFile>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "shell/course_scheme.h"
#include "shell/startup_trace.h"

namespace pelutiko {

namespace {

// Only the host moves the view from one movie to another: links, form posts, reloads and history
// steps inside a movie are refused, and pages never open windows.
class MoviePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (isMainFrame) return type == NavigationTypeTyped;
    return url.scheme() == QLatin1String(kCourseScheme) || url.toString() == u"about:blank";
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

QString ReadResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

void MovieBridge::post(int generation, const QString& kind, const QString& first, const QString& second) {
  emit posted(generation, kind, first, second);
}

MovieView::MovieView(const QString& resourceFolder, QWidget* parent) : QWebEngineView(parent) {
  // A private profile: nothing of the movies is kept on disk between runs.
  profile_ = new QWebEngineProfile(this);
  profile_->installUrlSchemeHandler(kCourseScheme, new CourseSchemeHandler(resourceFolder, profile_));
  auto* page = new MoviePage(profile_, this);
  page->setBackgroundColor(QColor(0x11, 0x11, 0x11));
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  setPage(page);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);

  bridge_ = new MovieBridge(this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("host"), bridge_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);
  connect(bridge_, &MovieBridge::posted, this, &MovieView::OnPosted);

  runtimeSource_ = ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') +
                   ReadResource(QStringLiteral(":/pelutiko/movie_runtime.js"));
  for (QObject* child : children()) WatchInputWidget(child);
  connect(page, &QWebEnginePage::loadStarted, [] { StartupStamp("movie load started"); });
  connect(page, &QWebEnginePage::loadFinished, [] { StartupStamp("movie loaded"); });
}

MovieView::~MovieView() {
  // The page must go before its profile.
  delete page();
}

void MovieView::InstallRuntime() {
  QWebEngineScriptCollection& scripts = page()->scripts();
  for (const QWebEngineScript& old : scripts.find(QStringLiteral("pelutiko-runtime"))) scripts.remove(old);
  QWebEngineScript script;
  script.setName(QStringLiteral("pelutiko-runtime"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  QString source = runtimeSource_;
  source.replace(QStringLiteral("__PELUTIKO_GENERATION__"), QString::number(generation_));
  script.setSourceCode(source);
  scripts.insert(script);
}

void MovieView::SetMovie(const QString& path) {
  // Messages and calls of the movie being left behind no longer count.
  ++generation_;
  ready_ = false;
  pending_.clear();
  variables_.clear();
  frame_ = 0;
  InstallRuntime();
  page()->load(QUrl::fromLocalFile(path));
}

int32_t MovieView::FrameNum() { return frame_; }

void MovieView::Play() { Deliver(QJsonArray{QStringLiteral("play")}); }

void MovieView::GotoFrame(int32_t frame) {
  frame_ = frame;
  Deliver(QJsonArray{QStringLiteral("goto"), frame});
}

void MovieView::SetVariable(const QString& name, const QString& value) {
  variables_.insert(name, value);
  Deliver(QJsonArray{QStringLiteral("set"), name, value});
}

QString MovieView::GetVariable(const QString& name) { return variables_.value(name); }

QString MovieView::CallFunction(const QString& request) {
  Deliver(QJsonArray{QStringLiteral("call"), request});
  return {};
}

void MovieView::TakeFocus() { setFocus(Qt::OtherFocusReason); }

void MovieView::Deliver(const QJsonArray& call) {
  if (!ready_) {
    pending_.append(call);
    return;
  }
  const QString json = QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
  page()->runJavaScript(QStringLiteral("window.__pelutikoDeliver && window.__pelutikoDeliver(%1);").arg(json),
                        QWebEngineScript::MainWorld);
}

void MovieView::OnPosted(int generation, const QString& kind, const QString& first, const QString& second) {
  if (generation != generation_) return;
  inbox_.append({generation, kind, first, second});
  ProcessInbox();
}

void MovieView::ProcessInbox() {
  // A command's branch may open a message box, whose event loop lets further messages in; they
  // wait until the branch has returned, so commands run one after the other and each sees the
  // variables the movie set before sending it.
  if (processing_) return;
  processing_ = true;
  while (!inbox_.isEmpty()) {
    const Message message = inbox_.takeFirst();
    // A command that switched movies makes the rest of the old movie's messages void.
    if (message.generation != generation_) continue;
    if (message.kind == u"var") {
      variables_.insert(message.first, message.second);
    } else if (message.kind == u"frame") {
      frame_ = message.first.toInt();
    } else if (message.kind == u"fscommand") {
      emit FSCommand(message.first, message.second);
    } else if (message.kind == u"ready") {
      ready_ = true;
      StartupStamp("movie ready");
      const QList<QJsonArray> calls = std::exchange(pending_, {});
      for (const QJsonArray& call : calls) Deliver(call);
      emit MovieReady();
    } else if (message.kind == u"painted") {
      StartupStamp("movie painted");
      emit MoviePainted();
    }
  }
  processing_ = false;
}

void MovieView::WatchInputWidget(QObject* widget) {
  if (widget->isWidgetType()) widget->installEventFilter(this);
}

void MovieView::childEvent(QChildEvent* event) {
  // The web engine renders into a child widget that it may replace; every one gets the filter.
  if (event->type() == QEvent::ChildAdded) WatchInputWidget(event->child());
  QWebEngineView::childEvent(event);
}

bool MovieView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
      break;
    case QEvent::ContextMenu:
      return true;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        emit EscapePressed();
        return true;
      }
      break;
    case QEvent::KeyRelease:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
      break;
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

}  // namespace pelutiko
