// The account service's rules over a store (an SQLite file or a shared PostgreSQL server): each
// password digest kept only as a slow salted hash (libsodium crypto_pwhash), the login sign
// checked with the course's signing salt. Replies use the client's forms.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "server/account_store.h"

namespace pelutiko {

class AccountService {
 public:
  // Ready() says whether the service could start (it needs libsodium and memory for one hash).
  AccountService(std::unique_ptr<AccountStore> store, std::string signSalt);
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  const Status& Ready() const { return ready_; }

  // Arguments are the decoded query values (user texts as GBK bytes). The reply body, or the
  // storage failure that kept the service from answering (the caller answers "server error").
  // "0|0|<message>" on success; "1|<reason>|<GBK message>" otherwise. Registering again an id
  // that already has the same password digest succeeds again: a request repeated by a proxy or by
  // the user, after its first answer was lost, must not be told that its own account exists.
  Result<std::string> Register(const std::string& account, const std::string& password,
                               const std::string& nickname, const std::string& machineId);
  // {"code":0,...} only once the sign-in has been recorded; a non-zero code otherwise. An unknown
  // user costs a password hash like a known one, so the time taken does not tell them apart.
  Result<std::string> SignIn(const std::string& username, const std::string& password,
                             const std::string& machineId, const std::string& sign);
  std::string SignOut(const std::string& account, const std::string& password, const std::string& machineId);
  // Whether the store answers.
  Status Health();

 private:
  Result<bool> VerifyPassword(const std::string& account, const std::string& password);
  std::string signSalt_;
  std::string dummyHash_;  // checked against for unknown users
  std::unique_ptr<AccountStore> store_;
  Status ready_;
};

}  // namespace pelutiko
