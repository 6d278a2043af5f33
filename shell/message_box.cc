#include "shell/message_box.h"

#include <QMessageBox>

#include "shell/pitola_names.h"

void QtMessageBoxes::Inform(const QString& text) {
  QMessageBox::information(parent_, QString::fromUtf8(kWindowTitle), text, QMessageBox::Ok);
}

bool QtMessageBoxes::Confirm(const QString& text) {
  return QMessageBox::question(parent_, QString::fromUtf8(kWindowTitle), text,
                               QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Ok;
}
