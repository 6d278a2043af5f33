/*
 * Builds the request URLs of the account service and takes its replies apart, without doing any
 * input or output itself. A server setting passes through ServerBase first, and its result is the
 * base that the URL builders put in front of their path. On the way back, ReplyText cuts the body
 * at its zero byte and the two parsers split the rest with SplitReply.
 */
#include "account/account_request.h"

#include "account/login_sign.h"

namespace pelutiko {

std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    // A plain char may be negative for GBK bytes, which would break the shift and the table index.
    // As unsigned, 0xD6 gives 13 and 6, hence "%D6".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                       byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::optional<std::string> ServerBase(std::string_view setting) {
  std::string scheme = "http://";
  if (setting.substr(0, 8) == "https://") {
    scheme = "https://";
    setting.remove_prefix(8);
  } else if (setting.substr(0, 7) == "http://") {
    setting.remove_prefix(7);
  }
  while (!setting.empty() && setting.back() == '/') setting.remove_suffix(1);
  if (setting.empty()) return std::nullopt;
  for (const char c : setting) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    if (!allowed) return std::nullopt;
  }
  return scheme + std::string(setting);
}

std::string SignOutUrl(std::string_view base, const AccountCredentials& credentials) {
  return std::string(base) + "/QorKidsV21/logout.php?account=" + PercentEncode(credentials.accountName) +
         "&password=" + credentials.passwordDigest + "&machineID=00000004" + credentials.machineDigest;
}

// The sign is computed over the raw GBK name, while the query carries its percent-encoded form.
// The salt goes into LoginSign and is not a parameter of its own.
std::string SignInUrl(std::string_view base, const AccountCredentials& credentials, std::string_view salt) {
  return std::string(base) +
         "/user/adapter_login?serversion=4&ev=2&username=" + PercentEncode(credentials.accountName) +
         "&password=" + credentials.passwordDigest + "&machineID=00000004" + credentials.machineDigest +
         "&sign=" +
         LoginSign(credentials.machineDigest, credentials.passwordDigest, credentials.accountName, salt);
}

std::string RegistrationUrl(std::string_view base, const AccountCredentials& credentials,
                            std::string_view nicknameGbk) {
  return std::string(base) + "/QorKidsV21/regist.php?account=" + PercentEncode(credentials.accountName) +
         "&password=" + credentials.passwordDigest + "&nickname=" + PercentEncode(nicknameGbk) +
         "&machineID=00000004" + credentials.machineDigest;
}

// "a,,b," gives "a", "" and "b": an empty field in the middle counts, but after the last separator
// position equals the size and the loop ends.
std::vector<std::string> SplitReply(std::string_view text, char separator) {
  std::vector<std::string> fields;
  size_t position = 0;
  while (position < text.size()) {
    const size_t found = text.find(separator, position);
    if (found == std::string_view::npos) {
      fields.emplace_back(text.substr(position));
      break;
    }
    fields.emplace_back(text.substr(position, found - position));
    position = found + 1;
  }
  return fields;
}

// The result points into `body`, which must outlive it.
std::string_view ReplyText(std::string_view body) {
  const size_t zero = body.find('\0');
  return zero == std::string_view::npos ? body : body.substr(0, zero);
}

// The first piece naming "code" decides. {"code":0,"msg":"x"} yields the piece {"code":0, whose
// second part is exactly "0"; in {"code":0} that part is "0}" and counts as failure.
SignInOutcome ParseSignInReply(std::string_view reply) {
  for (const std::string& piece : SplitReply(reply, ',')) {
    if (piece.find("\"code\"") == std::string::npos) continue;
    const std::vector<std::string> parts = SplitReply(piece, ':');
    return parts.size() >= 2 && parts[1] == "0" ? SignInOutcome::kSuccess : SignInOutcome::kFailure;
  }
  return SignInOutcome::kNoCode;
}

// "0|x|hi" is a success with the message "hi"; field 1 is ignored. An empty reply has no fields
// and counts as failure.
RegistrationOutcome ParseRegistrationReply(std::string_view reply) {
  const std::vector<std::string> fields = SplitReply(reply, '|');
  RegistrationOutcome outcome;
  outcome.success = !fields.empty() && fields[0] == "0";
  if (fields.size() > 2) outcome.message = fields[2];
  return outcome;
}

}  // namespace pelutiko
