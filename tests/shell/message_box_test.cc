// The course's message boxes on the screen the test runs on (registered once at 1024x768 and once
// at 1920x1080): the frame is as far from the text as from the buttons on every side, and nothing
// is cut off or leaves the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "shell/message_box.h"

namespace pelutiko {
namespace {

std::string Text(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
         std::to_string(r.y());
}

struct Placement {
  QRect screen;
  QRect box;          // on the screen
  QRect text;         // in the box
  QRect buttons;      // in the box, all of them
  int textNeeds = 0;  // the label's height for its width
  bool done = false;
  QString picture;  // where to leave a picture of the box
};

// Answers the modal box once it is up, after measuring it.
void MeasureNextBox(Placement* out) {
  QTimer::singleShot(50, [out] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return MeasureNextBox(out);
    QApplication::processEvents();
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    out->screen = box->screen()->geometry();
    out->box = box->frameGeometry();
    if (label) {
      out->text = QRect(label->mapTo(box, label->contentsRect().topLeft()), label->contentsRect().size());
      out->textNeeds = label->heightForWidth(label->width());
    }
    for (QAbstractButton* b : box->buttons()) out->buttons |= QRect(b->mapTo(box, QPoint(0, 0)), b->size());
    box->grab().save(out->picture);
    out->done = true;
    box->button(QMessageBox::Ok)->click();
  });
}

TEST(CourseMessageBox, HasEvenMarginsAndShowsEverything) {
  int argc = 1;
  char name[] = "message_box_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  struct Case {
    const char* what;
    const char* text;
    bool confirm;
  };
  const Case cases[] = {
      {"one line, one button", "注册成功！", false},
      {"two lines, one button", "对不起，没有录到声音哦！请检查一下麦克风和声卡设置！", false},
      {"two lines, two buttons", "用户xiaoming已登录，是否要退出登录？", true},
      {"a long text",
       "访问服务器失败，可能是您的网络连接不稳定，请稍候再试！访问服务器失败，可能是您的网络连接不稳定，请稍候再试！",
       false},
  };
  QtMessageBoxes boxes;
  const QSize screen = QGuiApplication::primaryScreen()->size();
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placement p;
    p.picture =
        QStringLiteral("message_box_%1x%2_%3.png").arg(screen.width()).arg(screen.height()).arg(++number);
    MeasureNextBox(&p);
    if (c.confirm) {
      EXPECT_TRUE(boxes.Confirm(QString::fromUtf8(c.text)));
    } else {
      boxes.Inform(QString::fromUtf8(c.text));
    }
    ASSERT_TRUE(p.done);
    ASSERT_TRUE(p.text.isValid()) << "the box has no text label";
    const int left = p.text.left();
    const int right = p.box.width() - 1 - std::max(p.text.right(), p.buttons.right());
    const int top = p.text.top();
    const int bottom = p.box.height() - 1 - p.buttons.bottom();
    // The frame itself is about a 120th of the screen's height; the margin inside it is more.
    EXPECT_GT(left, p.screen.height() / 60) << "left " << left;
    EXPECT_NEAR(right, left, 2) << "left " << left << " right " << right;
    EXPECT_NEAR(top, left, 2) << "left " << left << " top " << top;
    EXPECT_NEAR(bottom, left, 2) << "left " << left << " bottom " << bottom;
    EXPECT_LE(p.textNeeds, p.text.height()) << "the text is cut off";
    EXPECT_LT(p.text.bottom(), p.buttons.top()) << "the text runs into the buttons";
    EXPECT_TRUE(p.screen.contains(p.box)) << Text(p.box) << " leaves " << Text(p.screen);
  }
}

}  // namespace
}  // namespace pelutiko
