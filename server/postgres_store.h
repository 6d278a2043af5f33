// Accounts on a PostgreSQL server, shared by every service process that names it. Statements are
// parameterised, connections are pooled, and the schema is created or brought up to date at start
// under an advisory lock, so that services starting together do not race each other.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/account_store.h"

namespace pelutiko {

struct PostgresOptions {
  // A libpq connection URI or "key=value" string. It must carry no password: that lives only in
  // `passwordFile`, a libpq password file readable by its owner alone.
  std::string connection;
  std::string passwordFile;  // empty: libpq's own default (PGPASSFILE or ~/.pgpass)
  size_t connections = 4;    // at most this many open at once
};

Result<std::unique_ptr<AccountStore>> OpenPostgresStore(const PostgresOptions& options);

}  // namespace pelutiko
