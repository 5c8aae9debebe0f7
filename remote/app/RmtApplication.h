#pragma once

// The console's application: what escapes an event handler is logged (to
// the console's log while it exists) instead of ending the program; the
// window placements live in the console's INI file.

#include "FormStorage.h"

#include <QApplication>

class TRmtApplication : public QApplication {
    Q_OBJECT
public:
    TRmtApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Placements as base64 under the form's section ("frmMainRmt\Geometry").
class TRmtFormStore : public IFormGeometryStore {
public:
    QByteArray ReadGeometry(const QString& form) override;
    void WriteGeometry(const QString& form, const QByteArray& geometry) override;
};

// Runs the console: the main window until it closes.
int RunRemoteConsole(TRmtApplication& app);
