// The account client as the program's AccountCommands: the branches of account_client.h over the
// movie host, message boxes and settings store, with libcurl for HTTP on a worker thread (the
// window keeps running and shows that it waits). It owns the signed-in session.
//
// Course settings (Resource/course.ini):
//   accountServer, loginServer   "host[:port]", or "https://host[:port]" for TLS, or "local": the
//                                program answers the requests itself from the computer user's own
//                                accounts file (server/local_accounts.h, DefaultLocalAccountsFile)
//   signSalt                     the login server's signing salt
//   accountConnectTimeout        seconds, default 30
//   accountTimeout               seconds for a whole request, default 60
#pragma once

#include <memory>

#include "account/account_client.h"
#include "account/background_http_get.h"
#include "account/http_get.h"
#include "movie/account_commands.h"
#include "movie/program_parts.h"
#include "server/local_accounts.h"

namespace pelutiko {

class CourseSettings;
class DialogWindow;
class MessageBoxes;
class MovieHost;
class SettingsStore;

AccountConfig AccountConfigFromCourse(const CourseSettings& course);

// The URL as the log may show it: scheme, host, port and path; never the query (user names,
// digests, signs) or the fragment.
std::string UrlForLog(const std::string& url);

// $XDG_DATA_HOME/pelutiko/accounts.sqlite (by default ~/.local/share/pelutiko/accounts.sqlite).
std::string DefaultLocalAccountsFile();

// Requests for the host "local" go to the local accounts, all others over the network.
class RoutedHttpGet : public HttpGet {
 public:
  RoutedHttpGet(HttpGet& network, LocalAccounts& local) : network_(network), local_(local) {}
  HttpReply Get(const std::string& url) override;

 private:
  HttpGet& network_;
  LocalAccounts& local_;
};

// Logs each request's server and path and whether a reply came.
class LoggedHttpGet : public HttpGet {
 public:
  explicit LoggedHttpGet(HttpGet& inner) : inner_(inner) {}
  HttpReply Get(const std::string& url) override;

 private:
  HttpGet& inner_;
};

class CourseAccountCommands : public AccountCommands,
                              private AccountMovie,
                              private AccountMessages,
                              private AccountSettings {
 public:
  explicit CourseAccountCommands(const ProgramParts& parts);

  bool SignedIn() const override { return session_.loggedIn; }
  QString SignedInUser() const override;
  QString SignedInNickname() const override;
  void StartUpMachineDigest() override;
  void HandOverUserId() override;
  void Account() override;
  void Login() override;
  void Register() override;
  void SignOutIfSignedIn() override;
  void AbandonRequests() override;

  const AccountSession& session() const { return session_; }

 private:
  // AccountMovie
  std::string GetVariable(const std::string& name) override;
  void SetVariable(const std::string& name, const std::string& value) override;
  void CallLogin() override;
  void CallLoginOk() override;
  // AccountMessages
  void ShowMessage(const std::string& text) override;
  bool AskOkCancel(const std::string& text) override;
  // AccountSettings
  std::string ReadSetting(const std::string& name) override;
  void WriteSetting(const std::string& name, const std::string& value) override;
  void StorePasswordDigest(const std::string& digest) override;

  MovieHost& movie_;
  SettingsStore& settings_;
  MessageBoxes& boxes_;
  DialogWindow& window_;
  AccountSession session_;
  AccountConfig config_;
  CurlHttpGet curl_;
  LocalAccounts local_;
  RoutedHttpGet routed_;
  LoggedHttpGet http_;
  // Requests run off the GUI thread; destroyed before the getters above that its worker uses.
  BackgroundHttpGet background_;
  AccountClient client_;
};

std::unique_ptr<CourseAccountCommands> MakeCourseAccountCommands(const ProgramParts& parts);

}  // namespace pelutiko
