// The user-level check of the rule editor: the desktop program starts on a
// fresh data folder, a folder-to-folder move rule is made with its real
// widgets alone (buttons, menu actions, typed text, every box that opens
// answered where it shows), the rule moves files in the program, and after
// the program's own stop CorventaXSrv loads the same rule from the same data
// folder and moves files too. Each form is grabbed as a picture on the way.

#include "DesktopApp.h"
#include "HostRunLock.h"
#include "TestSupport.h"
#include "support_Service.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TDesktopApplication* gApp = nullptr;

QString ShotFolder()
{
    // build/tests/desktop -> build/screenshots/editor
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../screenshots/editor");
}

void Shot(QWidget* w, const QString& name)
{
    QDir().mkpath(ShotFolder());
    w->grab().save(ShotFolder() + "/" + name + ".png");
}

template <class T = QWidget>
T* Find(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name)
            if (auto* t = qobject_cast<T*>(top)) return t;
        if (auto* t = top->findChild<T*>(name)) return t;
    }
    return nullptr;
}

QAction* FindAction(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* a = top->findChild<QAction*>(name)) return a;
    return nullptr;
}

// Plays the person at each modal window as it shows: the handlers run in
// order, each on the window it expects; a box nobody expected fails the
// test and is closed so the program goes on.
class TModalPlayer {
public:
    struct THandler {
        QString Name;  // objectName of the expected window ("" for a message box)
        std::function<void(QWidget&)> Act;
    };
    std::deque<THandler> Handlers;
    QStringList Unexpected;
    QStringList Handled;

    TModalPlayer()
    {
        FTimer.setInterval(50);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    void Expect(const QString& name, std::function<void(QWidget&)> act) { Handlers.push_back({name, std::move(act)}); }
    bool Done() const { return Handlers.empty(); }

private:
    void Poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == FBusy || !w->isVisible()) return;
        if (w->windowHandle() && !w->windowHandle()->isExposed()) return;
        FBusy = w;
        const bool box = qobject_cast<QMessageBox*>(w) != nullptr;
        if (!Handlers.empty() && (Handlers.front().Name == w->objectName() || (box && Handlers.front().Name.isEmpty()))) {
            THandler h = Handlers.front();
            Handlers.pop_front();
            Handled << (box ? static_cast<QMessageBox*>(w)->text() : w->objectName());
            h.Act(*w);
        } else {
            Unexpected << (box ? static_cast<QMessageBox*>(w)->text() : w->objectName());
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        }
        FBusy = nullptr;
    }
    QTimer FTimer;
    QWidget* FBusy = nullptr;
};

void Type(QWidget& dialog, const QString& edit, const QString& text)
{
    auto* e = dialog.findChild<QLineEdit*>(edit);
    ASSERT_TRUE(e) << edit.toStdString();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

void Click(QWidget& parent, const QString& button)
{
    auto* b = parent.findChild<QAbstractButton*>(button);
    ASSERT_TRUE(b) << button.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

bool WaitUi(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    return WaitFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        },
        timeout);
}

QByteArray Pattern(int size, int seed)
{
    QByteArray d(size, '\0');
    for (int i = 0; i < size; ++i) d[i] = static_cast<char>((i * 13 + seed) & 0xff);
    return d;
}

bool Moved(const QString& from, const QString& to, const QString& name, const QByteArray& data)
{
    return !QFileInfo::exists(from + name) && QFileInfo(to + name).size() == data.size() && ReadAll(to + name) == data;
}

}  // namespace

TEST(EditorFolderRule, MadeWithTheMouseAndKeyboardItMovesInBothHosts)
{
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
    TTempDir temp;
    const QString state = MakeStateFolder(temp);
    const QString in = temp.File("inbox") + "/";
    const QString out = temp.File("archive") + "/";
    QDir().mkpath(in);
    QDir().mkpath(out);
    qputenv("STATE_DIRECTORY", QFile::encodeName(state));

    const QByteArray first = Pattern(3 << 20, 1), second = Pattern(70000, 2);
    bool driven = false;
    TModalPlayer player;
    // The steps start once the main window shows (the program's start
    // routine runs its own event passes before that).
    QTimer start;
    start.setInterval(100);
    std::function<void()> drive;
    QObject::connect(&start, &QTimer::timeout, [&] {
        QWidget* main = Find("frmMain");
        if (!main || !main->isVisible() || !main->windowHandle() || !main->windowHandle()->isExposed()) return;
        start.stop();
        QTimer::singleShot(500, drive);
    });
    start.start();
    drive = [&] {
        auto finish = qScopeGuard([&] { ::kill(::getpid(), SIGTERM); });
        QWidget* main = Find("frmMain");
        Shot(main, "main-window");

        // New rule; the group question that follows is left as it is.
        player.Expect("frmMRGroup", [](QWidget& w) { Click(w, "btnClose"); });
        ASSERT_TRUE(FindAction("mniAddRule1"));
        FindAction("mniAddRule1")->trigger();
        ASSERT_TRUE(WaitUi([&] { return player.Done(); }));
        auto* panel = Find("frmSource");
        ASSERT_TRUE(panel && panel->isEnabled());

        // Source: WIN, the folder typed, Save.
        Click(*panel, "btnSource");
        QWidget* sources = Find("frmSelectSource");
        ASSERT_TRUE(WaitUi([&] { return sources && sources->isVisible(); }));
        Shot(sources, "source-panel");
        player.Expect("frmZuraDoAdd", [&](QWidget& w) {
            Type(w, "edtDirectory", in);
            Shot(&w, "source-folder");
            Click(w, "btnSave");
        });
        Click(*sources, "btnAddSourceWin");
        ASSERT_TRUE(player.Done());
        Click(*sources, "btnClose");

        // Function: Move, Save.
        player.Expect("frmDestination", [](QWidget& w) {
            Click(w, "rgpDestRuleFunction0");
            for (int i = 0; i < 4; ++i) {
                w.findChild<QTabWidget*>("pclFunction")->setCurrentIndex(i);
                Shot(&w, QStringLiteral("function-tab%1").arg(i));
            }
            w.findChild<QTabWidget*>("pclFunction")->setCurrentIndex(0);
            Click(w, "btnSave");
        });
        Click(*panel, "btnFunction");
        ASSERT_TRUE(player.Done());

        // Destination: Add WIN, the folder typed, Save.
        Click(*panel, "btnDestination");
        QWidget* dests = Find("frmSelectDestination");
        ASSERT_TRUE(WaitUi([&] { return dests && dests->isVisible(); }));
        player.Expect("frmZuraDoAddWin", [&](QWidget& w) {
            Type(w, "edtDirectory", out);
            auto* tabs = w.findChild<QTabWidget*>("pclSetup");
            for (int i = 1; i < tabs->count(); ++i) {
                if (!tabs->widget(i)->isEnabled()) continue;
                tabs->setCurrentIndex(i);
                Shot(&w, QStringLiteral("folder-destination-tab%1").arg(i));
            }
            tabs->setCurrentIndex(0);
            QTest::qWait(600);  // the folder check's own timer
            Shot(&w, "folder-destination-tab0");
            Click(w, "btnSave");
        });
        Click(*dests, "btnAddWIN");
        ASSERT_TRUE(player.Done());
        Shot(dests, "destination-list");
        Click(*dests, "btnClose");

        // Enable, then files put in the source arrive whole and leave it.
        ASSERT_TRUE(FindAction("mniEnableRule"));
        FindAction("mniEnableRule")->trigger();
        QFile f1(in + "first.bin");
        ASSERT_TRUE(f1.open(QIODevice::WriteOnly));
        f1.write(first);
        f1.close();
        ASSERT_TRUE(WaitUi([&] { return Moved(in, out, "first.bin", first); }, std::chrono::seconds(90)))
            << "the desktop program did not move the file";
        Shot(main, "main-window-after-move");
        driven = true;
    };
    const int code = RunDesktopProgram(*gApp);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(driven);
    EXPECT_TRUE(player.Unexpected.isEmpty()) << player.Unexpected.join(" | ").toStdString();

    // The program's stop released its locks; the service takes the folder.
    THostRunLock probe;
    probe.SetFileName(THostRunLock::FileNameFor(state, "CorventaX"));
    EXPECT_FALSE(probe.HeldByOther());
    TServiceProcess srv(state);
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(srv.WaitForOutput(" Started")) << srv.Output().toStdString();
    temp.Write("inbox/second.bin", second);
    EXPECT_TRUE(WaitFor([&] { return Moved(in, out, "second.bin", second); }, std::chrono::seconds(90)))
        << srv.Output().toStdString();
    EXPECT_TRUE(Moved(in, out, "first.bin", first));
    srv.Signal(SIGTERM);
    EXPECT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    TDesktopApplication app(argc, argv);
    gApp = &app;
    return RUN_ALL_TESTS();
}
