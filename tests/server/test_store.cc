/*
 * Picks PostgreSQL or SQLite from the environment and lets tests configure, empty, alter and read
 * that store. TestingPostgres is asked afresh on each call and decides the branch, except in
 * AccountsIn, which opens whatever its settings name.
 */
#include "tests/server/test_store.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>

namespace pelutiko {

namespace fs = std::filesystem;

bool TestingPostgres() {
  const char* location = std::getenv("PELUTIKO_TEST_POSTGRES");
  // A variable that is set but empty counts as unset.
  return location != nullptr && location[0] != '\0';
}

StoreSettings TestStoreSettings(const fs::path& sqliteFile) {
  StoreSettings settings;
  if (TestingPostgres()) {
    settings.location = std::getenv("PELUTIKO_TEST_POSTGRES");
    const char* passwordFile = std::getenv("PELUTIKO_TEST_PGPASSFILE");
    settings.passwordFile = passwordFile ? passwordFile : "";
  } else {
    settings.location = "sqlite:" + sqliteFile.string();
  }
  return settings;
}

std::string RunTestSql(const fs::path& sqliteFile, const std::string& sql) {
  if (TestingPostgres()) {
    const StoreSettings settings = TestStoreSettings(sqliteFile);
    const char* keys[] = {"dbname", "passfile", nullptr};
    const char* values[] = {settings.location.c_str(), settings.passwordFile.c_str(), nullptr};
    // The last argument lets libpq expand dbname, so the location may be a whole connection string
    // or URI.
    PGconn* connection = PQconnectdbParams(keys, values, 1);
    std::string error;
    if (PQstatus(connection) != CONNECTION_OK) {
      error = PQerrorMessage(connection);
    } else {
      PGresult* result = PQexec(connection, sql.c_str());
      const ExecStatusType status = PQresultStatus(result);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(result);
      PQclear(result);
    }
    // Needed after a failed connection too, since libpq still hands out an object to free.
    PQfinish(connection);
    return error;
  }
  sqlite3* other = nullptr;
  std::string error;
  if (sqlite3_open(sqliteFile.c_str(), &other) != SQLITE_OK) {
    error = "cannot open " + sqliteFile.string();
  } else {
    char* message = nullptr;
    if (sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      error = message ? message : "?";
    sqlite3_free(message);
  }
  // SQLite usually gives a handle even when opening fails, and closing a null one does nothing.
  sqlite3_close(other);
  return error;
}

void ResetTestStore(const fs::path& sqliteFile) {
  if (TestingPostgres()) {
    // The error text is dropped here, so a failed reset shows only in the test that follows.
    RunTestSql(sqliteFile,
               "SET client_min_messages TO warning; DROP TABLE IF EXISTS accounts, pelutiko_schema CASCADE");
  } else {
    fs::remove(sqliteFile);
  }
}

std::set<std::string> AccountsIn(const StoreSettings& settings) {
  std::set<std::string> accounts;
  auto store = OpenAccountStore(settings);
  // A store that cannot be opened yields an empty set, just like a store without accounts.
  if (store) (void)(*store)->ForEach([&](const AccountRecord& record) { accounts.insert(record.account); });
  return accounts;
}

}  // namespace pelutiko
