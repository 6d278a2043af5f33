#include "account/password_store.h"

#include <qt6keychain/keychain.h>

#include <QObject>
#include <QString>

namespace pelutiko {

void StorePasswordDigestSecurely(const std::string& digest, std::function<void(bool)> done) {
  auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kPasswordService));
  job->setAutoDelete(true);
  // Never fall back to a plain-text file when no secret store answers.
  job->setInsecureFallback(false);
  job->setKey(QString::fromLatin1(kPasswordKey));
  job->setTextData(QString::fromStdString(digest));
  QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* finished) {
    if (done) done(finished->error() == QKeychain::NoError);
  });
  job->start();
}

}  // namespace pelutiko
