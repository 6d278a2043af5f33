/*
 * Copies accounts in two steps, first reading the whole source into memory, then inserting record
 * by record and sorting each into copied, already there or conflicting.
 */
#include "server/account_migration.h"

namespace pelutiko {

Result<MigrationReport> CopyAccounts(AccountStore& from, AccountStore& to) {
  std::vector<AccountRecord> records;
  if (const Status read = from.ForEach([&](const AccountRecord& record) { records.push_back(record); });
      !read) {
    return Fail(read.reason());
  }
  MigrationReport report;
  for (const AccountRecord& record : records) {
    const Result<InsertOutcome> inserted = to.Insert(record);
    // A failure gives no report, but the accounts inserted so far stay; the next run finds them
    // with equal hashes.
    if (!inserted) return Fail(inserted.reason());
    if (*inserted == InsertOutcome::kStored) {
      ++report.copied;
      continue;
    }
    const Result<std::optional<std::string>> there = to.PasswordHash(record.account);
    if (!there) return Fail(there.reason());
    if (there->has_value() && **there == record.passwordHash) {
      ++report.alreadyThere;
    } else {
      report.conflicts.push_back(record.account);
    }
  }
  return report;
}

}  // namespace pelutiko
