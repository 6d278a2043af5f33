#pragma once
// The message boxes of real runs: modal QMessageBox boxes titled with the program's name.
#include "movie/message_boxes.h"

class QWidget;

namespace pelutiko {

// `parent` may be null.
class QtMessageBoxes : public MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
  void Inform(const QString& text) override;
  bool Confirm(const QString& text) override;

 private:
  QWidget* parent_;
};

}  // namespace pelutiko
