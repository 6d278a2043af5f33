#pragma once
// The second-copy check: the main window announces its title with a per-user local socket named
// after it; another copy finds the window by connecting to it.
#include <functional>

#include <QString>

class QLocalServer;
class QObject;

namespace pelutiko {

QString TitleSocketPath(const QString& title);
// True when a running copy's main window carries `title`.
bool WindowWithTitleExists(const QString& title);
// Starts announcing `title`; the server lives as long as `owner`. Null when it cannot listen.
// `anotherCopy` runs (on the owner's thread) each time another copy has found the window.
QLocalServer* AnnounceTitle(const QString& title, QObject* owner, std::function<void()> anotherCopy = {});

}  // namespace pelutiko
