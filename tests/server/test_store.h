// The store a test runs against: the PostgreSQL server of with_postgres.sh when the test runs
// under it (PELUTIKO_TEST_POSTGRES), otherwise an SQLite file in the test's folder. Each test
// starts from an empty store.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "server/store_location.h"

namespace pelutiko {

bool TestingPostgres();
// The "database" setting and its password file for a store whose SQLite file would be `sqliteFile`.
StoreSettings TestStoreSettings(const std::filesystem::path& sqliteFile);
// Removes every table the service made (PostgreSQL) or the file (SQLite).
void ResetTestStore(const std::filesystem::path& sqliteFile);
// Runs SQL on a connection of its own, as another program would; the error text, empty on success.
std::string RunTestSql(const std::filesystem::path& sqliteFile, const std::string& sql);
// The account ids the store holds, read through a store of their own.
std::set<std::string> AccountsIn(const StoreSettings& settings);

}  // namespace pelutiko
