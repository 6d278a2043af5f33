#include "shell/message_box.h"

#include <algorithm>

#include <QAbstractButton>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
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
struct BoxMeasures {
  int text;
  int button;
  int border;
  int margin;  // from the frame's inner edge to the text and to the buttons, on every side
};

BoxMeasures MeasuresFor(int screenHeight) {
  const int text = std::max(16, screenHeight * 4 / 100);
  return {text, std::max(44, screenHeight * 8 / 100), std::max(4, screenHeight / 120), text};
}

QString CourseBoxStyle(const BoxMeasures& m) {
  return QStringLiteral(
             "QMessageBox { background: #ffffff; border: %3px solid #ffb703; }"
             "QMessageBox QLabel { color: #243b53; font-size: %1px; font-weight: bold; padding: 0px; }"
             "QPushButton { font-size: %1px; font-weight: bold; color: #ffffff; min-height: %2px;"
             "  min-width: %4px; border-radius: %5px; border: 3px solid #ffffff; background: #06b47f; }"
             "QPushButton:focus { border-color: #243b53; }"
             // One rule in every question, the course's own included: the safe choice (取消)
             // is green, the one that does something (确定: sign out, erase, leave) red.
             "QPushButton#cancel { background: #06b47f; }"
             "QPushButton#confirm { background: #ef476f; }")
      .arg(m.text)
      .arg(m.button)
      .arg(m.border)
      .arg(m.button * 2)
      .arg(m.button / 2);
}

}  // namespace

void DressCourseBox(QMessageBox& box, const QRect& screenArea) {
  const BoxMeasures m = MeasuresFor(screenArea.height());
  box.setStyleSheet(CourseBoxStyle(m));
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // The toolkit's layout indents the text past an icon column (a spacer over two rows, which also
  // adds a row's spacing under the text); these boxes have no icon.
  for (int i = grid->count() - 1; i >= 0; --i) {
    if (QLayoutItem* item = grid->itemAt(i); item->spacerItem()) delete grid->takeAt(i);
  }
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(m.margin);
  const int edge = m.border + m.margin;
  grid->setContentsMargins(edge, edge, edge, edge);
  // A message box sizes itself for small type; a spacer beside the text makes room for the large
  // type, the text wraps inside that width, and its column takes all the width there is.
  int row = 0, column = 1, rows = 1, columns = 1;
  if (QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      label && grid->indexOf(label) >= 0) {
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
  }
  grid->addItem(new QSpacerItem(screenArea.width() * 45 / 100, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                row, column, 1, grid->columnCount() - column);
  grid->setColumnStretch(column, 1);
  grid->invalidate();
}

namespace {

// The program speaks Chinese throughout, its boxes' buttons included, whatever the system's
// language (the toolkit's own labels would be English without its translations).
bool Ask(QWidget* parent, const QString& text, bool withCancel) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kWindowTitle), text,
                  withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  // The text may come from outside (a reply of the account service, a stored account name): as
  // rich text, markup in it would be rendered and the files it names opened.
  box.setTextFormat(Qt::PlainText);
  box.setWindowFlag(Qt::FramelessWindowHint);
  box.button(QMessageBox::Ok)->setText(QString::fromUtf8(kButtonOk));
  if (withCancel) {
    QAbstractButton* cancel = box.button(QMessageBox::Cancel);
    cancel->setText(QString::fromUtf8(kButtonCancel));
    cancel->setObjectName(QStringLiteral("cancel"));
    box.button(QMessageBox::Ok)->setObjectName(QStringLiteral("confirm"));
    box.setDefaultButton(QMessageBox::Cancel);
  }
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect screenArea = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QRect area = parent && parent->isVisible() ? parent->geometry() : screenArea;
  DressCourseBox(box, screenArea);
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
