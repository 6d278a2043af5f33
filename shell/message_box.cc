#include "shell/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "shell/shell_texts.h"

namespace pelutiko {

namespace {

// The program speaks Chinese throughout, its boxes' buttons included, whatever the system's
// language (the toolkit's own labels would be English without its translations).
bool Ask(QWidget* parent, const QString& text, bool withCancel) {
  QMessageBox box(withCancel ? QMessageBox::Question : QMessageBox::Information,
                  QString::fromUtf8(kWindowTitle), text,
                  withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  box.button(QMessageBox::Ok)->setText(QString::fromUtf8(kButtonOk));
  if (withCancel) {
    box.button(QMessageBox::Cancel)->setText(QString::fromUtf8(kButtonCancel));
    box.setDefaultButton(QMessageBox::Cancel);
  }
  return box.exec() == QMessageBox::Ok;
}

}  // namespace

void QtMessageBoxes::Inform(const QString& text) { Ask(parent_, text, false); }

bool QtMessageBoxes::Confirm(const QString& text) { return Ask(parent_, text, true); }

}  // namespace pelutiko
