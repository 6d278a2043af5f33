// The account service's rules answering the account client's request URLs inside the program
// itself, for a course whose account and login servers are "local": a family's computer needs no
// service. The accounts live in one SQLite file of the computer user, in the service's own form
// (the same table, argon2id hashes of the password digests, the same replies), so that the movie
// sees exactly what a service would have answered, and the file can be moved into a service later
// (pelutiko-accountd --migrate-accounts).
//
// The file is opened, and the service's one start-up hash made, on the first request, not when the
// program starts. Everything runs on the calling (GUI) thread, as the client's requests do.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "account/http_get.h"

namespace pelutiko {

class AccountService;

// The server setting that selects this: "accountServer = local", "loginServer = local".
inline constexpr std::string_view kLocalAccountsHost = "local";

// Whether a request URL is one for the local accounts ("http://local/...").
bool IsLocalAccountsUrl(std::string_view url);

class LocalAccounts : public HttpGet {
 public:
  // `databasePath`: the SQLite file, created with its folders (0600, 0700) when missing.
  LocalAccounts(std::string databasePath, std::string signSalt);
  ~LocalAccounts() override;

  // The three request paths answer as the service does; any other path, and a store that cannot be
  // opened or written, give no reply (failure kLocalAccounts) and leave the reason in problem().
  HttpReply Get(const std::string& url) override;
  const std::string& problem() const { return problem_; }
  const std::string& databasePath() const { return databasePath_; }

 private:
  bool Open();

  std::string databasePath_;
  std::string signSalt_;
  std::unique_ptr<AccountService> service_;
  std::string problem_;
};

}  // namespace pelutiko
