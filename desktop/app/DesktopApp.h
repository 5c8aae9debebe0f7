#pragma once

#include <QApplication>

#include <functional>

// The desktop program's application object: what escapes an event handler
// is logged (and the event counted as handled) instead of ending the program.
class TDesktopApplication : public QApplication {
    Q_OBJECT
public:
    TDesktopApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    static void SetLogSink(std::function<void(const QString&)> sink);
};

// Fusion with the program's palette; its Disabled colours keep disabled
// edit fields readable.
void ApplyProgramStyle(QApplication& app);

// The main block: one instance per data folder, splash, main window, event
// loop, orderly stop. Returns the exit code.
int RunDesktopProgram(TDesktopApplication& app);
