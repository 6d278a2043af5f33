/*
 * Runs the movie's account commands with the servers, salt and time-outs that LoadAccountConfig
 * takes from the course settings. An attempt reads what was typed from the movie, stores the name
 * and password digest in the shared state, makes at most one request and finishes with CallLoginOk
 * whatever the result. The state's loggedIn becomes true on a successful reply alone, and
 * OnAccount uses it to choose between the sign-in form and the sign-out question.
 */
#include "account/account_commands.h"

#include <cstdlib>

#include "account/account_request.h"
#include "account/course_settings.h"
#include "account/gbk.h"
#include "account/machine_id.h"
#include "account/md5.h"

namespace pelutiko {

const char kNetworkFailureMessage[] =
    "访问服务器失败，可能是您的网络连接不稳定，请稍候再试！";
const char kSignInFailedMessage[] = "登录失败！";
const char kRegistrationFailedMessage[] = "注册失败！";

namespace {

// The whole text must be a positive decimal number: "45" gives 45, but "45s" leaves strtol
// standing at the s and "0" fails the range check, so both give the fallback.
long SecondsOr(const CourseSettings& settings, const std::string& key, long fallback) {
  const auto text = settings.Get(key);
  if (!text || text->empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  return (*end == '\0' && value > 0) ? value : fallback;
}

}  // namespace

AccountConfig LoadAccountConfig(const std::string& courseSettingsPath) {
  const CourseSettings settings = CourseSettings::Load(courseSettingsPath);
  AccountConfig config;
  // A missing key becomes an empty text. ServerBase then yields nothing, and an attempt ends with
  // the network message instead of a request.
  config.accountServer = settings.GetOr("accountServer", "");
  config.loginServer = settings.GetOr("loginServer", "");
  config.signSalt = settings.GetOr("signSalt", "");
  // The default already in config is passed as the fallback, so an absent or unusable key leaves
  // it unchanged.
  config.connectTimeoutSeconds =
      SecondsOr(settings, "accountConnectTimeout", config.connectTimeoutSeconds);
  config.totalTimeoutSeconds = SecondsOr(settings, "accountTimeout", config.totalTimeoutSeconds);
  return config;
}

AccountCommands::AccountCommands(AccountState& state, AccountConfig config, AccountMovie& movie,
                                 AccountMessages& messages, AccountSettings& settings,
                                 HttpGet& http)
    : state_(state),
      config_(std::move(config)),
      movie_(movie),
      messages_(messages),
      settings_(settings),
      http_(http) {}

// The URLs take the digest from the state as it stands when they are built, so this has to run
// before the first request.
void AccountCommands::ComputeMachineDigest(const std::string& volumeLabel) {
  state_.machineDigest = MachineDigest(volumeLabel);
}

void AccountCommands::HandOverStoredUser() {
  movie_.SetVariable("userId", settings_.ReadSetting("userId"));
}

void AccountCommands::OnAccount() {
  if (!state_.loggedIn) {
    movie_.CallLogin();
    return;
  }
  if (messages_.AskOkCancel("用户" + state_.accountName + "已登录，是否要退出登录？")) {
    // The user counts as signed out whether or not the server hears of it, since SignOutRequest
    // reports nothing back.
    state_.loggedIn = false;
    SignOutRequest();
  }
}

void AccountCommands::SignOutRequest() {
  const auto base = ServerBase(config_.accountServer);
  const auto accountName = Utf8ToGbk(state_.accountName);
  // Both values are dereferenced below, so an unusable server setting or a name that GBK cannot
  // hold ends the call without a request.
  if (!base || !accountName) return;
  http_.Get(SignOutUrl(*base, {*accountName, state_.passwordDigest, state_.machineDigest}));
}

bool AccountCommands::Fetch(const std::string& url, std::string& reply) {
  HttpReply result = http_.Get(url);
  if (!result.ok) {
    messages_.ShowMessage(kNetworkFailureMessage);
    return false;
  }
  // The view that ReplyText returns points into result.body, so the caller gets its own copy
  // before result is destroyed.
  reply = std::string(ReplyText(result.body));
  return true;
}

void AccountCommands::OnLogin() {
  state_.accountName = movie_.GetVariable("userId");
  const std::string password = movie_.GetVariable("passWord");
  const auto passwordGbk = Utf8ToGbk(password);
  state_.passwordDigest = Md5Hex(passwordGbk.value_or(password));
  const auto accountName = Utf8ToGbk(state_.accountName);

  const auto base = ServerBase(config_.loginServer);
  std::string reply;
  // The order of these tests matters: the last condition dereferences base and accountName, and it
  // is reached after the earlier ones have ruled out empty values.
  if (!accountName || !passwordGbk) {
    // GBK cannot carry what was typed: the request is not sent.
    messages_.ShowMessage(kSignInFailedMessage);
  } else if (!base || config_.signSalt.empty()) {
    // Without a server or a salt the request cannot be made.
    messages_.ShowMessage(kNetworkFailureMessage);
  } else if (Fetch(SignInUrl(*base, {*accountName, state_.passwordDigest, state_.machineDigest},
                             config_.signSalt),
                   reply)) {
    switch (ParseSignInReply(reply)) {
      case SignInOutcome::kNoCode:
        break;
      case SignInOutcome::kSuccess:
        state_.loggedIn = true;
        // Written after success only, so a rejected attempt leaves the previously stored user and
        // digest in place.
        settings_.WriteSetting("userId", state_.accountName);
        settings_.StorePasswordDigest(state_.passwordDigest);
        break;
      case SignInOutcome::kFailure:
        messages_.ShowMessage(kSignInFailedMessage);
        break;
    }
  }
  // Reached after a failed request and after a reply without a code as well, so the movie learns
  // each time that the attempt is over.
  movie_.CallLoginOk();
}

void AccountCommands::OnRegister() {
  state_.accountName = movie_.GetVariable("userId");
  const std::string password = movie_.GetVariable("passWord");
  const std::string nickname = movie_.GetVariable("nickName");
  const auto passwordGbk = Utf8ToGbk(password);
  state_.passwordDigest = Md5Hex(passwordGbk.value_or(password));
  const auto accountName = Utf8ToGbk(state_.accountName);
  const auto nicknameGbk = Utf8ToGbk(nickname);

  const auto base = ServerBase(config_.accountServer);
  std::string reply;
  // Any one of the three texts failing the conversion stops the registration here, before the
  // server setting is even considered.
  if (!accountName || !passwordGbk || !nicknameGbk) {
    messages_.ShowMessage(kRegistrationFailedMessage);
  } else if (!base) {
    messages_.ShowMessage(kNetworkFailureMessage);
  } else if (Fetch(RegistrationUrl(*base,
                                   {*accountName, state_.passwordDigest, state_.machineDigest},
                                   *nicknameGbk),
                   reply)) {
    const RegistrationOutcome outcome = ParseRegistrationReply(reply);
    std::string message;
    if (outcome.success) {
      state_.loggedIn = true;
      settings_.WriteSetting("userId", state_.accountName);
      settings_.StorePasswordDigest(state_.passwordDigest);
    } else {
      message = kRegistrationFailedMessage;
    }
    // The reply's message is GBK and the message box takes UTF-8. It follows the failure text, or
    // stands alone on success; the box is shown even if it is empty.
    message += GbkToUtf8(outcome.message);
    messages_.ShowMessage(message);
  }
  movie_.CallLoginOk();
}

// Just the two time-outs come from the course; the other options keep the defaults of
// CurlHttpOptions.
CurlHttpOptions CurlOptionsFor(const AccountConfig& config) {
  CurlHttpOptions options;
  options.connectTimeoutSeconds = config.connectTimeoutSeconds;
  options.totalTimeoutSeconds = config.totalTimeoutSeconds;
  return options;
}

}  // namespace pelutiko
