#pragma once
// The course: URL scheme. "course:pictures/sun.svg" is Resource/pictures/sun.svg; nothing outside
// the Resource folder is ever served.
#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace pelutiko {

inline constexpr char kCourseScheme[] = "course";

// Registers the scheme with the web engine; must run before the application object exists.
void RegisterCourseScheme();

// The file a course: path names inside `resourceFolder`, or empty when it names nothing there.
QString ResolveCoursePath(const QString& resourceFolder, const QString& urlPath);

class CourseSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  CourseSchemeHandler(const QString& resourceFolder, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), resourceFolder_(resourceFolder) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QString resourceFolder_;
};

}  // namespace pelutiko
