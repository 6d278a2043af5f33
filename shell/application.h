#pragma once
// The application object: start-up checks, then the main dialog; the process ends after it.
#include <memory>

#include <QString>

class QApplication;

namespace pelutiko {

class MessageBoxes;

// True when the web engine's helper process and its resources are installed.
bool MovieHostAvailable();

class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  // Always false: after a failed check as well as after the dialog has ended.
  bool Run();

 private:
  std::unique_ptr<QApplication> application_;
};

}  // namespace pelutiko
