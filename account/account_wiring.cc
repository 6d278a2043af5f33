#include "account/account_wiring.h"

#include <cstdlib>

#include "account/machine_id.h"
#include "common/course_settings.h"
#include "movie/account_commands.h"
#include "movie/dialog_state.h"
#include "movie/movie_call.h"
#include "movie/movie_host.h"
#include "shell/message_box.h"
#include "shell/settings_store.h"
#include "shell/subsystems.h"

namespace pelutiko {
namespace {

long SecondsOr(const CourseSettings& course, const char* key, long fallback) {
  const auto text = course.Value(key);
  if (!text || text->empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  return (*end == '\0' && value > 0) ? value : fallback;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The dialog's members are QStrings; the client works on an AccountState copy.
// The copy goes back to the dialog before anything that may run other commands
// (a message box runs an event loop) and at the end of every branch.
class CourseAccountCommands : public AccountCommands, AccountMovie, AccountMessages, AccountSettings {
 public:
  explicit CourseAccountCommands(ProgramParts parts)
      : dialog_(parts.state),
        settings_(parts.settings),
        boxes_(parts.boxes),
        config_(AccountConfigFromCourse(parts.course)),
        http_(CurlOptionsFor(config_)),
        client_(state_, config_, *this, *this, *this, http_) {}

  void StartUpMachineDigest() override {
    Run([this] { client_.ComputeMachineDigest(SystemVolumeLabel()); });
  }
  void HandOverUserId() override {
    Run([this] { client_.HandOverStoredUser(); });
  }
  void Account() override {
    Run([this] { client_.OnAccount(); });
  }
  void Login() override {
    Run([this] { client_.OnLogin(); });
  }
  void Register() override {
    Run([this] { client_.OnRegister(); });
  }
  void SignOutIfSignedIn() override {
    Run([this] {
      if (state_.loggedIn) client_.SignOutRequest();
    });
  }

 private:
  template <typename Branch>
  void Run(Branch branch) {
    Pull();
    branch();
    Push();
  }
  void Pull() {
    state_.loggedIn = dialog_.loggedIn;
    state_.accountName = S(dialog_.accountName);
    state_.passwordDigest = S(dialog_.passwordDigest);
    state_.machineDigest = S(dialog_.machineDigest);
  }
  void Push() {
    dialog_.loggedIn = state_.loggedIn;
    dialog_.accountName = Q(state_.accountName);
    dialog_.passwordDigest = Q(state_.passwordDigest);
    dialog_.machineDigest = Q(state_.machineDigest);
  }

  // AccountMovie
  std::string GetVariable(const std::string& name) override {
    return S(dialog_.movieView->GetVariable(Q(name)));
  }
  void SetVariable(const std::string& name, const std::string& value) override {
    dialog_.movieView->SetVariable(Q(name), Q(value));
  }
  void CallLogin() override { SendMovieCall(*dialog_.movieView, MovieCall::login); }
  void CallLoginOk() override { SendMovieCall(*dialog_.movieView, MovieCall::loginok); }

  // AccountMessages
  void ShowMessage(const std::string& text) override {
    Push();
    boxes_.Inform(Q(text));
    Pull();
  }
  bool AskOkCancel(const std::string& text) override {
    Push();
    const bool ok = boxes_.Confirm(Q(text));
    Pull();
    return ok;
  }

  // AccountSettings
  std::string ReadSetting(const std::string& name) override { return S(settings_.ReadSetting(Q(name))); }
  void WriteSetting(const std::string& name, const std::string& value) override {
    settings_.WriteSetting(Q(name), Q(value));
  }
  void StorePasswordDigest(const std::string& digest) override {
    // The store hands "password" to the secret store only.
    settings_.WriteSetting(QString::fromLatin1(kPasswordSetting), Q(digest));
  }

  DialogState& dialog_;
  SettingsStore& settings_;
  MessageBoxes& boxes_;
  AccountState state_;
  AccountConfig config_;
  CurlHttpGet http_;
  AccountClient client_;
};

}  // namespace

AccountConfig AccountConfigFromCourse(const CourseSettings& course) {
  AccountConfig config;
  config.accountServer = course.Value("accountServer").value_or("");
  config.loginServer = course.Value("loginServer").value_or("");
  config.signSalt = course.Value("signSalt").value_or("");
  config.connectTimeoutSeconds = SecondsOr(course, "accountConnectTimeout", config.connectTimeoutSeconds);
  config.totalTimeoutSeconds = SecondsOr(course, "accountTimeout", config.totalTimeoutSeconds);
  return config;
}

std::unique_ptr<AccountCommands> MakeCourseAccountCommands(ProgramParts parts) {
  return std::make_unique<CourseAccountCommands>(parts);
}

}  // namespace pelutiko
