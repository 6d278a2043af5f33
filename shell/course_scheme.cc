/*
 * Serves the course's files to the web engine under a scheme of its own. Each request passes from
 * requestStarted through ResolveCoursePath, which turns the URL's path into a real file or an
 * empty string, and ends in a reply or a failure.
 */
#include "shell/course_scheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace pelutiko {

void RegisterCourseScheme() {
  QWebEngineUrlScheme scheme(kCourseScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QString ResolveCoursePath(const QString& resourceFolder, const QString& urlPath) {
  const QString root = QFileInfo(resourceFolder).canonicalFilePath();
  if (root.isEmpty() || urlPath.isEmpty()) return {};
  // The comparison below needs both paths in canonical form, and the added slash matters: with
  // root /a/Resource, the file /a/Resource2/x shares the prefix but is refused.
  const QString candidate = QFileInfo(root + QLatin1Char('/') + urlPath).canonicalFilePath();
  // canonicalFilePath resolves "..", symbolic links and reports missing files as empty.
  if (candidate.isEmpty() || !candidate.startsWith(root + QLatin1Char('/'))) return {};
  if (!QFileInfo(candidate).isFile()) return {};
  return candidate;
}

void CourseSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = ResolveCoursePath(resourceFolder_, job->requestUrl().path());
  if (path.isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job is the file's parent, so the file stays open while the reply is read and is deleted
  // with the job.
  auto* file = new QFile(path, job);
  if (!file->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  job->reply(QMimeDatabase().mimeTypeForFile(path).name().toUtf8(), file);
}

}  // namespace pelutiko
