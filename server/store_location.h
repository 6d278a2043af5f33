// Which store the service uses, from the text of its "database" setting:
//   sqlite:PATH                        an SQLite file (a relative PATH is taken from the current folder)
//   postgresql://USER@HOST:PORT/NAME   a PostgreSQL server (also postgres://, or libpq's
//                                      "host=... dbname=..." form after "postgresql:")
// A PostgreSQL password never goes in the setting: it lives in a libpq password file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/account_store.h"

namespace pelutiko {

struct StoreSettings {
  std::string location;      // the "database" setting
  std::string passwordFile;  // "databasePasswordFile"; PostgreSQL only
  size_t connections = 4;    // "databaseConnections"; PostgreSQL only
};

Result<std::unique_ptr<AccountStore>> OpenAccountStore(const StoreSettings& settings);

// The location without anything that could be a secret, for messages: the kind and, for a file,
// its path.
std::string DescribeStoreLocation(const std::string& location);

}  // namespace pelutiko
