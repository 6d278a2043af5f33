// Accounts in one SQLite file, for one machine. The file and the folders the store creates for it
// are private to the service's user.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "server/account_store.h"

namespace pelutiko {

// Opens or creates the database and its table. A database the service could only read is a
// failure, so that the start stops instead of every registration failing later.
Result<std::unique_ptr<AccountStore>> OpenSqliteStore(const std::string& path);

}  // namespace pelutiko
