// Pictures of the browser windows on an X display (scripts/screenshots runs
// this under xvfb-run): the FTP window connected in Details, its popup with
// the Order entries, Large icons, a transfer with its progress lines and
// Cancel, the host-key question and the SFTP window. Skipped unless
// CX_SCREENSHOT_DIR names the folder.

#include "support_WindowRig.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString ShotFolder()
{
    return qEnvironmentVariable("CX_SCREENSHOT_DIR");
}

// Handling one event may post another, such as a layout followed by a repaint, so a single pass is
// not enough. The 20 passes of at most 20 ms each take 400 ms at the longest.
void Settle()
{
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A shown window is drawn only once the display has exposed it, which happens some time after
// show() returns. False means it was not exposed within 10 seconds.
bool Exposed(QWidget& w)
{
    w.raise();
    w.activateWindow();
    return WaitFor([&] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); },
                   std::chrono::seconds(10));
}

// Renders the widget itself, so no window frame and no open menu gets into the picture. The result
// is false when the file could not be written.
bool Grab(QWidget& w, const QString& name)
{
    Settle();
    return w.grab().save(ShotFolder() + "/" + name + ".png");
}

// The screen around a rectangle (menus are windows of their own).
bool GrabScreen(const QRect& area, const QString& name)
{
    Settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap all = screen->grabWindow(0);
    // The area is cut to the size of the screen picture, since the margin around a menu may reach
    // over the edge.
    return all.copy(area.intersected(QRect(QPoint(0, 0), all.size()))).save(ShotFolder() + "/" + name + ".png");
}

// A listing with folders and several kinds of files.
void Fill(const TFtpWindowRig& rig)
{
    for (const char* d : {"archive", "incoming", "reports"}) {
        const QString path = rig.Peer.Home() + "/" + d;
        QDir().mkpath(path);
        ::chown(QFile::encodeName(path).constData(), 65534, 65534);
    }
    rig.Peer.PutFile("invoice-2026-11.pdf", TestBytes(183'311, 1));
    rig.Peer.PutFile("orders.csv", TestBytes(48'020, 2));
    rig.Peer.PutFile("photo.jpg", TestBytes(912'004, 3));
    rig.Peer.PutFile("readme.txt", TestBytes(1'200, 4));
    rig.Peer.PutFile("backup.zip", TestBytes(2'400'000, 5));
    rig.Peer.PutFile("notes", TestBytes(10, 6));
}

}  // namespace

TEST(BrowserScreenshots, FtpWindowPopupIconsAndATransfer)
{
    // Checked before the rig is built, so a skipped run starts no server.
    if (ShotFolder().isEmpty()) GTEST_SKIP() << "CX_SCREENSHOT_DIR not set";
    TFtpWindowRig rig({QStringLiteral("--rate"), QStringLiteral("200")});
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    Fill(rig);
    ASSERT_TRUE(rig.Open());
    TfrmVisualFTP& w = *rig.Window;
    w.setWindowTitle(" CorventaX VisualFTP");
    w.resize(640, 480);
    w.move(40, 40);
    ASSERT_TRUE(Exposed(w));
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    ASSERT_TRUE(rig.Select({"orders.csv"}));
    EXPECT_TRUE(Grab(w, "ftp-connected-details"));

    // The popup with the Order entries open beside it.
    TElVisualFTP& b = *w.ElVisualFTP;
    b.ActionUpdate();
    const QPoint at = b.ListView->mapToGlobal(QPoint(120, 80));
    // Unlike exec(), popup() returns at once, and the test can go on while the menu is open.
    b.PopupMenu->popup(at);
    ASSERT_TRUE(WaitFor([&] { return b.PopupMenu->isVisible(); }, std::chrono::seconds(10)));
    QMenu* order = b.ListView->OrderByMenu;
    b.PopupMenu->setActiveAction(order->menuAction());
    // The submenu is placed by hand at the right edge of the popup, level with its own entry.
    // actionGeometry is relative to the menu, so its top is added to the menu's position on the
    // screen. The popup has to be visible before this is worked out.
    order->popup(b.PopupMenu->geometry().topRight() +
                 QPoint(0, b.PopupMenu->actionGeometry(order->menuAction()).top()));
    ASSERT_TRUE(WaitFor([&] { return order->isVisible(); }, std::chrono::seconds(10)));
    // One picture holds both menus: the smallest rectangle around them, with 4 pixels more on each
    // side.
    EXPECT_TRUE(GrabScreen(b.PopupMenu->geometry().united(order->geometry()).adjusted(-4, -4, 4, 4), "ftp-popup-order"));
    order->hide();
    b.PopupMenu->hide();

    b.ListView->SetViewStyle(TElFtpListView::vsIcon);
    EXPECT_TRUE(Grab(w, "ftp-large-icons"));
    // Back to the details view, so that the transfer picture shows the same list as the first one.
    b.ListView->SetViewStyle(TElFtpListView::vsReport);

    // A transfer under way: progress lines in the log and Cancel.
    rig.StartGet("backup.zip");
    ASSERT_TRUE(WaitFor([&] { return rig.Log->Has("KB/sec. (remaining time:") && w.btnCancel->isVisible(); },
                        std::chrono::seconds(30)));
    // One progress line would already satisfy the wait above. More than 20 lines fill the log
    // panel for the picture.
    ASSERT_TRUE(WaitFor([&] { return rig.Log->Lines.size() > 20; }, std::chrono::seconds(30)));
    EXPECT_TRUE(Grab(w, "ftp-transfer-cancel"));
    w.btnCancel->click();
    // Cancel only asks the job to stop, so the test waits for its end before the rig goes away.
    ASSERT_TRUE(WaitFor([&] { return !b.Busy(); }, std::chrono::seconds(30)));
}

TEST(BrowserScreenshots, HostKeyQuestionAndTheSftpWindow)
{
    if (ShotFolder().isEmpty()) GTEST_SKIP() << "CX_SCREENSHOT_DIR not set";
    TSftpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    for (const char* name : {"in/a.xml", "in/b.xml", "out/report.pdf", "hello.txt"}) {
        const QString path = rig.Peer.Root() + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(TestBytes(4000, 9));
    }
    // An empty store makes the server's key unknown, and only then is the host-key question asked.
    rig.Store({});
    // Anything but Yes would end the connection, and there would be no connected window left to
    // picture.
    rig.Prompt.Table.Answers = {{"Trust this key?", qbYes}};
    ASSERT_TRUE(rig.Open());
    TfrmVisualSFTP& w = *rig.Window;
    w.setWindowTitle(" CorventaX VisualSFTP");
    w.resize(640, 440);
    w.move(40, 40);
    ASSERT_TRUE(Exposed(w));
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    // The box below is built from the first question asked, and first() on an empty list is not
    // allowed.
    ASSERT_FALSE(rig.Prompt.Table.Asked.isEmpty());
    // The question as the person sees it.
    QMessageBox box(QMessageBox::Warning, w.windowTitle().trimmed(), rig.Prompt.Table.Asked.first(),
                    QMessageBox::Yes | QMessageBox::No, &w);
    box.setDefaultButton(QMessageBox::No);
    // The question was already answered from the table during Connect. This box only repeats its
    // text, and show() keeps it from blocking the test.
    box.show();
    ASSERT_TRUE(Exposed(box));
    EXPECT_TRUE(Grab(box, "sftp-host-key-question"));
    box.hide();
    EXPECT_TRUE(Grab(w, "sftp-connected"));
}
