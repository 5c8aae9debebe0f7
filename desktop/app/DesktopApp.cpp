#include "DesktopApp.h"

#include "DesktopFolders.h"
#include "GlobalProgram.h"
#include "HostEscapes.h"
#include "MainForm.h"
#include "Pictures.h"
#include "ServiceAppLock.h"
#include "ServiceAppSignals.h"
#include "SplashScreen.h"
#include "UserQuestion.h"

#include <QFileInfo>
#include <QPalette>
#include <QSessionManager>
#include <QStyleFactory>

#include <csignal>
#include <cstdio>
#include <exception>

#ifndef CX_VERSION_TEXT
#define CX_VERSION_TEXT "0.0.0.0"
#endif

namespace {

std::function<void(const QString&)> gLogSink;

void LogEscaped(QObject* receiver, std::exception_ptr e)
{
    const QString line = EscapedExceptionLine(receiver, e);
    if (gLogSink)
        gLogSink(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

}  // namespace

TDesktopApplication::TDesktopApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TDesktopApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        LogEscaped(receiver, std::current_exception());
    }
    return true;
}

void TDesktopApplication::SetLogSink(std::function<void(const QString&)> sink)
{
    gLogSink = std::move(sink);
}

void ApplyProgramStyle(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(236, 233, 246), base(255, 255, 255), text(30, 28, 40), accent(98, 84, 168);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(246, 244, 252));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(226, 222, 240));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, text);
    // Disabled edit fields: a greyed field with readable text.
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(228, 226, 234));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 118, 130));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 118, 130));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 118, 130));
    app.setPalette(p);
}

int RunDesktopProgram(TDesktopApplication& app)
{
    SetProgramVersion(QStringLiteral(CX_VERSION_TEXT));
    const QString programFile = QCoreApplication::applicationFilePath();
    const QString exeFileName = QFileInfo(programFile).fileName();
    const QString base = BaseNameOfProgram(programFile);
    SetProgramBaseName(base);
    QCoreApplication::setApplicationName(QStringLiteral("CorventaX"));
    app.setWindowIcon(ProgramIcon());
    ApplyProgramStyle(app);
    // A dialog closed while the window hides in the tray must not end the program.
    app.setQuitOnLastWindowClosed(false);

    const TDesktopFolders folders = ResolveDesktopFolders(base);
    if (folders.Folders.Data.isEmpty()) {
        UserQuestion().Inform(TQuestionKind::Error, base,
                              QStringLiteral("No usable data folder was found for ") + base + QLatin1Char('.') +
                                  (folders.Notes.isEmpty() ? QString() : QLatin1Char('\n') + folders.Notes.join('\n')));
        return 1;
    }
    // One instance per data folder; a second one leaves the database alone.
    TInstanceLock instance;
    QString error;
    bool held = false;
    if (!instance.Acquire(InstanceLockFile(folders.Folders.Data, exeFileName), error, &held)) {
        UserQuestion().Inform(TQuestionKind::Warning, base,
                              held ? exeFileName + QStringLiteral(" is already running") : error);
        return 1;
    }

    auto* splash = new TfrmSplashScreen();
    splash->show();
    splash->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    auto* main = new TfrmMain(QCoreApplication::arguments(), folders);
    main->SetInstanceLockCheck([&instance] { return instance.Held(); });
    TDesktopApplication::SetLogSink([main](const QString& line) { main->ProgramLog(line); });
    // SIGTERM, SIGINT and SIGHUP run the window's stop; a second one cancels transfers.
    TServiceSignals signalPipe;
    signalPipe.AlsoHandle(SIGHUP);
    QObject::connect(&signalPipe, &TServiceSignals::StopRequested, main, [main](int) { main->StopRequested(); });
    // Logout: the same stop, not a refused close and a kill. Where the X
    // display goes away first, Qt's X11 plugin ends the process with exit(1)
    // and no stop runs: the counters and run-time logs since the start are
    // lost then (the session's SIGTERM, which comes first, avoids it).
    QObject::connect(&app, &QGuiApplication::commitDataRequest, main, [main](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
        main->StopRequested();
    });
    int exitCode = 0;
    QObject::connect(main, &TfrmMain::Stopped, &app, [&exitCode] { QCoreApplication::exit(exitCode); });

    if (!main->FormCreate(splash, error)) {
        delete splash;
        TDesktopApplication::SetLogSink(nullptr);
        main->ProgramLog(error);
        UserQuestion().Inform(TQuestionKind::Error, base, error);
        delete main;  // frees in order, writes nothing
        return 1;
    }
    splash->hide();
    delete splash;
    main->ShowAtStart();
    const int code = QCoreApplication::exec();
    TDesktopApplication::SetLogSink(nullptr);
    delete main;
    return code == 0 ? exitCode : code;
}
