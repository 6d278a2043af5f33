// The account service's three requests and the forms of its replies.
// Every text here is bytes as they go over the wire: user texts are GBK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelutiko {

// Every byte other than A-Z a-z 0-9 - _ . ~ becomes "%XX" (upper-case hex), so
// that a typed value can neither add nor cut off a parameter.
std::string PercentEncode(std::string_view bytes);

// "http://host[:port]" from a server setting "host[:port]"; a setting that
// starts with "https://" keeps TLS. Nothing when the setting is empty or holds
// characters that do not belong in a host and port.
std::optional<std::string> ServerBase(std::string_view setting);

struct AccountCredentials {
  std::string accountName;     // GBK bytes, as typed
  std::string passwordDigest;  // 32 hex characters
  std::string machineDigest;   // 32 hex characters
};

std::string SignOutUrl(std::string_view base, const AccountCredentials& credentials);
std::string SignInUrl(std::string_view base, const AccountCredentials& credentials, std::string_view salt);
std::string RegistrationUrl(std::string_view base, const AccountCredentials& credentials,
                            std::string_view nicknameGbk);

// Fields of `text` split at `separator`: an empty text gives no fields, a
// separator at the very end adds no empty last field, fields are not trimmed.
std::vector<std::string> SplitReply(std::string_view text, char separator);

// A reply body as text: everything up to its first zero byte.
std::string_view ReplyText(std::string_view body);

enum class SignInOutcome {
  kNoCode,   // no member "code": nothing is shown, nothing changes
  kSuccess,  // "code":0 followed by another member
  kFailure,  // any other code
};
SignInOutcome ParseSignInReply(std::string_view reply);

struct RegistrationOutcome {
  bool success = false;
  std::string message;  // field 2, GBK bytes as received; empty when missing
};
RegistrationOutcome ParseRegistrationReply(std::string_view reply);

}  // namespace pelutiko
