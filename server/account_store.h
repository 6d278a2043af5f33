// Where the service keeps its accounts. Two stores share this interface: an SQLite file for one
// machine and development, and a PostgreSQL server that several service processes share. Every
// call may come from any worker thread at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace pelutiko {

struct AccountRecord {
  std::string account;   // GBK bytes, the unique key
  std::string nickname;  // GBK bytes
  std::string passwordHash;
  std::string machineId;
  int64_t created = 0;  // seconds since the epoch
  std::optional<int64_t> lastSignIn;
};

enum class InsertOutcome { kStored, kExists };

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // Stores a new account. The database's unique key on the account id decides between two
  // requests for the same id, whichever process they reached: one gets kStored, the other kExists.
  virtual Result<InsertOutcome> Insert(const AccountRecord& record) = 0;
  // The stored password hash; nothing for an unknown id.
  virtual Result<std::optional<std::string>> PasswordHash(const std::string& account) = 0;
  // A failure also when no account of that id was there to update.
  virtual Status RecordSignIn(const std::string& account, int64_t when) = 0;
  // Every account, in the order of their ids.
  virtual Status ForEach(const std::function<void(const AccountRecord&)>& visit) = 0;
  // One trivial query: whether the store answers at all.
  virtual Status Check() = 0;
};

}  // namespace pelutiko
