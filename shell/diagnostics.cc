/*
 * Filters Qt's log messages and writes the kept ones as single lines to the log file, to stderr,
 * or to both. StartDiagnostics puts Handle in place and remembers the handler it replaces;
 * StopDiagnostics puts that one back. All of them share the one record from State().
 */
#include "shell/diagnostics.h"

#include <QDateTime>
#include <QDir>

#include <cstdio>
#include <memory>
#include <mutex>


namespace pelutiko {

Q_LOGGING_CATEGORY(lcShell, "pelutiko.shell")

namespace {

// Messages may come from any thread (the audio callbacks among them) while the log is started
// or stopped; `mutex` guards the whole record.
struct Diagnostics {
  std::mutex mutex;
  std::unique_ptr<RotatingLog> log;
  bool verbose = false;
  QtMessageHandler previous = nullptr;
  bool installed = false;
};

Diagnostics& State() {
  static Diagnostics state;
  return state;
}

char TypeLetter(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return 'D';
    case QtInfoMsg:
      return 'I';
    case QtWarningMsg:
      return 'W';
    case QtCriticalMsg:
      return 'E';
    case QtFatalMsg:
      return 'F';
  }
  return '?';
}

// The script console is tested first, so even its errors are dropped. The dot in the prefix
// counts: a category called just "pelutiko" falls under the stricter last rule.
bool Kept(QtMsgType type, const char* category) {
  const QLatin1StringView name(category ? category : "default");
  if (name == QLatin1StringView("js")) return false;
  if (name.startsWith(QLatin1StringView("pelutiko."))) return type != QtDebugMsg;
  return type != QtDebugMsg && type != QtInfoMsg;
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!Kept(type, context.category)) return;
  // Line breaks inside the message become spaces, so one message stays one line of the log.
  const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u' ' +
                       QLatin1Char(TypeLetter(type)) + u' ' +
                       QLatin1StringView(context.category ? context.category : "default") +
                       QStringLiteral(": ") + message.trimmed().replace(u'\n', u' ');
  const QByteArray bytes = line.toUtf8();
  Diagnostics& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.log) state.log->Write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (state.verbose) std::fprintf(stderr, "%s\n", bytes.constData());
}

}  // namespace

QString DiagnosticsFolder() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base))
    base = QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/pelutiko");
}

void StartDiagnostics(bool verbose, RotatingLogLimits limits) {
  // Without this, a second start would save Handle itself as the previous handler, and stopping
  // could no longer restore the real one.
  StopDiagnostics();
  Diagnostics& state = State();
  auto log = RotatingLog::Open(DiagnosticsFolder().toStdString(), kDiagnosticsFileName, limits);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.verbose = verbose;
    if (log) state.log = std::move(*log);
    state.previous = qInstallMessageHandler(Handle);
    state.installed = true;
  }
  // Logged only after the lock is released: the warning comes back through Handle, which takes the
  // same mutex.
  if (!log) qCWarning(lcShell).noquote() << "no log file:" << QString::fromStdString(log.reason());
}

void StopDiagnostics() {
  Diagnostics& state = State();
  // Under the lock, a Handle call on another thread either finishes its write first or finds no
  // log.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.installed) qInstallMessageHandler(state.previous);
  state.installed = false;
  state.previous = nullptr;
  state.log.reset();
  state.verbose = false;
}

QString DiagnosticsLogPath() {
  Diagnostics& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.log ? QString::fromStdString(state.log->path().string()) : QString();
}

}  // namespace pelutiko
