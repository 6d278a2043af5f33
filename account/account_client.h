// The logic of the account branches of the movie commands: "account", "login",
// "register", the sign-out of "window_close", and the two start-up steps.
//
// Each branch runs to its end before the movie's next command, as the movie expects;
// the program's HttpGet (background_http_get.h) keeps the event loop running while a
// request is out. The seams below carry no Qt types so that the logic can
// be driven by plain fakes; texts crossing them are UTF-8, and user texts become
// GBK bytes only on their way into a digest or a URL.
#pragma once

#include <string>

#include "account/http_get.h"

namespace pelutiko {

// The movie, as far as the account branches use it.
class AccountMovie {
 public:
  virtual ~AccountMovie() = default;
  virtual std::string GetVariable(const std::string& name) = 0;
  virtual void SetVariable(const std::string& name, const std::string& value) = 0;
  virtual void CallLogin() = 0;    // show the sign-in form
  virtual void CallLoginOk() = 0;  // the sign-in or registration attempt is over
};

// Modal message boxes with the fixed texts.
class AccountMessages {
 public:
  virtual ~AccountMessages() = default;
  virtual void ShowMessage(const std::string& text) = 0;  // OK
  virtual bool AskOkCancel(const std::string& text) = 0;  // true on OK
};

// The per-user settings "userId" and "password".
class AccountSettings {
 public:
  virtual ~AccountSettings() = default;
  virtual std::string ReadSetting(const std::string& name) = 0;
  virtual void WriteSetting(const std::string& name, const std::string& value) = 0;
  // Keeps the password digest in the user's secret store only; never in the clear.
  virtual void StorePasswordDigest(const std::string& digest) = 0;
};

// The implementer-supplied values from the course settings file (see
// account_wiring.h for the keys).
struct AccountConfig {
  std::string accountServer;  // "host[:port]" or "https://host[:port]"
  std::string loginServer;
  std::string signSalt;
  long connectTimeoutSeconds = 30;
  long totalTimeoutSeconds = 60;
};

CurlHttpOptions CurlOptionsFor(const AccountConfig& config);

// The signed-in session: who tried last, whether they are signed in, and the machine's digest.
// The account side owns it; the rest of the program asks AccountCommands::SignedIn().
struct AccountSession {
  bool loggedIn = false;
  std::string accountName;     // UTF-8, as read from the movie
  std::string passwordDigest;  // 32 lower-case hex characters
  std::string machineDigest;   // 32 lower-case hex characters
  // Who the movie is told is signed in ("signedIn"): the name of the last sign-in or registration
  // that worked. A later failed attempt replaces accountName but signs nobody else in.
  std::string signedInName;
  // An extension: the nickname this computer knows for signedInName (empty when none).
  std::string signedInNickname;
};

extern const char kNetworkFailureMessage[];
// Beside the network message: no connection to the account server at all (it is not
// running, or the course names the wrong host), and the local accounts' file failing.
extern const char kServerUnreachableMessage[];
extern const char kLocalAccountsFailureMessage[];
extern const char kSignInFailedMessage[];
extern const char kRegistrationFailedMessage[];

class AccountClient {
 public:
  // Keeps references to everything but `config`; they must outlive the client.
  AccountClient(AccountSession& state, AccountConfig config, AccountMovie& movie, AccountMessages& messages,
                AccountSettings& settings, HttpGet& http);

  // Start-up, before the start movie: machineDigest from the label of the
  // file system that holds the root.
  void ComputeMachineDigest(const std::string& volumeLabel);
  // Start-up, right after the start movie is set: the stored "userId" goes to
  // the movie's "userId". Nobody is signed in by this.
  void HandOverStoredUser();
  // Beyond the design: the movie variable "signedIn" = the signed-in user id, or empty. Set
  // before every "loginok" and after a sign-out, so the movie knows whether an attempt worked.
  // With it "signedInNickname" (the nickname known for that id, or empty) and "knownUsers" (the
  // children who signed in on this computer, common/known_users.h).
  void TellSignedIn();

  void OnAccount();
  void OnLogin();
  void OnRegister();
  // Sends the sign-out request for the current account; the reply is not read
  // and failures are silent. Callers check loggedIn first.
  void SignOutRequest();

 private:
  // Runs one request; false (after the network message) when it could not be made.
  bool Fetch(const std::string& url, std::string& reply);
  // A sign-in or registration worked: the session, the stored "userId" and password digest, and
  // the list of children who signed in here (`nickname` as typed at registration, else empty).
  void SignedInAs(const std::string& nickname);

  AccountSession& state_;
  AccountConfig config_;
  AccountMovie& movie_;
  AccountMessages& messages_;
  AccountSettings& settings_;
  HttpGet& http_;
};

}  // namespace pelutiko
