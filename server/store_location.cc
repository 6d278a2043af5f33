/*
 * Chooses the account store from the prefix of the location setting and passes the rest to the
 * SQLite or PostgreSQL opener; any other prefix is a failure.
 */
#include "server/store_location.h"

#include "server/postgres_store.h"
#include "server/sqlite_store.h"

namespace pelutiko {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsPostgres(const std::string& location) {
  return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://") ||
         StartsWith(location, "postgresql:");
}

}  // namespace

Result<std::unique_ptr<AccountStore>> OpenAccountStore(const StoreSettings& settings) {
  const std::string& location = settings.location;
  if (StartsWith(location, "sqlite:")) {
    const std::string path = location.substr(7);
    if (path.empty()) return Fail("the database setting names no SQLite file");
    return OpenSqliteStore(path);
  }
  if (IsPostgres(location)) {
    PostgresOptions options;
    // A URI goes to libpq whole, but its key=value form has no prefix of its own:
    // "postgresql:host=db dbname=x" loses its first 11 characters and becomes "host=db dbname=x".
    options.connection = StartsWith(location, "postgresql:") && !StartsWith(location, "postgresql://")
                             ? location.substr(11)
                             : location;
    options.passwordFile = settings.passwordFile;
    options.connections = settings.connections;
    return OpenPostgresStore(options);
  }
  return Fail("the database setting must start with sqlite: or postgresql://");
}

std::string DescribeStoreLocation(const std::string& location) {
  if (StartsWith(location, "sqlite:")) return "SQLite file " + location.substr(7);
  // Only the kind is named, so no part of the connection string appears in the description.
  if (IsPostgres(location)) return "PostgreSQL";
  return "an unknown kind of database";
}

}  // namespace pelutiko
