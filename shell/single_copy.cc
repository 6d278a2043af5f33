#include "shell/single_copy.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include "shell/private_folder.h"

namespace pelutiko {

QString TitleSocketPath(const QString& title) {
  const QString folder = PrivateFolder();
  if (folder.isEmpty()) return {};
  // A short fixed-length name keeps the socket path well inside the system's limit.
  const QByteArray hash =
      QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return folder + QStringLiteral("/window-") + QString::fromLatin1(hash);
}

bool WindowWithTitleExists(const QString& title) {
  const QString path = TitleSocketPath(title);
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  return socket.waitForConnected(1000);
}

QLocalServer* AnnounceTitle(const QString& title, QObject* owner, std::function<void()> anotherCopy) {
  const QString path = TitleSocketPath(title);
  if (path.isEmpty()) return nullptr;
  auto* server = new QLocalServer(owner);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    // A socket left behind by a copy that crashed: nobody answers on it any more.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
      delete server;
      return nullptr;
    }
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, anotherCopy] {
    bool found = false;
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      socket->disconnectFromServer();
      socket->deleteLater();
      found = true;
    }
    if (found && anotherCopy) anotherCopy();
  });
  return server;
}

}  // namespace pelutiko
