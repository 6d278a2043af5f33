#pragma once
// The one way any part of the program talks to the user: modal message boxes with fixed texts.
// Real runs use QMessageBox (QtMessageBoxes); tests install their own implementation, read each
// text and choose the answer.
#include <QString>

class QWidget;

namespace pelutiko {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A box with an OK button only; returns when the user has closed it.
  virtual void Inform(const QString& text) = 0;
  // A box with OK and Cancel; true when the user chose OK.
  virtual bool Confirm(const QString& text) = 0;
};

// Modal QMessageBox boxes titled with the program's name. `parent` may be null.
class QtMessageBoxes : public MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
  void Inform(const QString& text) override;
  bool Confirm(const QString& text) override;

 private:
  QWidget* parent_;
};

}  // namespace pelutiko
