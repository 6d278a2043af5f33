#pragma once
// What the command branches ask of the main window itself.
#include <QString>

namespace pelutiko {

class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual void Minimize() = 0;
  // Ends the dialog with the OK result, and with it the program.
  virtual void EndProgram() = 0;
  // Opens an http or https URL in the user's browser; anything else is refused (false).
  virtual bool OpenBrowser(const QString& url) = 0;
  // Shows over the movie that the program is waiting (an account request) or no longer is; the
  // movie itself is told nothing.
  virtual void ShowWaiting(bool /*waiting*/) {}
};

}  // namespace pelutiko
