#pragma once
// The message boxes of real runs: modal QMessageBox boxes titled with the program's name.
#include "movie/message_boxes.h"

class QMessageBox;
class QRect;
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

// The course's look on `box`, for a screen of `screenArea`'s size: its style, and even margins
// between the frame and the text and buttons.
void DressCourseBox(QMessageBox& box, const QRect& screenArea);

}  // namespace pelutiko
