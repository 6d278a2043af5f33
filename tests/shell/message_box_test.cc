// The course's message boxes on the screen the test runs on (registered once at 1024x768 and once
// at 1920x1080): the frame is as far from the text as from the buttons on every side, and nothing
// is cut off or leaves the screen; and text from outside (markup included) is shown as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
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

QApplication& App() {
  static int argc = 1;
  static char name[] = "message_box_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the boxes' toolkit state outlives the tests.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(CourseMessageBox, HasEvenMarginsAndShowsEverything) {
  App();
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

// Someone between the program and the account service can put markup into a reply, and the
// stored account name appears in the sign-out question: the box shows such text as it is and never
// loads what it names. The image is a FIFO, so a box that loaded it would open it (and, without the
// writer below, wait on it for good).
TEST(CourseMessageBox, ShowsMarkupAsText) {
  App();
  char folder[] = "/tmp/message_box_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/picture";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opens the writing end whenever someone has opened the reading end, and closes it at once, so
  // a reader gets an empty file instead of hanging; counts how often that happened.
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread writer([&] {
    while (!stop) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ++opened;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  struct Case {
    const char* what;
    QString text;
    bool confirm;
  };
  const Case cases[] = {
      {"a reply of the account service", QStringLiteral("注册失败<img src=\"%1\">").arg(QString::fromStdString(fifo)),
       false},
      {"an account name in the sign-out question",
       QStringLiteral("用户<b>x</b><img src=%1>已登录，是否要退出登录？").arg(QString::fromStdString(fifo)), true},
  };
  QtMessageBoxes boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString shown;
    bool done = false;
    std::function<void()> answer = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return (void)QTimer::singleShot(50, answer);
      QApplication::processEvents();
      box->grab();  // paints the text as the screen would
      if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        // What a reader sees: rich text would have dropped the tags.
        QTextDocument document;
        if (label->textFormat() == Qt::PlainText) {
          document.setPlainText(label->text());
        } else {
          document.setHtml(label->text());
        }
        shown = document.toPlainText();
      }
      done = true;
      box->button(QMessageBox::Ok)->click();
    };
    QTimer::singleShot(50, answer);
    if (c.confirm) {
      EXPECT_TRUE(boxes.Confirm(c.text));
    } else {
      boxes.Inform(c.text);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(shown.toStdString(), c.text.toStdString());
  }
  stop = true;
  writer.join();
  EXPECT_EQ(opened.load(), 0) << "a message box opened the file its text names";
  unlink(fifo.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace pelutiko
