#include "shell/message_box.h"

#include <algorithm>

#include <QAbstractButton>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QWidget>

#include "shell/shell_texts.h"

namespace pelutiko {

namespace {

Q_LOGGING_CATEGORY(lcMessageBox, "pelutiko.shell.box")

// The boxes wear the course's look: white card, yellow frame, dark blue text, round coloured
// buttons, and type that grows with the screen (about 4 % of its height, never below 16 px), so a
// parent can read them at 1920x1080 as well as at 1024x768.
QString CourseBoxStyle(int screenHeight) {
  const int text = std::max(16, screenHeight * 4 / 100);
  const int button = std::max(44, screenHeight * 8 / 100);
  return QStringLiteral(
             "QMessageBox { background: #ffffff; border: %3px solid #ffb703; }"
             "QMessageBox QLabel { color: #243b53; font-size: %1px; font-weight: bold; padding: %4px; }"
             "QPushButton { font-size: %1px; font-weight: bold; color: #ffffff; min-height: %2px;"
             "  min-width: %5px; border-radius: %6px; border: 3px solid #ffffff; background: #06b47f; }"
             "QPushButton:focus { border-color: #243b53; }"
             "QPushButton#cancel { background: #3a86ff; }")
      .arg(text)
      .arg(button)
      .arg(std::max(4, screenHeight / 120))
      .arg(text / 2)
      .arg(button * 2)
      .arg(button / 2);
}

// The program speaks Chinese throughout, its boxes' buttons included, whatever the system's
// language (the toolkit's own labels would be English without its translations).
bool Ask(QWidget* parent, const QString& text, bool withCancel) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kWindowTitle), text,
                  withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  box.setWindowFlag(Qt::FramelessWindowHint);
  box.button(QMessageBox::Ok)->setText(QString::fromUtf8(kButtonOk));
  if (withCancel) {
    QAbstractButton* cancel = box.button(QMessageBox::Cancel);
    cancel->setText(QString::fromUtf8(kButtonCancel));
    cancel->setObjectName(QStringLiteral("cancel"));
    box.setDefaultButton(QMessageBox::Cancel);
  }
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect screenArea = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QRect area = parent && parent->isVisible() ? parent->geometry() : screenArea;
  box.setStyleSheet(CourseBoxStyle(screenArea.height()));
  // A message box sizes itself for small type; a spacer across its grid makes room for the large
  // type, and the text wraps inside that width.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(screenArea.width() * 45 / 100, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  // Centred on the program's window (or the screen before the window is up), once the box has
  // taken its final size.
  QTimer::singleShot(0, &box, [&box, area] { box.move(area.center() - box.rect().center()); });
  qCInfo(lcMessageBox).noquote() << "message box:" << text;
  const bool ok = box.exec() == QMessageBox::Ok;
  qCInfo(lcMessageBox).noquote() << "message box answered:" << (ok ? "OK" : "Cancel");
  return ok;
}

}  // namespace

void QtMessageBoxes::Inform(const QString& text) { Ask(parent_, text, false); }

bool QtMessageBoxes::Confirm(const QString& text) { return Ask(parent_, text, true); }

}  // namespace pelutiko
