// The development account service: accounts in SQLite, each password digest
// kept only as a slow salted hash (libsodium crypto_pwhash), the login sign
// checked with the course's signing salt. Replies use the client's forms.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>

namespace pelutiko {

class AccountService {
 public:
  // Opens or creates the database. `ok()` says whether it worked.
  AccountService(const std::string& databasePath, std::string signSalt);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  bool ok() const { return database_ != nullptr; }
  const std::string& error() const { return error_; }

  // Arguments are the decoded query values (user texts as GBK bytes).
  // "0|0|<message>" on success; "1|<reason>|<GBK message>" otherwise.
  std::string Register(const std::string& account, const std::string& password, const std::string& nickname,
                       const std::string& machineId);
  // {"code":0,...} on success; a non-zero code otherwise.
  std::string SignIn(const std::string& username, const std::string& password, const std::string& machineId,
                     const std::string& sign);
  std::string SignOut(const std::string& account, const std::string& password, const std::string& machineId);

 private:
  bool VerifyPassword(const std::string& account, const std::string& password);

  std::string signSalt_;
  sqlite3* database_ = nullptr;
  std::mutex mutex_;
  std::string error_;
};

}  // namespace pelutiko
