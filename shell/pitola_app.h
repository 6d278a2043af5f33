#pragma once
// The application object: start-up checks, then the main dialog; the process ends after it.
#include <memory>

#include <QString>

class QApplication;
class MessageBoxes;

// True when the web engine's helper process and its resources are installed.
bool MovieHostAvailable();

class CPitolaApp {
 public:
  CPitolaApp(int& argc, char** argv);
  ~CPitolaApp();
  // Always false: after a failed check as well as after the dialog has ended.
  bool InitInstance();

 private:
  std::unique_ptr<QApplication> application_;
};
