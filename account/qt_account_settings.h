// AccountSettings over the per-user settings (QSettings, organisation
// "Qor Software", application "Tiko") and the secret store for "password".
#pragma once

#include "account/account_commands.h"

namespace pelutiko {

class QtAccountSettings : public AccountSettings {
 public:
  std::string ReadSetting(const std::string& name) override;
  void WriteSetting(const std::string& name, const std::string& value) override;
  void StorePasswordDigest(const std::string& digest) override;
};

}  // namespace pelutiko
