// The development account service: accounts in SQLite, each password digest
// kept only as a slow salted hash (libsodium crypto_pwhash), the login sign
// checked with the course's signing salt. Replies use the client's forms.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>

#include "common/result.h"

namespace pelutiko {

class AccountService {
 public:
  // Opens or creates the database (private to its owner). `ok()` says whether it worked; a
  // database the service could only read counts as a failure.
  AccountService(const std::string& databasePath, std::string signSalt);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  bool ok() const { return database_ != nullptr; }
  const std::string& error() const { return error_; }

  // Arguments are the decoded query values (user texts as GBK bytes). The reply body, or the
  // storage failure that kept the service from answering (the caller answers "server error").
  // "0|0|<message>" on success; "1|<reason>|<GBK message>" otherwise.
  Result<std::string> Register(const std::string& account, const std::string& password,
                               const std::string& nickname, const std::string& machineId);
  // {"code":0,...} only once the sign-in has been recorded; a non-zero code otherwise. An unknown
  // user costs a password hash like a known one, so the time taken does not tell them apart.
  Result<std::string> SignIn(const std::string& username, const std::string& password,
                             const std::string& machineId, const std::string& sign);
  std::string SignOut(const std::string& account, const std::string& password, const std::string& machineId);

 private:
  Result<bool> VerifyPassword(const std::string& account, const std::string& password);
  std::string StorageError(const char* what);

  std::string signSalt_;
  std::string dummyHash_;  // checked against for unknown users
  sqlite3* database_ = nullptr;
  std::mutex mutex_;
  std::string error_;
};

}  // namespace pelutiko
