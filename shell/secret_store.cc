/*
 * Wraps a secret in a heap-allocated QtKeychain job that outlives the call and so must delete
 * itself.
 */
#include "shell/secret_store.h"

#include <qt6keychain/keychain.h>

namespace pelutiko {

void StoreSecret(const QString& key, const QString& value) {
  auto* job = new QKeychain::WritePasswordJob(QLatin1String(kKeychainService));
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  job->setTextData(value);
  job->start();
}

}  // namespace pelutiko
