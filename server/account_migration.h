// Moving accounts from one store to another (from an SQLite file to PostgreSQL when a service
// outgrows one machine). Password hashes move as they are: the users' passwords are never known,
// and every account signs in afterwards with the password it had.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "server/account_store.h"

namespace pelutiko {

struct MigrationReport {
  size_t copied = 0;
  size_t alreadyThere = 0;             // the same account with the same hash: a repeated run
  std::vector<std::string> conflicts;  // the id is taken by a different account; left as it is
};

// Copies every account of `from` that `to` does not have. Safe to run again after an interruption.
Result<MigrationReport> CopyAccounts(AccountStore& from, AccountStore& to);

}  // namespace pelutiko
