#pragma once
// The one way any part of the program talks to the user: modal message boxes with fixed texts.
// Real runs use QMessageBox (shell/message_box.h); tests install their own implementation, read
// each text and choose the answer.
#include <QString>

namespace pelutiko {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A box with an OK button only; returns when the user has closed it.
  virtual void Inform(const QString& text) = 0;
  // A box with OK and Cancel; true when the user chose OK.
  virtual bool Confirm(const QString& text) = 0;
};

}  // namespace pelutiko
