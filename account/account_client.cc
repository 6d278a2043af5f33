/*
 * Carries the movie's sign-in, registration and sign-out to the account servers and keeps the
 * outcome in the shared AccountSession. Typed values are read from the movie, turned into GBK and
 * digests and sent through the HttpGet; the parsed reply then decides what changes in the session
 * and the settings. Both kinds of attempt end alike on every path: the movie's variables are
 * refreshed first, then it gets its loginok call. The machine digest has to be computed before the
 * first request, because each URL carries it.
 */
#include "account/account_client.h"

#include "account/account_request.h"
#include "account/machine_id.h"
#include "account/md5.h"
#include "common/gbk.h"
#include "common/known_users.h"

namespace pelutiko {

const char kNetworkFailureMessage[] = "访问服务器失败，可能是您的网络连接不稳定，请稍候再试！";
const char kServerUnreachableMessage[] =
    "无法连接账号服务器，请稍候再试！（账号服务器的地址在课程设置 course.ini 中）";
const char kLocalAccountsFailureMessage[] = "无法读写本机的账号记录，请稍候再试！";
const char kSignInFailedMessage[] = "登录失败！";
const char kRegistrationFailedMessage[] = "注册失败！";

AccountClient::AccountClient(AccountSession& state, AccountConfig config, AccountMovie& movie,
                             AccountMessages& messages, AccountSettings& settings, HttpGet& http)
    : state_(state),
      config_(std::move(config)),
      movie_(movie),
      messages_(messages),
      settings_(settings),
      http_(http) {}

void AccountClient::ComputeMachineDigest(const std::string& volumeLabel) {
  state_.machineDigest = MachineDigest(volumeLabel);
}

void AccountClient::HandOverStoredUser() { movie_.SetVariable("userId", settings_.ReadSetting("userId")); }

// Name and nickname stay in the session after a sign-out, which clears just loggedIn, so both are
// blanked here while nobody is signed in. The known users are handed over either way.
void AccountClient::TellSignedIn() {
  movie_.SetVariable("signedIn", state_.loggedIn ? state_.signedInName : std::string());
  movie_.SetVariable("signedInNickname", state_.loggedIn ? state_.signedInNickname : std::string());
  movie_.SetVariable("knownUsers", settings_.ReadSetting(kKnownUsersSetting));
}

// Expects accountName and passwordDigest to still hold the attempt that has just worked.
void AccountClient::SignedInAs(const std::string& nickname) {
  state_.loggedIn = true;
  state_.signedInName = state_.accountName;
  settings_.WriteSetting("userId", state_.accountName);
  settings_.StorePasswordDigest(state_.passwordDigest);
  const auto users = RememberKnownUser(ParseKnownUsers(settings_.ReadSetting(kKnownUsersSetting)),
                                       state_.accountName, nickname);
  settings_.WriteSetting(kKnownUsersSetting, KnownUsersText(users));
  // Looked up in the merged list rather than copied from the argument, because a plain sign-in
  // passes an empty nickname.
  state_.signedInNickname = KnownNickname(users, state_.accountName);
}

void AccountClient::OnAccount() {
  if (!state_.loggedIn) {
    movie_.CallLogin();
    return;
  }
  if (messages_.AskOkCancel("用户" + state_.accountName + "已登录，是否要退出登录？")) {
    // Cleared before the request goes out: the event loop may run while it waits, and
    // SignOutRequest does not look at the flag.
    state_.loggedIn = false;
    SignOutRequest();
    TellSignedIn();
  }
}

void AccountClient::SignOutRequest() {
  const auto base = ServerBase(config_.accountServer);
  const auto accountName = Utf8ToGbk(state_.accountName);
  if (!base || !accountName) return;
  http_.Get(SignOutUrl(*base, {*accountName, state_.passwordDigest, state_.machineDigest}));
}

// On failure `reply` stays untouched and the user has already been told, so callers need no branch
// for it.
bool AccountClient::Fetch(const std::string& url, std::string& reply) {
  HttpReply result = http_.Get(url);
  if (!result.ok) {
    messages_.ShowMessage(result.failure == HttpFailure::kUnreachable     ? kServerUnreachableMessage
                          : result.failure == HttpFailure::kLocalAccounts ? kLocalAccountsFailureMessage
                                                                          : kNetworkFailureMessage);
    return false;
  }
  // ReplyText returns a view into result.body, which ends with this function, so the text is
  // copied out.
  reply = std::string(ReplyText(result.body));
  return true;
}

void AccountClient::OnLogin() {
  state_.accountName = movie_.GetVariable("userId");
  const std::string password = movie_.GetVariable("passWord");
  const auto passwordGbk = Utf8ToGbk(password);
  // The fallback to the raw bytes keeps the digest defined when GBK cannot hold the password; the
  // check below then stops this attempt before a request is made.
  state_.passwordDigest = Md5Hex(passwordGbk.value_or(password));
  const auto accountName = Utf8ToGbk(state_.accountName);

  const auto base = ServerBase(config_.loginServer);
  std::string reply;
  if (!accountName || !passwordGbk) {
    // GBK cannot carry what was typed: the request is not sent.
    messages_.ShowMessage(kSignInFailedMessage);
  } else if (!base || config_.signSalt.empty()) {
    // Without a server or a salt the request cannot be made.
    messages_.ShowMessage(kNetworkFailureMessage);
  } else if (Fetch(SignInUrl(*base, {*accountName, state_.passwordDigest, state_.machineDigest},
                             config_.signSalt),
                   reply)) {
    // Only kSuccess touches loggedIn, so a rejected attempt does not sign out somebody who already
    // was signed in.
    switch (ParseSignInReply(reply)) {
      case SignInOutcome::kNoCode:
        break;
      case SignInOutcome::kSuccess:
        SignedInAs(std::string());
        break;
      case SignInOutcome::kFailure:
        messages_.ShowMessage(kSignInFailedMessage);
        break;
    }
  }
  TellSignedIn();
  movie_.CallLoginOk();
}

void AccountClient::OnRegister() {
  state_.accountName = movie_.GetVariable("userId");
  const std::string password = movie_.GetVariable("passWord");
  const std::string nickname = movie_.GetVariable("nickName");
  const auto passwordGbk = Utf8ToGbk(password);
  state_.passwordDigest = Md5Hex(passwordGbk.value_or(password));
  const auto accountName = Utf8ToGbk(state_.accountName);
  const auto nicknameGbk = Utf8ToGbk(nickname);

  // Registration goes to accountServer, not loginServer, and its URL is not signed, so an empty
  // signSalt does not stop the request.
  const auto base = ServerBase(config_.accountServer);
  std::string reply;
  if (!accountName || !passwordGbk || !nicknameGbk) {
    messages_.ShowMessage(kRegistrationFailedMessage);
  } else if (!base) {
    messages_.ShowMessage(kNetworkFailureMessage);
  } else if (Fetch(RegistrationUrl(*base, {*accountName, state_.passwordDigest, state_.machineDigest},
                                   *nicknameGbk),
                   reply)) {
    const RegistrationOutcome outcome = ParseRegistrationReply(reply);
    std::string message;
    if (outcome.success) {
      SignedInAs(nickname);
    } else {
      message = kRegistrationFailedMessage;
    }
    // The server's text is added on success too: "1|x|abc" shows the failure text followed by abc,
    // while "0|x|abc" shows abc alone.
    message += GbkToUtf8Replacing(outcome.message);
    messages_.ShowMessage(message);
  }
  TellSignedIn();
  movie_.CallLoginOk();
}

CurlHttpOptions CurlOptionsFor(const AccountConfig& config) {
  CurlHttpOptions options;
  options.connectTimeoutSeconds = config.connectTimeoutSeconds;
  options.totalTimeoutSeconds = config.totalTimeoutSeconds;
  return options;
}

}  // namespace pelutiko
