#pragma once
#include <QString>

namespace pelutiko {

// The account side of the program: the "account", "login" and "register" commands, the sign-out
// of "window_close" and the two start-up steps of the main dialog. It owns the signed-in session;
// the rest of the program only asks SignedIn(). The dispatcher routes to it; NoAccountCommands
// stands in when no account client is wired in (shell/subsystems.cc).
inline constexpr int kSignOutWaitMs = 2000;

class AccountCommands {
 public:
  virtual ~AccountCommands() = default;
  // `loggedIn`: a user is signed in ("Practice" requires it).
  virtual bool SignedIn() const { return false; }
  // Beyond the design: the signed-in user id, empty when nobody is signed in.
  virtual QString SignedInUser() const { return {}; }
  // An extension: the nickname this computer knows for the signed-in user, empty when none
  // (or nobody is signed in).
  virtual QString SignedInNickname() const { return {}; }
  // Start-up step: compute `machineDigest` (before the start movie is set).
  virtual void StartUpMachineDigest() {}
  // Start-up step right after the start movie is set: hand the stored "userId" to the movie.
  virtual void HandOverUserId() {}
  virtual void Account() {}   // "account"
  virtual void Login() {}     // "login"
  virtual void Register() {}  // "register"
  // "window_close", first step: sign out when `loggedIn`; the outcome does not matter, and the
  // program waits for it at most kSignOutWaitMs.
  virtual void SignOutIfSignedIn() {}
  // The program is ending: a request in progress is given up at once (its branch goes on as if
  // it had failed, without a message box), and no later request is sent.
  virtual void AbandonRequests() {}
};

class NoAccountCommands : public AccountCommands {};

}  // namespace pelutiko
